/*
 * Exercises the devices page end to end against scripted audio devices. A test builds the page on
 * the fixture's state, works its controls, calls the engine's timerCallback() by hand where a
 * device has to open or be noticed as lost, and calls refresh() where the page has to read the
 * engine again. Sound is driven by hand as well: a feeder pushes microphone blocks in, and
 * pumpOutput() pulls what a playback device would ask for. Background jobs have to be waited for
 * with finishWorkers() before their results are checked and before the state they may use is torn
 * down.
 */
#include "app/PageHarness.h"

#include "audio/OutputPorts.h"
#include "ui/Theme.h"
#include "ui/pages/DevicesPage.h"

#include <cmath>

namespace vlp::test
{
namespace
{
    using ui::DevicesPage;
    using ui::NewestJob;
    using ui::Theme;

    // Literals with umlauts, "·" or "–" have to pass through here, because juce::String's plain
    // const char* constructor expects ASCII only. Pure ASCII texts can do without it.
    juce::String de (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    // Waits up to two minutes for the running count of background jobs to reach zero, then
    // dispatches what they posted to the message thread. Without that second step a job could be
    // done while its result had not yet reached the page. ASSERT_TRUE leaves only this function,
    // so after a timeout the caller carries on.
    void finishWorkers()
    {
        ASSERT_TRUE (runMessagesUntil ([] { return NewestJob::running().load() == 0; }, 120000));
        dispatchPendingMessages();
    }

    /** The page on a desk of scripted devices: a USB microphone, an input without a name, the cable's recording
        side as an input, the cable's playback side, headphones, a loudspeaker and a loudspeaker port. */
    class DevicesTest : public PageFixture
    {
    protected:
        static inline const juce::String kUsbMic = de ("USB-Mikrofon (Test)");
        static inline const juce::String kPhones = de ("Kopfhörer (Test)");
        static inline const juce::String kSpeakers = "Lautsprecher (Test)";
        static inline const juce::String kSpeakerPort = "Built-in Audio Analog Stereo";

        // The order of the devices matters: the tests count ids along it. Inputs come out as
        // microphone 1, nameless 2, cable recording side 3, and outputs as headphones 1,
        // loudspeaker 2, loudspeaker port 3.
        void SetUp() override
        {
            PageFixture::SetUp();
            auto& script = *types.front().script;
            // Renames the fixture's own microphone instead of adding one, so it stays the first
            // input. From here on it is found only as kUsbMic.
            script.find (kMic)->name = kUsbMic;
            addDevice (script, "", true);
            addDevice (script, "CABLE Output (Test)", true);
            for (const auto& name : { kPhones, kSpeakers, kSpeakerPort })
                addDevice (script, name, false);
        }

        void TearDown() override
        {
            // The page goes first because it was built on the fixture's state. Jobs it started can
            // outlive it, so they are waited for before the base class takes the rest down.
            page.reset();
            finishWorkers();
            PageFixture::TearDown();
        }

        // May be called repeatedly in one test: the new page is built completely before the
        // assignment destroys the old one, so for a moment both exist on the same state.
        void makePage()
        {
            page = std::make_unique<DevicesPage> (*state);
            showAlone (*page, 1320);
        }

        /** The microphone and the cable open at 48 kHz as the user would choose them. */
        void openMicrophone()
        {
            engine->setAudioSettings (48000.0, kBlock);
            state->setInputDevice (kUsbMic);
            state->setCableDevice (kCable);
            state->setCableRouting (true);
            // The engine opens the chosen devices in its timer callback. Calling it directly makes
            // that happen now, so the status can be checked straight after the pending messages.
            engine->timerCallback();
            dispatchPendingMessages();
            ASSERT_TRUE (engine->getStatus().inputOpen);
        }

        MicrophoneFeeder usbFeeder() { return MicrophoneFeeder (*engine, live, kUsbMic, kCable, kBlock); }

        /** The chain lets the test's noise through: neither gate nor suppressor nor leveler takes it for silence. */
        void letNoiseThrough()
        {
            state->updateParams ([] (ChainParams& p)
            {
                // Starts from the defaults, so whatever an earlier step set in the parameters is
                // gone, not just the three stages below.
                p = makeDefaultParams();
                p.gate.enabled = p.leveler.enabled = false;
                p.noise.level = 0;
            });
        }

        /** A second of what an output plays, block by block as its device asks. */
        Signal heardOn (const juce::String& output)
        {
            Signal heard;
            // 100 blocks of 480 samples are 48000 samples, one second at 48 kHz.
            for (int block = 0; block < 100; ++block)
            {
                const auto out = pumpOutput (output, kBlock);
                heard.insert (heard.end(), out.begin(), out.end());
            }
            return heard;
        }

        // Pairs each entry's id with its text, in list order, so that one comparison covers
        // contents, order and gaps in the ids.
        static std::vector<std::pair<int, juce::String>> items (juce::ComboBox& combo)
        {
            std::vector<std::pair<int, juce::String>> found;
            for (int i = 0; i < combo.getNumItems(); ++i)
                found.emplace_back (combo.getItemId (i), combo.getItemText (i));
            return found;
        }

        std::unique_ptr<DevicesPage> page;
    };
} // namespace

//==============================================================================
// Device lists

TEST_F (DevicesTest, ListsKeepIdsHideTheCablesPlaybackSideAndShowAStoredNameThatIsGone)
{
    // One row holds the two stored names and what the lists make of them. A selected id of 0 is
    // JUCE's value for no selection, which is also what a combo box reports while it shows a text
    // that is not in its list.
    struct Case
    {
        const char* name;
        juce::String storedMicrophone, storedMonitor;
        int selectedMicrophone, selectedMonitor;
        juce::String monitorPrompt;
    };
    const Case cases[] = {
        { "listed choices are selected", kUsbMic, kSpeakers, 1, 2, "" },
        { "the cable's recording side is a microphone", "CABLE Output (Test)", kPhones, 3, 1, "" },
        { "names that are gone stay as text", "Altes Mikrofon", "Alter Kopfhörer", 0, 0, "" },
        { "no headphones chosen yet", "", "", 0, 0, de ("Kopfhörer wählen ...") },
    };

    // Ids follow the position in the full device list, not in the visible one. The nameless input
    // is left out but still uses up id 2, so the cable's recording side has id 3 although it is
    // the second entry.
    const std::vector<std::pair<int, juce::String>> microphones { { 1, kUsbMic }, { 3, "CABLE Output (Test)" } };
    const std::vector<std::pair<int, juce::String>> monitors { { 1, kPhones }, { 2, kSpeakers }, { 3, kSpeakerPort } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Written straight into the settings, past setInputDevice() and setMonitorDevice(), so the
        // page finds the names already stored when it is built, as after a program start.
        state->getSettings().setValue ("inputDevice", c.storedMicrophone);
        state->getSettings().setValue ("monitorDevice", c.storedMonitor);
        const int opensBefore = types.front().script->opens;
        makePage();

        EXPECT_EQ (items (page->inputCombo), microphones) << "the nameless input keeps id 2 to itself";
        EXPECT_EQ (items (page->monitorCombo), monitors) << "no cable playback side among the headphones";
        EXPECT_EQ (page->inputCombo.getText(), c.storedMicrophone);
        EXPECT_EQ (page->inputCombo.getSelectedId(), c.selectedMicrophone);
        EXPECT_EQ (page->monitorCombo.getText(), c.storedMonitor);
        EXPECT_EQ (page->monitorCombo.getSelectedId(), c.selectedMonitor);
        EXPECT_EQ (page->monitorCombo.getTextWhenNothingSelected(), c.monitorPrompt);
        EXPECT_EQ (types.front().script->opens, opensBefore) << "showing the lists opens nothing";
    }

    // A device plugged in later appears only after "Geräte neu suchen".
    addDevice (*types.front().script, "Headset (Test)", true);
    // A plain refresh keeps the known list, so the count stays at 2. Only the click on the search
    // button below brings the headset in.
    page->refresh();
    EXPECT_EQ (page->inputCombo.getNumItems(), 2);
    click (*findChild<juce::TextButton> (page->content, de ("Geräte neu suchen")));
    EXPECT_EQ (page->inputCombo.getItemText (2), "Headset (Test)");
    // The headset is the fourth input on the desk and the third that is shown, hence index 2 with
    // id 4.
    EXPECT_EQ (page->inputCombo.getItemId (2), 4);
}

TEST_F (DevicesTest, TheHeadphonesListShowsTheDeviceInUseAfterTheCableWasRefused)
{
    // A stored cable (a restored backup, another computer's): the engine refuses it as the monitor.
    openMicrophone();
    // openMicrophone() has already made this device the cable output, which is why choosing it as
    // the monitor is refused.
    state->setMonitorDevice (kCable);
    ASSERT_TRUE (engine->getStatus().monitorRefusal.isNotEmpty());
    makePage();
    EXPECT_EQ (page->monitorCombo.getText(), "") << "the refused cable is no headphones";
    EXPECT_EQ (page->monitorCombo.getTextWhenNothingSelected(), de ("Kopfhörer wählen ..."));

    // Playback that needs headphones (the recording page's "Abspielen") chooses some and stores them.
    ASSERT_TRUE (state->ensureMonitorDevice());
    ASSERT_EQ (state->getSettings().getValue ("monitorDevice"), kPhones);
    // ensureMonitorDevice() has stored the name; this call lets the engine open the device before
    // the status is read.
    engine->timerCallback();
    ASSERT_TRUE (engine->getStatus().monitorOpen);
    ASSERT_EQ (engine->getStatus().monitorDevice, kPhones);
    // No refresh() comes before these checks, nor before those after the next choice: the list has
    // to follow a change made elsewhere without being asked.
    EXPECT_EQ (page->monitorCombo.getText(), kPhones);
    EXPECT_EQ (page->monitorCombo.getSelectedId(), 1);
    EXPECT_EQ (page->monitorCombo.getTextWhenNothingSelected(), "");

    // Chosen elsewhere again, the list follows as well.
    state->setMonitorDevice (kSpeakers);
    EXPECT_EQ (page->monitorCombo.getText(), kSpeakers);
    EXPECT_EQ (page->monitorCombo.getSelectedId(), 2);
}

TEST_F (DevicesTest, ChoicesGoThroughTheStateAndTheBoundControlsFollowTheParameters)
{
    makePage();
    // choose() takes an item id, not an index: id 1 is the microphone, while index 1 would be the
    // cable's recording side.
    choose (page->inputCombo, 1);
    EXPECT_EQ (state->getInputDeviceName(), kUsbMic);
    engine->timerCallback();
    EXPECT_TRUE (engine->getStatus().inputOpen);

    choose (page->monitorCombo, 1);
    EXPECT_EQ (state->getSettings().getValue ("monitorDevice"), kPhones);
    click (page->monitoringSwitch);
    EXPECT_TRUE (engine->isMonitoring());

    turn (page->volumeSlider, 35.0);
    // The slider counts in percent and the engine in a factor, so 35 becomes 0.35.
    EXPECT_FLOAT_EQ (engine->getMonitorVolume(), 0.35f);
    click (page->processedSwitch);
    EXPECT_FALSE (engine->isMonitorProcessed());

    choose (page->channelCombo, 3);
    // Item ids start at 1, parameter channels at 0: choosing id 3 stores channel 2, and further
    // down channel 1 shows as id 2.
    EXPECT_EQ (state->getParams().input.channel, 2);
    click (page->muteSwitch);
    EXPECT_TRUE (state->getParams().input.mute);
    turn (page->gainKnob.slider, 12.5);
    EXPECT_FLOAT_EQ (state->getParams().input.gainDb, 12.5f);

    // The opposite direction: the parameters change behind the page's back, and the bound controls
    // have to show it without a refresh().
    state->updateParams ([] (ChainParams& p) { p.input.gainDb = -6.0f; p.input.channel = 1; });
    EXPECT_DOUBLE_EQ (page->gainKnob.slider.getValue(), -6.0);
    EXPECT_EQ (page->channelCombo.getSelectedId(), 2);

    // Monitoring refused on the cable's own output: the switch springs back at the next refresh.
    click (page->monitoringSwitch);
    ASSERT_FALSE (engine->isMonitoring());
    state->setCableDevice (kCable);
    state->setMonitorDevice (kCable);
    page->refresh();
    click (page->monitoringSwitch);
    // The click alone may leave the switch showing on. This refresh sets it back to what the
    // engine really does.
    page->refresh();
    EXPECT_FALSE (page->monitoringSwitch.getToggleState());
    EXPECT_FALSE (engine->isMonitoring());
}

TEST_F (DevicesTest, DeviceInfoTellsFormatLossAndErrors)
{
    // The device is changed before anything opens it, so the open below finds 44.1 kHz as its only
    // rate and two channels.
    auto& usb = *types.front().script->find (kUsbMic);
    usb.rates = { 44100.0 };
    usb.defaultRate = 44100.0;
    usb.channels = 2;
    makePage();
    engine->setAudioSettings (44100.0, kBlock);
    state->setInputDevice (kUsbMic);
    engine->timerCallback();
    page->refresh();
    const auto status = engine->getStatus();
    EXPECT_EQ (page->deviceInfo.getText(),
               de ("Gerät: ") + kUsbMic + "\nFormat: 44100 Hz · 2 Kanäle · Treiber " + juce::String (status.bitDepth)
                   + de (" Bit · intern 32-Bit-Float · Puffer 480 Samples"));

    running (kUsbMic)->unplug();
    // Pulling the device is noticed in the engine's timer callback; the page then learns of it
    // from the status at its refresh.
    engine->timerCallback();
    page->refresh();
    EXPECT_EQ (page->deviceInfo.getText(),
               de ("Verbindung verloren. Sobald das Gerät wieder angeschlossen ist, wird automatisch neu verbunden."));

    // An empty name means no device is wanted. The text has to change from the lost connection,
    // which promises to reconnect, to plainly nothing open.
    state->setInputDevice ({});
    page->refresh();
    EXPECT_EQ (page->deviceInfo.getText(), de ("Kein Gerät geöffnet."));
}

//==============================================================================
// Monitoring hint

TEST_F (DevicesTest, MonitoringOnALoudspeakerWarnsInTheWarningColour)
{
    // A row sets the output, its active port and whether monitoring runs. The warning needs both
    // monitoring and a loudspeaker, known either by the device's name or by its port.
    struct Case
    {
        juce::String monitor;
        juce::String port; // the port the sound server says the output plays through now
        bool monitoring, warns;
    };
    const Case cases[] = {
        { kPhones, {}, true, false },
        { kSpeakers, {}, true, true },
        { kSpeakerPort, "Speakers", true, true },   // a laptop's output: only its port says loudspeaker
        { kSpeakerPort, "Headphones", true, false }, // the same output once headphones are plugged in
        { kSpeakers, {}, false, false },
    };

    openMicrophone();
    makePage();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.monitor + " " + c.port + (c.monitoring ? " monitoring" : " silent"));
        // The port is always filed under kSpeakerPort, so it matters only in the rows that monitor
        // there. "Speakers" is filed as "analog-output-speakers" with "Speakers" as its readable
        // name.
        rememberActivePorts ({ { kSpeakerPort, "analog-output-" + c.port.toLowerCase(), c.port } });
        state->setMonitorDevice (c.monitor);
        state->setMonitoring (c.monitoring);
        engine->timerCallback();
        page->refresh();

        const auto text = page->monitoringInfo.getText();
        // The latency is shown in every row, even with monitoring off. Only the warning comes and
        // goes.
        EXPECT_TRUE (text.startsWith (de ("Latenz Mithören: ca. "))) << text;
        EXPECT_EQ (text.contains ("Achtung: Monitoring"), c.warns) << text;
        const auto colour = page->monitoringInfo.findColour (juce::Label::textColourId);
        EXPECT_EQ (colour, c.warns ? Theme::warning : Theme::textSecondary);

        // Drawn: the whole text in that colour.
        auto image = ui::test::render (*page, Theme::background);
        // The label's bounds count from its section, the section's from the content and the
        // content's from the page. Adding both positions gives the label's place in the rendered
        // image.
        const auto area = page->monitoringInfo.getBounds() + page->monitoringSection.getPosition()
                          + page->content.getPosition();
        // Checked in both directions: more than 20 pixels in the warning colour where it warns, at
        // most 20 where it does not. This catches a colour that is set on the label but never
        // drawn.
        EXPECT_EQ (ui::test::countPixels (image, area, Theme::warning, 40) > 20, c.warns);
    }

    // Empties the remembered ports, so the last row's entry has no say in what follows.
    rememberActivePorts ({});
    state->setMonitorDevice ({});
    page->refresh();
    EXPECT_EQ (page->monitoringInfo.getText(), de ("Wähle zuerst ein Ausgabegerät (Kopfhörer)."));
}

//==============================================================================
// The test take

TEST_F (DevicesTest, TheTestTakePlaysBAndMatchesAWithinTwentyFourDecibels)
{
    // The two gains add up to B's lead over A, and the expected value is that sum held within 24
    // dB either way: 18 + 12 = 30 becomes 24, and -24 - 6 = -30 becomes -24.
    struct Case
    {
        const char* name;
        float inputDb, outputDb; // together: how much louder B is than A
        double expectedGainDb;
    };
    const Case cases[] = {
        { "B 30 dB louder", 18.0f, 12.0f, 24.0 },
        { "B 30 dB quieter", -24.0f, -6.0f, -24.0 },
        { "B as loud", 0.0f, 0.0f, 0.0 },
    };

    openMicrophone();
    makePage();
    const auto speech = germanSpeech (defaultSentence(), 48000.0, 0.05);
    // Has to stop the test here: with empty speech the loop below would never fill the feed.
    ASSERT_FALSE (speech.empty());
    Signal feed;
    // A take is 500 blocks of 480 samples, which is 5 s. At least 5.6 s of speech outlasts it, so
    // the take ends while the microphone is still delivering.
    while (feed.size() < (size_t) (5.6 * 48000.0))
        feed.insert (feed.end(), speech.begin(), speech.end());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Only gain in the chain, so that B differs from A by exactly the two gains.
        state->updateParams ([&c] (ChainParams& p)
        {
            p = makeDefaultParams();
            p.highPass.enabled = p.gate.enabled = p.deEsser.enabled = p.comp.enabled = false;
            p.enhancer.enabled = p.leveler.enabled = p.limiter.enabled = p.eq.enabled = false;
            p.noise.level = 0;
            p.input.gainDb = c.inputDb;
            p.output.gainDb = c.outputDb;
        });

        click (page->testButton);
        ASSERT_TRUE (page->testRunning);
        EXPECT_FALSE (page->testButton.isEnabled());

        auto feeder = usbFeeder();
        juce::String midway;
        int blocks = 0;
        feeder.play (feed, [&]
        {
            // Runs along with the feed, because the page's progress and the end of the take are
            // seen through refresh(). The text is caught at block 249: 249 / 500 is 49.8 %, shown
            // as 49.
            page->refresh();
            if (++blocks == 249)
                midway = page->testStatus.getText();
        });
        EXPECT_EQ (midway, de ("Aufnahme läuft ... 49 %")) << "249 of 500 blocks, truncated";
        EXPECT_FALSE (page->testRunning);
        EXPECT_TRUE (page->testButton.isEnabled());
        // The gain for A and the start of B come out of background work, so nothing below may be
        // read before it has ended.
        finishWorkers();

        // The gain is applied to A, to bring it to B's loudness. It is a plain factor: 24 dB is
        // about 15.8, and -24 dB about 0.063.
        EXPECT_NEAR (20.0 * std::log10 ((double) page->previewGainA), c.expectedGainDb, 0.2);
        EXPECT_TRUE (engine->isPreviewPlaying());
        EXPECT_EQ (engine->getPreviewSource(), PreviewSource::takeB);
        EXPECT_TRUE (page->aButton.isEnabled() && page->bButton.isEnabled());
        EXPECT_EQ (page->testStatus.getText(),
                   de ("Fertig – B (bearbeitet) wird abgespielt. Beide Versionen sind lautheitsangeglichen."));

        click (page->aButton);
        EXPECT_EQ (engine->getPreviewSource(), PreviewSource::takeA);
        // Also leaves the player silent for the next row, whose isPreviewPlaying() check would
        // otherwise be met by this row's playback.
        click (page->stopButton);
        EXPECT_FALSE (engine->isPreviewPlaying());
    }
}

TEST_F (DevicesTest, EveryPlayOfTheTestTakeStartsFromTheBeginningAndLightsItsButtonAndTheStatusSaysWhatPlays)
{
    openMicrophone();
    state->setMonitorDevice (kPhones);
    letNoiseThrough();
    makePage();
    click (page->testButton);
    auto feeder = usbFeeder();
    // 5.1 s of noise is 510 blocks, just enough to get past the 500 of a take.
    feeder.play (whiteNoise (-30.0, 5.1, 8), [&] { page->refresh(); });
    ASSERT_FALSE (page->testRunning);
    finishWorkers();
    ASSERT_TRUE (engine->isPreviewPlaying());

    // The take as the headphones get it, until the player stops: its level, and the buttons' state and the status
    // line halfway.
    struct Heard
    {
        double rmsDb = -120.0;
        bool aLit = false, bLit = false;
        juce::String status;
    };
    // Pulls blocks until the player stops by itself. The limit of 700 blocks, 7 s against a take
    // of 5 s, turns a player that never stops into a failed check instead of a hang.
    const auto listen = [&]
    {
        Signal heard;
        Heard result;
        for (int block = 0; block < 700 && engine->isPreviewPlaying(); ++block)
        {
            const auto out = pumpOutput (kPhones, kBlock);
            heard.insert (heard.end(), out.begin(), out.end());
            // About a second in, well before the end. The page is refreshed first, since the
            // button lights and the status line are read from it.
            if (block == 100)
            {
                page->refresh();
                result.aLit = page->aButton.getToggleState();
                result.bLit = page->bButton.getToggleState();
                result.status = page->testStatus.getText();
            }
        }
        EXPECT_FALSE (engine->isPreviewPlaying()) << "a test take plays once";
        // 216000 samples out of the take's 240000: a play that began somewhere in the middle would
        // fall short.
        EXPECT_GT (heard.size(), (size_t) (4.5 * 48000.0)) << "the whole take played";
        result.rmsDb = rmsDb (heard);
        return result;
    };

    struct Play
    {
        const char* what;
        juce::TextButton* button; // nullptr: the play that starts by itself
        bool aLit, bLit;
        const char* status;
    };
    const char* const playsA = "A (Original) wird abgespielt. Beide Versionen sind lautheitsangeglichen.";
    const char* const playsB = "B (bearbeitet) wird abgespielt. Beide Versionen sind lautheitsangeglichen.";
    const Play plays[] = {
        { "B plays by itself when the take is ready", nullptr, false, true,
          "Fertig – B (bearbeitet) wird abgespielt. Beide Versionen sind lautheitsangeglichen." },
        { "then A", &page->aButton, true, false, playsA },
        { "then B again", &page->bButton, false, true, playsB },
        { "and A once more", &page->aButton, true, false, playsA },
    };
    // The rows build on each other. The first one listens to the playback that began when the take
    // was ready, so it has to come before any click.
    for (const auto& play : plays)
    {
        SCOPED_TRACE (play.what);
        if (play.button != nullptr)
            click (*play.button);
        const auto heard = listen();
        EXPECT_GT (heard.rmsDb, -45.0) << "sound, not silence";
        EXPECT_EQ (heard.aLit, play.aLit);
        EXPECT_EQ (heard.bLit, play.bLit);
        EXPECT_EQ (heard.status, de (play.status));
        page->refresh();
        EXPECT_FALSE (page->aButton.getToggleState() || page->bButton.getToggleState()) << "nothing plays now";
        EXPECT_EQ (page->testStatus.getText(),
                   de ("Testaufnahme bereit: A (Original) und B (bearbeitet) sind lautheitsangeglichen."));
    }

    // Stopped half-way, the line says so too; a new take's progress replaces it.
    click (page->aButton);
    // One block is played so that the stop below comes in the middle of a play and not before it.
    pumpOutput (kPhones, kBlock);
    page->refresh();
    EXPECT_EQ (page->testStatus.getText(), de (playsA));
    click (page->stopButton);
    EXPECT_EQ (page->testStatus.getText(),
               de ("Testaufnahme bereit: A (Original) und B (bearbeitet) sind lautheitsangeglichen."));

    // A start refused without a microphone says so; playing the finished take again brings the line back.
    state->setInputDevice ({});
    engine->timerCallback();
    ASSERT_FALSE (engine->getStatus().inputOpen);
    click (page->testButton);
    // The refusal has to survive a refresh: the finished take is still there, and its ready line
    // must not cover the message.
    page->refresh();
    EXPECT_EQ (page->testStatus.getText(), de ("Kein Mikrofon aktiv."));
    // Playing needs only the finished take and an output, so B starts although no microphone is
    // open.
    click (page->bButton);
    EXPECT_EQ (page->testStatus.getText(), de (playsB));

    openMicrophone();
    click (page->testButton);
    page->refresh();
    EXPECT_TRUE (page->testStatus.getText().startsWith (de ("Aufnahme läuft ... "))) << page->testStatus.getText();
}

TEST_F (DevicesTest, TheTestTakesAAndBPlayInStepThroughTheDefaultChain)
{
    openMicrophone();
    state->setMonitorDevice (kPhones);
    state->updateParams ([] (ChainParams& p) { p = makeDefaultParams(); });
    makePage();
    const auto speech = germanSpeech (defaultSentence(), 48000.0, 0.3);
    ASSERT_FALSE (speech.empty());
    Signal feed;
    while (feed.size() < (size_t) (5.2 * 48000.0))
        feed.insert (feed.end(), speech.begin(), speech.end());

    click (page->testButton);
    usbFeeder().play (feed, [&] { page->refresh(); });
    ASSERT_FALSE (page->testRunning);
    // 1511 samples are about 31 ms at 48 kHz. If that delay were left in B, the two versions would
    // be this far apart, so the check below would mean nothing with a chain that has no latency.
    ASSERT_EQ (engine->getLiveChain().getLatencySamples(), 1511) << "the default chain delays its voice";
    finishWorkers();
    ASSERT_TRUE (engine->isPreviewPlaying());

    // Each version as the headphones get it, from its start to its end.
    const auto listen = [&]
    {
        Signal heard;
        for (int block = 0; block < 700 && engine->isPreviewPlaying(); ++block)
        {
            const auto out = pumpOutput (kPhones, kBlock);
            heard.insert (heard.end(), out.begin(), out.end());
        }
        // Cuts the same stretch from both versions, from 1 s to at most 3 s after the start, so
        // any lag found between the cuts is the lag between the versions.
        return Signal (heard.begin() + 48000, heard.begin() + std::min<long> (144000, (long) heard.size()));
    };
    // B comes first because it is already playing when the take is ready; A then needs a click.
    const auto heardB = listen();
    click (page->aButton);
    const auto heardA = listen();
    EXPECT_GT (rmsDb (heardA), -45.0) << "voice, not silence";
    // One sample of difference is allowed. The search reaches 2000 samples, beyond the chain's
    // 1511, so a delay that was not made up for would be found and not missed.
    EXPECT_LE (std::abs (voiceLag (heardA, heardB, 2000)), 1);
}

TEST_F (DevicesTest, WhereNoHeadphonesPlayTheTestTakeSaysSoWhyAndWhatToChooseAndLightsNothing)
{
    const auto chooseThem = de ("\nWähle oben unter \"Mithören (Monitoring)\" deine Kopfhörer.");
    const struct
    {
        const char* what;
        bool cableStored;  // the stored headphones are the cable (a restored backup), else headphones that fail
        juce::String said; // the status line once the take is ready
    } cases[] = {
        { "the cable, which is refused", true,
          de ("Nichts kann abgespielt werden.\nAls Kopfhörer ist das virtuelle Kabel gewählt, und das wird nie zum "
              "Mithören geöffnet.") + chooseThem },
        { "headphones that do not open", false,
          de ("Nichts kann abgespielt werden.\nDie gewählten Kopfhörer lassen sich nicht öffnen.") + chooseThem },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        openMicrophone();
        letNoiseThrough();
        auto& phones = *types.front().script->find (kPhones);
        // 1000 failures outlast every attempt in this row, retries included. In the cable row the
        // headphones work, so the refusal is the only reason for silence.
        phones.failingOpens = c.cableStored ? 0 : 1000;
        state->getSettings().setValue ("monitorDevice", c.cableStored ? kCable : kPhones);
        makePage();

        click (page->testButton);
        auto feeder = usbFeeder();
        feeder.play (whiteNoise (-30.0, 5.1, 8), [&] { page->refresh(); });
        ASSERT_FALSE (page->testRunning);
        finishWorkers();
        page->refresh();

        // The take is there, nothing claims to play and nothing does.
        EXPECT_EQ (page->testStatus.getText(), c.said);
        EXPECT_FALSE (engine->isPreviewPlaying());
        EXPECT_FALSE (engine->getStatus().monitorOpen);
        // The take itself succeeded, so A and B stay usable; they are only not lit, because
        // nothing plays.
        EXPECT_TRUE (page->aButton.isEnabled() && page->bButton.isEnabled());
        EXPECT_FALSE (page->aButton.getToggleState() || page->bButton.getToggleState());

        // A and B say the same.
        click (page->aButton);
        page->refresh();
        EXPECT_EQ (page->testStatus.getText(), c.said);
        EXPECT_FALSE (engine->isPreviewPlaying());
        EXPECT_FALSE (page->aButton.getToggleState());

        // Headphones that play, chosen above: B plays and says so.
        phones.failingOpens = 0;
        choose (page->monitorCombo, 1);
        ASSERT_EQ (state->getSettings().getValue ("monitorDevice"), kPhones);
        click (page->bButton);
        page->refresh();
        EXPECT_TRUE (engine->isPreviewPlaying());
        EXPECT_TRUE (page->bButton.getToggleState());
        EXPECT_EQ (page->testStatus.getText(), de ("B (bearbeitet) wird abgespielt. Beide Versionen sind lautheitsangeglichen."));
        EXPECT_GT (rmsDb (heardOn (kPhones)), -60.0) << "heard on the headphones";

        engine->stopPreview();
        // Clears up as TearDown() does, page first and then its jobs, and forgets the monitor, so
        // the next row starts with neither a page nor headphones.
        page.reset();
        finishWorkers();
        state->setMonitorDevice ({});
    }
}

TEST_F (DevicesTest, ATestTakeWithoutChosenHeadphonesShowsTheOnesItPlaysOn)
{
    openMicrophone();
    letNoiseThrough();
    makePage();
    // Brings the hint line up to date, so the request to choose headphones is known to be there
    // before the take makes it go away.
    page->refresh();
    ASSERT_EQ (page->monitorCombo.getText(), "");
    ASSERT_EQ (page->monitoringInfo.getText(), de ("Wähle zuerst ein Ausgabegerät (Kopfhörer)."));

    click (page->testButton);
    auto feeder = usbFeeder();
    feeder.play (whiteNoise (-30.0, 5.1, 8), [&] { page->refresh(); });
    finishWorkers();
    page->refresh();

    // The headphones it plays on are chosen and shown, with their latency; nothing asks to choose any more.
    ASSERT_TRUE (engine->isPreviewPlaying());
    EXPECT_TRUE (engine->getStatus().monitorOpen);
    // The desk also has a loudspeaker and a loudspeaker port, so this shows which output is picked
    // when the user has named none.
    EXPECT_EQ (engine->getStatus().monitorDevice, kPhones) << "headphones before loudspeakers";
    EXPECT_EQ (state->getSettings().getValue ("monitorDevice"), kPhones);
    EXPECT_EQ (page->monitorCombo.getText(), kPhones);
    EXPECT_EQ (page->monitorCombo.getSelectedId(), 1);
    EXPECT_EQ (page->monitorCombo.getTextWhenNothingSelected(), "");
    EXPECT_TRUE (page->monitoringInfo.getText().startsWith (de ("Latenz Mithören: ca. "))) << page->monitoringInfo.getText();
    EXPECT_GT (rmsDb (heardOn (kPhones)), -60.0) << "heard on them";
}

TEST_F (DevicesTest, AMicrophoneUnpluggedDuringTheTakeEndsItAndFreesTheButton)
{
    openMicrophone();
    makePage();
    click (page->testButton);
    ASSERT_TRUE (page->testRunning);

    auto feeder = usbFeeder();
    // 2 s are 200 of the 500 blocks, so the take is certainly unfinished when the microphone goes.
    feeder.play (whiteNoise (-30.0, 2.0, 5), [&] { page->refresh(); });
    EXPECT_TRUE (page->testRunning);

    running (kUsbMic)->unplug();
    engine->timerCallback();
    // The timer callback tells the engine of the loss; it is this refresh that lets the page end
    // the take and free its button.
    page->refresh();

    EXPECT_FALSE (page->testRunning);
    EXPECT_TRUE (page->testButton.isEnabled());
    EXPECT_EQ (page->testStatus.getText(), de ("Kein Mikrofon aktiv."));
    EXPECT_FALSE (engine->isCaptureArmed()) << "the capture was taken and dropped";
    EXPECT_FALSE (page->aButton.isEnabled()) << "no take was finished";
    // Gives any background job the chance to finish, so a playback started late would still be
    // caught by the next check.
    finishWorkers();
    EXPECT_FALSE (engine->isPreviewPlaying());

    // Without a microphone a new start says so and changes nothing else.
    click (page->testButton);
    EXPECT_FALSE (page->testRunning);
    EXPECT_TRUE (page->testButton.isEnabled());
    EXPECT_FALSE (engine->isCaptureArmed());
}

// The height adds up as 20 above, sections of 330, 240 and 170 with 16 between them, and 18 below:
// 810 at each width, since only the sections' width follows the page.
TEST_F (DevicesTest, ThePageIsAlways810HighWithItsSectionsInPlace)
{
    makePage();
    for (const int width : { 600, 1084, 1500 })
    {
        SCOPED_TRACE (width);
        EXPECT_EQ (page->layoutContent (width), 810);
        EXPECT_EQ (page->microphoneSection.getBounds(), juce::Rectangle<int> (20, 20, width - 40, 330));
        EXPECT_EQ (page->monitoringSection.getBounds(), juce::Rectangle<int> (20, 366, width - 40, 240));
        EXPECT_EQ (page->testSection.getBounds(), juce::Rectangle<int> (20, 622, width - 40, 170));
        EXPECT_EQ (page->gainKnob.getRight() + 12, page->inputMeter.getX());
        // Counted inside the section, which is 40 narrower than the page, with 16 left free at its
        // right edge. At a width of 600 the meter ends at 544.
        EXPECT_EQ (page->inputMeter.getRight(), width - 40 - 16);
        // The controls on the left must not run under the gain knob, which is tightest at the
        // smallest width.
        for (auto* child : std::initializer_list<juce::Component*> { &page->inputCombo, &page->rescanButton,
                                                                     &page->deviceInfo, &page->hardwareHint })
            EXPECT_LE (child->getRight(), page->gainKnob.getX()) << child->getName();
    }
}

} // namespace vlp::test
