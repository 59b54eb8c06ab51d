/*
 * Exercises the virtual microphone page on two footings: scripted devices with a scripted default
 * microphone, and a private PulseAudio server with the real engine. The tests change the device
 * script or the server, or click the page's own controls, let the engine's timer callback run
 * where its status has to catch up, call refresh, and then read tiles, lists, labels and captured
 * messages. The page works on the application state, which in turn works on the engine, so a page
 * goes before the state it was built on. Loops over cases share one fixture, and in several of
 * them what one case leaves behind is the starting point of the next.
 */
#include "app/PageHarness.h"

#include "audio/PulseAudioDeviceType.h"
#include "platform/PulseDefaultMicrophone.h"
#include "platform/VirtualCable.h"
#include "support/FakeDefaultMicrophone.h"
#include "support/FakeSystemFolders.h"
#include "support/PrivateSoundServer.h"
#include "ui/Theme.h"
#include "ui/pages/VirtualMicPage.h"

namespace vlp::test
{
namespace
{
    using ui::Theme;
    using ui::VirtualMicPage;

    // Needed for literals with characters such as "–", "·" or "ö": the plain juce::String
    // constructor expects ASCII, so the UTF-8 bytes have to be decoded explicitly or the
    // comparison with the page's text would fail.
    juce::String de (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    // What a tile shows at one moment; text and colour are compared together because the same text
    // in the wrong status colour is also a failure.
    struct TileValue
    {
        juce::String text;
        juce::Colour colour;
    };

    TileValue valueOf (const ui::StatusTile& tile)
    {
        return { tile.value, tile.valueColour };
    }

    /** The page on the scripted microphone and cable, with a scripted sound server for the default microphone. */
    class VirtualMicTest : public PageFixture
    {
    protected:
        // The first argument of add is the id and the second the name shown: settings and
        // defaultId hold "usb_mic", while the page's label reads "USB Mikrofon".
        void SetUp() override
        {
            PageFixture::SetUp();
            defaultMicrophone.add ("usb_mic", "USB Mikrofon");
            defaultMicrophone.add ("vellora_cable_output", "CABLE Output");
            defaultMicrophone.defaultId = "usb_mic";
        }

        // The page was built on *state, so it is destroyed before the base fixture tears down;
        // left to the member's destructor it would outlive that step.
        void TearDown() override
        {
            page.reset();
            PageFixture::TearDown();
        }

        // May be called again within a test to rebuild the page after a setting has changed. The
        // new page is constructed before the assignment destroys the old one, so both exist for a
        // moment.
        void makePage()
        {
            page = std::make_unique<VirtualMicPage> (*state);
            showAlone (*page, 1320);
        }

        // Finds a button by its visible text, so a changed caption breaks the tests that use it.
        // It returns a reference and has no null to give back; the exception makes GoogleTest
        // report the test as failed.
        juce::TextButton& button (const juce::String& text)
        {
            auto* found = findChild<juce::TextButton> (page->content, text);
            if (found == nullptr)
                throw std::runtime_error ("no button");
            return *found;
        }

        FakeDefaultMicrophone defaultMicrophone;
        std::unique_ptr<VirtualMicPage> page;
    };
} // namespace

//==============================================================================
// Tiles

TEST_F (VirtualMicTest, TilesFollowTheCableInTheirStatusColours)
{
    // The rate given here is the one the format tile is expected to show, "48000 Hz".
    openDevices (48000.0);
    makePage();
    const auto dash = de ("–");

    struct Case
    {
        const char* name;
        // Applied on top of what the earlier cases did, as nothing is reset in between.
        std::function<void()> arrange;
        TileValue cable, output, format;
        bool latencyShown;
    };
    // The order matters. Routing is switched off in the second case and stays off, which is why
    // the mono cable still shows "Pausiert"; the mono cable is then closed, and finally it
    // vanishes from the script. The latency is expected only in the first case, the one that is
    // routed.
    const Case cases[] = {
        { "routed into the open (stereo) cable", [] {}, { "Ja", Theme::good }, { "Aktiv", Theme::good },
          { de ("48000 Hz · Stereo (Mono-Stimme, −3 dB je Kanal)"), Theme::good }, true },
        { "routing off", [this] { click (page->routingSwitch); }, { "Ja", Theme::good }, { "Pausiert", Theme::warning },
          { de ("48000 Hz · Stereo (Mono-Stimme, −3 dB je Kanal)"), Theme::good }, false },
        { "a mono cable",
          [this]
          {
              // The channel count is changed in the script first and the cable is set again
              // afterwards, so that the engine takes up the device as mono.
              types.front().script->find (kCable)->channels = 1;
              engine->setCableDevice (kCable);
          },
          { "Ja", Theme::good }, { "Pausiert", Theme::warning }, { de ("48000 Hz · Mono"), Theme::good }, false },
        { "cable closed", [this] { engine->closeCableDevice(); }, { "Ja", Theme::good },
          { "Nicht verbunden", Theme::warning }, { dash, Theme::textMuted }, false },
        { "no cable at all",
          [this]
          {
              // The names returned by the next call are thrown away; it is made so that the engine
              // looks at the outputs again after the cable has gone from the script.
              types.front().script->find (kCable)->present = false;
              engine->getOutputDeviceNames();
          },
          { de ("Nein – bitte anlegen"), Theme::danger }, { "Nicht verbunden", Theme::warning }, { dash, Theme::textMuted },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.arrange();
        // The engine comes before the page: refresh shows the engine's status, so the other order
        // would compare the tiles with the state before this case's change.
        engine->timerCallback();
        page->refresh();

        for (const auto& [tile, expected] : { std::pair { &page->cableTile, c.cable }, std::pair { &page->outputTile, c.output },
                                              std::pair { &page->formatTile, c.format } })
        {
            EXPECT_EQ (tile->value, expected.text) << tile->title;
            EXPECT_EQ (tile->valueColour, expected.colour) << tile->title;
        }

        const auto latency = valueOf (page->latencyTile);
        if (c.latencyShown)
        {
            // The expected text is built from the engine's own figure, as the latency is not fixed
            // by the script. A value of 12.34 gives "12,3 ms" in the good colour; exactly 30.0
            // already counts as a warning.
            const auto ms = engine->getStatus().totalLatencyMs;
            EXPECT_EQ (latency.text, juce::String (ms, 1).replaceCharacter ('.', ',') + " ms"); // the German decimal comma
            EXPECT_EQ (latency.colour, ms < 30.0f ? Theme::good : Theme::warning);
        }
        else
        {
            EXPECT_EQ (latency.text, dash);
            EXPECT_EQ (latency.colour, Theme::textMuted);
        }

        // Drawn: each tile's dot in its colour.
        const auto image = ui::test::render (*page, Theme::background);
        for (auto* tile : { &page->cableTile, &page->outputTile, &page->formatTile, &page->latencyTile })
        {
            // Tile bounds are relative to the status section, which lies in the content, which
            // lies in the page. Adding both positions turns them into coordinates of the rendered
            // page image.
            const auto area = tile->getBounds() + page->statusSection.getPosition() + page->content.getPosition();
            EXPECT_GT (ui::test::countPixels (image, area, tile->valueColour, 12), 20) << tile->title;
        }
    }
}

//==============================================================================
// Cable list and routing

TEST_F (VirtualMicTest, TheListHoldsOnlyCablesInDeviceOrderAndShowsAStoredCableThatIsGone)
{
    // With the fixture's own cable this makes four outputs. The loudspeaker and the device with an
    // empty name must not reach the list, which leaves two items.
    auto& script = *types.front().script;
    addDevice (script, "Lautsprecher (Test)", false);
    addDevice (script, "CABLE-A Input (Test)", false);
    addDevice (script, "", false);

    struct Case
    {
        const char* name;
        juce::String stored;
        // The expected item id, not an index: ids start at 1, and 0 is the combo box's value for
        // nothing selected.
        int selected;
        juce::String prompt;
    };
    const Case cases[] = {
        { "a listed cable", "CABLE-A Input (Test)", 2, "Kein virtuelles Kabel gefunden" },
        { "a cable that is gone", "CABLE-B Input (Alt)", 0, "Kein virtuelles Kabel gefunden" },
        { "none stored", "", 0, "Kein virtuelles Kabel gefunden" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The setting is written before the page is made, because the test looks at what a new
        // page shows for a stored name.
        state->getSettings().setValue ("cableDevice", c.stored);
        makePage();
        ASSERT_EQ (page->cableList.getNumItems(), 2);
        EXPECT_EQ (page->cableList.getItemText (0), kCable);
        EXPECT_EQ (page->cableList.getItemId (0), 1);
        EXPECT_EQ (page->cableList.getItemText (1), "CABLE-A Input (Test)");
        EXPECT_EQ (page->cableList.getItemId (1), 2);
        // For the cable that is gone, the text is still "CABLE-B Input (Alt)" while the selected
        // id below is 0: the stored name stays visible without becoming an item. With nothing
        // stored the text is empty, and the prompt is a separate property.
        EXPECT_EQ (page->cableList.getText(), c.stored);
        EXPECT_EQ (page->cableList.getSelectedId(), c.selected);
        EXPECT_EQ (page->cableList.getTextWhenNothingSelected(), c.prompt);
    }

    // Choosing a cable and switching the routing go through the state.
    choose (page->cableList, 1);
    EXPECT_EQ (state->getCableDeviceName(), kCable);
    EXPECT_TRUE (page->routingSwitch.getToggleState());
    click (page->routingSwitch);
    EXPECT_FALSE (engine->isCableRouting());
    // The fallback is true, so a missing key would fail here; the check passes only if the click
    // really stored false.
    EXPECT_FALSE (state->getSettings().getBoolValue ("cableRouting", true));
}

// Messages pile up over the whole test, so the expected sizes count from its start: one for
// connecting without a cable, two after the refused creation, three once a cable is found to exist
// already.
TEST_F (VirtualMicTest, ConnectingWithoutACableSaysHowToMakeOneAndWithACableRoutesToIt)
{
    types.front().script->find (kCable)->present = false;
    makePage();
    click (button ("Automatisch verbinden"));
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages.back().kind, ui::MessageKind::warning);
    EXPECT_EQ (messages.back().title, "Virtuelles Mikrofon");
    EXPECT_EQ (messages.back().text, "Kein virtuelles Kabel gefunden. Bitte zuerst \"Kabel anlegen\" klicken.");

    // "Kabel anlegen" without a sound server: the server's refusal in the box, nothing connected.
    click (button ("Kabel anlegen"));
    ASSERT_EQ (messages.size(), 2u);
    EXPECT_EQ (messages.back().title, "Virtuelles Mikrofon");
    EXPECT_TRUE (messages.back().text.startsWith ("Das virtuelle Kabel konnte nicht angelegt werden.\n")) << messages.back().text;
    EXPECT_FALSE (engine->isCableOpen());

    // With a cable there, both buttons connect it and make nothing.
    types.front().script->find (kCable)->present = true;
    // Routing is turned off ahead of the loop so that the first button has to switch it on by
    // itself.
    state->setCableRouting (false);
    // "Kabel anlegen" also says that the cable is there already.
    for (const auto* text : { "Kabel anlegen", "Automatisch verbinden" })
    {
        SCOPED_TRACE (text);
        // Cleared in each round, otherwise the second button would find the cable that the first
        // one had already connected.
        state->setCableDevice ({});
        click (button (text));
        // Three in both rounds: "Kabel anlegen" adds the third message, and "Automatisch
        // verbinden" adds none, so the last message is still the one from the round before.
        EXPECT_EQ (messages.size(), 3u) << messages.back().text;
        EXPECT_TRUE (messages.back().text.startsWith (juce::String::fromUTF8 ("Das virtuelle Kabel ist schon angelegt")))
            << messages.back().text;
        EXPECT_EQ (state->getCableDeviceName(), kCable);
        EXPECT_TRUE (engine->isCableRouting());
        EXPECT_EQ (page->cableList.getText(), kCable);
        EXPECT_TRUE (page->routingSwitch.getToggleState());
    }
}

//==============================================================================
// Default microphone and the desktop's settings

TEST_F (VirtualMicTest, TheDefaultMicrophoneIsAskedEveryFifteenthRefreshAndRestoredOnlyWhenRemembered)
{
    makePage();
    EXPECT_TRUE (page->defaultMicLabel.getText().isEmpty()) << "nothing asked before the first refresh";
    page->refresh();
    EXPECT_EQ (page->defaultMicLabel.getText(), "Systemstandard: USB Mikrofon");
    EXPECT_FALSE (page->restoreButton.isEnabled());

    click (button ("Als Standardmikrofon des Systems setzen"));
    EXPECT_TRUE (messages.empty());
    EXPECT_EQ (defaultMicrophone.defaultId, "vellora_cable_output");
    // The id of the former default is kept in the settings; it is what the restore button goes
    // back to.
    EXPECT_EQ (state->getSettings().getValue ("prevDefaultMicId"), "usb_mic");
    EXPECT_EQ (page->defaultMicLabel.getText(), "Systemstandard: USB Mikrofon") << "the click's refresh is the second";

    // Refresh 1 was the explicit call and refresh 2 came with the click, so these thirteen bring
    // the total to fifteen. The default was asked at refresh 1 and is asked again at refresh 16,
    // which is why the label lags behind the change until then.
    for (int i = 3; i <= 15; ++i)
        page->refresh();
    EXPECT_EQ (page->defaultMicLabel.getText(), "Systemstandard: USB Mikrofon") << "fifteen refreshes so far";
    page->refresh();
    EXPECT_EQ (page->defaultMicLabel.getText(), "Systemstandard: CABLE Output");
    EXPECT_TRUE (page->restoreButton.isEnabled());

    click (page->restoreButton);
    EXPECT_TRUE (messages.empty());
    EXPECT_EQ (defaultMicrophone.defaultId, "usb_mic");

    // Refusals are told in a box titled "Standardmikrofon"; a server that does not answer empties the label.
    defaultMicrophone.refusing = true;
    // Written by hand so that there is a microphone to go back to and the click gets as far as the
    // refusal.
    state->getSettings().setValue ("prevDefaultMicId", "usb_mic");
    click (page->restoreButton);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages.back().title, "Standardmikrofon");
    EXPECT_EQ (messages.back().text, DefaultMicrophone::refusedText());

    defaultMicrophone.serverRunning = false;
    // Puts the counter where it stands after fifteen refreshes, so the very next one asks the
    // server without thirteen or more idle calls.
    page->refreshCount = 15;
    page->refresh();
    EXPECT_TRUE (page->defaultMicLabel.getText().isEmpty());

    // At the idle window's pace (refreshes a second apart) every refresh asks.
    defaultMicrophone.serverRunning = true;
    // The counter has just passed an asking turn, so counting alone would leave the label empty;
    // the pause is what makes the next refresh ask.
    juce::Thread::sleep (600);
    page->refresh();
    EXPECT_FALSE (page->defaultMicLabel.getText().isEmpty());
}

// Each case names the programs that cannot be started and the one command that must result. With
// only "pavucontrol" missing, the page falls through to "pavucontrol-qt"; with both missing, to
// the GNOME sound panel.
TEST_F (VirtualMicTest, SoundSettingsOpenPavucontrolElseGnomeElseNothing)
{
    makePage();
    EXPECT_TRUE (findChildren<juce::TextButton> (page->content, de ("Mikrofon-Datenschutz öffnen")).empty());

    struct Case
    {
        juce::StringArray missing;
        juce::String started;
    };
    const Case cases[] = {
        { {}, "pavucontrol --tab=4" },
        { { "pavucontrol" }, "pavucontrol-qt" },
        { { "pavucontrol", "pavucontrol-qt" }, "gnome-control-center sound" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.started);
        // Emptied for each case, since the joined list is compared as a whole: a leftover or a
        // second program would show up as "a|b" and fail.
        opener.started.clear();
        opener.missing = c.missing;
        click (button (de ("Toneinstellungen öffnen")));
        EXPECT_EQ (opener.started.joinIntoString ("|"), c.started);
        EXPECT_TRUE (messages.empty());
    }
}

// The 950 is the sum of the fixed layout: a margin of 20, cards of 290, 290 and 300 with gaps of
// 16 between them, and 18 below the last card.
TEST_F (VirtualMicTest, ThePageIs950HighWithFourEqualTilesWhereTheirTitlesFitInARow)
{
    makePage();
    for (const int width : { 600, 1084, 1500 })
    {
        SCOPED_TRACE (width);
        // Where the four tiles' titles do not fit side by side they stand two by two and the status card grows.
        const int extra = page->layoutContent (width) - 950;
        EXPECT_GE (extra, 0);
        if (width >= 1084)
            EXPECT_EQ (extra, 0);
        // Any extra height goes into the status card alone and pushes the cards below it down by
        // the same amount. With an extra of 84 the status card would be 374 high, the set-up card
        // would start at 410 and the programs card at 716, in a page 1034 high.
        EXPECT_EQ (page->statusSection.getBounds(), juce::Rectangle<int> (20, 20, width - 40, 290 + extra));
        EXPECT_EQ (page->setUpSection.getBounds(), juce::Rectangle<int> (20, 326 + extra, width - 40, 290));
        EXPECT_EQ (page->programsSection.getBounds(), juce::Rectangle<int> (20, 632 + extra, width - 40, 300));
        EXPECT_EQ (page->cableTile.getWidth(), page->latencyTile.getWidth());
        EXPECT_EQ (page->outputTile.getX() - page->cableTile.getRight(), 12);
        // The limits from here on are upper bounds, which keep the tiles flat and the controls
        // from stretching across the card at width 1500.
        EXPECT_LE (page->cableTile.getHeight(), 72);
        EXPECT_LE (page->routingSwitch.getWidth(), 440);
        EXPECT_LE (page->cableList.getWidth(), 400);
        EXPECT_LE (page->makeDefaultButton.getWidth(), 300);
        EXPECT_LE (page->connectButton.getWidth(), 250);
    }

    // The set-up names the cable's two commands, and that it lasts until the sound server restarts.
    const auto text = page->setUpLabel->getText();
    // The commands are compared with those read from the README in the source directory, so
    // changing them in only one of the two places fails here. VLP_SOURCE_DIR has to come from the
    // build.
    EXPECT_EQ (VirtualCable::commands(),
               PrivateSoundServer::readmeCableCommands (juce::File (VLP_SOURCE_DIR).getChildFile ("README.md")))
        << "the README's own commands";
    for (const auto& command : VirtualCable::commands())
        EXPECT_TRUE (text.contains (command)) << command;
    EXPECT_TRUE (text.contains ("bis der Soundserver neu startet")) << text;
}

//==============================================================================
// On a real sound server

namespace
{
    /** A private PulseAudio server with one microphone and no cable, the program's state on its real engine, the
        page on it. */
    class VirtualMicOnServer : public ::testing::Test
    {
    protected:
        // Builds from the bottom up: the server's devices, then the default microphone, engine,
        // state, message handler and page. Without a server the skip leaves this method at once
        // and the test body does not run.
        void SetUp() override
        {
            if (server.getStartError().isNotEmpty())
                GTEST_SKIP() << "no private PulseAudio server: " << server.getStartError();

            ASSERT_TRUE (server.addSink ("kopfhoerer", de ("Kopfhörer")));
            // The microphone is made from an output: "usb_mic" is a source remapped from the
            // monitor of "mic_feed", so that sink has to exist first.
            ASSERT_TRUE (server.addSink ("mic_feed", "Mic Feed"));
            ASSERT_TRUE (server.addRemappedMonitor ("usb_mic", "mic_feed", "USB Mikrofon"));
            // The default is set before the page is made, so the first label has a known name and
            // the restore at the end a known id to return to.
            bool set = false;
            server.pactl ({ "set-default-source", "usb_mic" }, &set);
            ASSERT_TRUE (set);

            // Only the address of a fixture member is handed over, so TearDown has to set it back
            // to null before that member is destroyed.
            DefaultMicrophone::setCurrent (&microphone);
            engine = std::make_unique<AudioEngine>();
            // With this timer and the state's stopped, running the message loop does not tick
            // them; refreshUntil calls the engine's callback at its own pace.
            engine->stopTimer();
            engine->setDeviceType (PulseAudioDeviceType::kTypeName);
            ASSERT_EQ (engine->getDeviceTypeName(), PulseAudioDeviceType::kTypeName);
            state = std::make_unique<AppState> (*engine);
            state->stopTimer();
            state->setInputDevice ("USB Mikrofon");

            // The handler captures this fixture and collects each box as "title: text". The one it
            // replaces is kept and put back in TearDown, so no later message reaches a destroyed
            // fixture.
            previousHandler = ui::setMessageHandler ([this] (ui::MessageKind, const juce::String& title, const juce::String& text)
                                                     { messages.add (title + ": " + text); });
            page = std::make_unique<VirtualMicPage> (*state);
            // The content is at least 950 high and the page only 860, so it scrolls; the bar's
            // thickness is added to leave 1320 for the content.
            page->setSize (1320 + ui::Page::kScrollBarThickness, 860);
        }

        // Takes things down against the order of use: the page refers to the state and the state
        // to the engine.
        void TearDown() override
        {
            page.reset();
            ui::setMessageHandler (previousHandler);
            state.reset();
            engine.reset();
            DefaultMicrophone::setCurrent (nullptr);
        }

        /** Refreshes (with the engine's watchdog every 24th, about a second) until the condition holds. */
        bool refreshUntil (const std::function<bool()>& condition, int limitMs = 10000)
        {
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
            for (int tick = 1; juce::Time::getMillisecondCounter() < end; ++tick)
            {
                // The message loop has to run for callbacks from the engine and devices to arrive.
                // Twenty-four passes of 41 ms make 984 ms, the second between two watchdog calls.
                runMessagesFor (41);
                if (tick % 24 == 0)
                    engine->timerCallback();
                page->refresh();
                // Tested after the refresh, so the condition sees tiles from this pass; at least
                // one pass is made even if it held beforehand.
                if (condition())
                    return true;
            }
            return false;
        }

        // Declared first and therefore destroyed last: the server outlives the engine and the page
        // that use it. The JUCE initialiser likewise comes before the members that need a message
        // thread.
        PrivateSoundServer server;
        juce::ScopedJuceInitialiser_GUI juceInit;
        FakeSystemFolders folders;
        ui::test::ScopedInterfaceSetup look;
        PulseDefaultMicrophone microphone { 5000 };
        std::unique_ptr<AudioEngine> engine;
        std::unique_ptr<AppState> state;
        ui::MessageHandler previousHandler;
        juce::StringArray messages;
        std::unique_ptr<VirtualMicPage> page;
    };
} // namespace

// One long story whose steps build on each other: no cable, cable made and routed, default set and
// restored, cable unloaded. The ASSERTs stop it where later steps would have nothing to work on.
TEST_F (VirtualMicOnServer, MakesTheCableConnectsItSetsTheDefaultAndGoesBackWhenItIsGone)
{
    page->refresh();
    EXPECT_EQ (page->cableTile.value, de ("Nein – bitte anlegen"));
    EXPECT_EQ (page->outputTile.value, "Nicht verbunden");
    EXPECT_EQ (page->cableList.getNumItems(), 0);
    EXPECT_EQ (page->defaultMicLabel.getText(), "Systemstandard: USB Mikrofon");

    click (*findChild<juce::TextButton> (page->content, "Kabel anlegen"));
    EXPECT_TRUE (messages.isEmpty()) << messages.joinIntoString ("\n");
    // Checked straight after the click, with no refresh in the test: the button itself has to
    // bring the new cable into the list and select it.
    ASSERT_EQ (page->cableList.getNumItems(), 1);
    EXPECT_EQ (page->cableList.getItemText (0), "CABLE Input");
    EXPECT_EQ (page->cableList.getText(), "CABLE Input");
    EXPECT_TRUE (engine->getInputDeviceNames().contains ("CABLE Output"));

    // Waited for rather than checked at once, because the stream on a real server starts only
    // after a while.
    ASSERT_TRUE (refreshUntil ([this] { return page->outputTile.value == "Aktiv"; })) << page->outputTile.value;
    EXPECT_EQ (page->cableTile.value, "Ja");
    EXPECT_EQ (page->formatTile.value, de ("48000 Hz · Mono")) << "the cable it makes is mono";
    EXPECT_TRUE (page->latencyTile.value.endsWith (" ms")) << page->latencyTile.value;

    // A second click finds the cable, says so and makes no second one.
    click (*findChild<juce::TextButton> (page->content, "Kabel anlegen"));
    ASSERT_EQ (messages.size(), 1) << messages.joinIntoString ("\n");
    EXPECT_TRUE (messages[0].contains (de ("Das virtuelle Kabel ist schon angelegt"))) << messages[0];
    messages.clear();
    // First and last position agree only if the name occurs once: in "Kopfhörer|CABLE Input" both
    // are 10, while a second cable would move the last one.
    EXPECT_EQ (engine->getOutputDeviceNames().joinIntoString ("|").indexOf ("CABLE Input"),
               engine->getOutputDeviceNames().joinIntoString ("|").lastIndexOf ("CABLE Input"));

    // Default and back, as the server itself reports them; the label follows within fifteen refreshes.
    click (*findChild<juce::TextButton> (page->content, "Als Standardmikrofon des Systems setzen"));
    EXPECT_TRUE (messages.isEmpty()) << messages.joinIntoString ("\n");
    // Asked of the server and not of the page, so a label that merely claims the change cannot
    // pass.
    EXPECT_EQ (server.defaultSource(), "vellora_cable_output");
    // Fifteen is enough wherever the page's counter stands, as one of any fifteen refreshes in a
    // row is an asking turn.
    int refreshes = 0;
    while (page->defaultMicLabel.getText() != "Systemstandard: CABLE Output" && refreshes < 15)
    {
        page->refresh();
        ++refreshes;
    }
    EXPECT_EQ (page->defaultMicLabel.getText(), "Systemstandard: CABLE Output");
    EXPECT_TRUE (page->restoreButton.isEnabled());

    click (page->restoreButton);
    EXPECT_TRUE (messages.isEmpty()) << messages.joinIntoString ("\n");
    EXPECT_EQ (server.defaultSource(), "usb_mic");

    // The cable unloaded (a log-out): the tiles turn back.
    auto modules = juce::StringArray::fromLines (server.pactl ({ "list", "short", "modules" }));
    // Each line starts with the module's number followed by a tab, so the text up to the first
    // tab, for example "23", is what unload needs. Lines that do not mention the cable are left
    // loaded, among them the microphone's.
    for (int i = modules.size(); --i >= 0;) // the recording side first: it goes with the output it records
        if (modules[i].contains ("vellora_cable"))
            EXPECT_TRUE (server.unload (modules[i].upToFirstOccurrenceOf ("\t", false, false).getIntValue())) << modules[i];
    // Both tiles are awaited together, since the cable's disappearance and the loss of the
    // connection need not show in the same refresh.
    ASSERT_TRUE (refreshUntil ([this]
                              { return page->cableTile.value == de ("Nein – bitte anlegen") && page->outputTile.value == "Nicht verbunden"; }))
        << page->cableTile.value << " / " << page->outputTile.value;
    EXPECT_EQ (page->outputTile.value, "Nicht verbunden");
    EXPECT_EQ (page->formatTile.value, de ("–"));
}

} // namespace vlp::test
