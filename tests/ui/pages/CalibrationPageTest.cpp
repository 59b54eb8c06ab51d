/*
 * Drives the calibration page through its whole life on synthetic audio: it clicks buttons by
 * their German captions, feeds a scripted microphone, and checks the step number, the capture's
 * holder, the report, the preview and the layout. Steps advance when the page is refreshed while
 * blocks arrive; analysis and rendering run on workers that post their results back as messages. A
 * test that reads a rendered preview therefore has to let those workers finish first. Tests that
 * are not about the measurement skip it by writing takes and a report straight into the page, or
 * by running the demo calibration. The page, the engine and the settings are shared within a test,
 * so loops over cases must leave the engine idle before the next case starts.
 */
#include "app/PageHarness.h"

#include "dsp/CalibrationAnalysis.h"
#include "dsp/ParamFields.h"
#include "dsp/ToneMacros.h"
#include "support/ScopedFileSizeLimit.h"
#include "ui/CaptureHolders.h"
#include "ui/MainComponent.h"
#include "ui/pages/CalibrationPage.h"
#include "ui/pages/DevicesPage.h"

#include <cmath>

namespace vlp::test
{
namespace
{
    using ui::CalibrationPage;
    using ui::NewestJob;

    // A juce::String built directly from a char literal is meant for ASCII only, so every caption
    // or message with an umlaut, bullet or dash goes through here. Plain ASCII captions are passed
    // without it.
    juce::String de (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    // Turns a whole parameter set into one line of JSON, so that a single EXPECT_EQ covers every
    // serialised field and a failure prints both sets. The macros are part of the text, so they
    // have to match as well.
    juce::String paramsText (const ChainParams& p)
    {
        return juce::JSON::toString (paramsToJson (p), true);
    }

    /** Lets every worker finish, then delivers what they posted. */
    void finishWorkers()
    {
        // The running count can reach zero while a result is still queued as a message, hence the
        // extra dispatch afterwards. ASSERT_TRUE returns only from this helper: after a timeout
        // the calling test carries on with its failure already recorded.
        ASSERT_TRUE (runMessagesUntil ([] { return NewestJob::running().load() == 0; }, 120000));
        dispatchPendingMessages();
    }

    // Gives each test a fresh page at the widest layout, on top of the state, engine and recorded
    // messages of the base fixture. Tests reach into the page's members directly to set up takes
    // and to inspect results.
    class CalibrationTest : public PageFixture
    {
    protected:
        void SetUp() override
        {
            // The base goes first: the page is constructed from the state that it provides.
            PageFixture::SetUp();
            page = std::make_unique<CalibrationPage> (*state);
            showAlone (*page, 1320);
        }

        void TearDown() override
        {
            // The page is deleted before the workers are awaited, so late results meet a deleted
            // page in every test, and both happen before the base takes down the state the page
            // refers to.
            page.reset();
            finishWorkers();
            PageFixture::TearDown();
        }

        // Finds a button by its exact caption, visible or not, so tests can also ask whether a
        // button is hidden. A missing caption throws, which ends the test as a failure instead of
        // dereferencing null.
        juce::TextButton& button (const juce::String& text)
        {
            auto* found = findChild<juce::TextButton> (page->content, text);
            if (found == nullptr)
                throw std::runtime_error ("no button");
            return *found;
        }

        /** A small valid result on short takes, without running the analysis. */
        void showSmallResult (double silenceSeconds = 4.0, double speechSeconds = 2.0)
        {
            page->silenceTake = whiteNoise (-60.0, silenceSeconds, 3);
            page->speechTake = mix (sine (300.0, 0.2, speechSeconds), whiteNoise (-60.0, speechSeconds, 4));
            page->takeRate = 48000.0;
            // Clears what an earlier call left behind, so only the valid flag and the default
            // parameters are set when the result is shown.
            page->report = {};
            page->report.valid = true;
            page->report.params = makeDefaultParams();
            // Showing a valid result starts a render on a worker. Callers that read the preview or
            // the engine's playback have to run finishWorkers() first.
            page->showResult();
        }

        // Null after reset(). Tests that loop over scenarios replace it to begin again at step 0.
        std::unique_ptr<CalibrationPage> page;
    };

    /** Room noise with German speech over it at a rate, `seconds` long (the speech repeats). */
    Signal speechInRoom (double seconds, double rate)
    {
        const auto speech = germanSpeech (defaultSentence(), rate, 0.4);
        Signal out = whiteNoise (-62.0, seconds, 11, rate);
        // Without speech the noise is returned alone; the modulo below would otherwise divide by
        // zero.
        if (speech.empty())
            return out;
        for (size_t i = 0; i < out.size(); ++i)
            out[i] += speech[i % speech.size()];
        return out;
    }
} // namespace

//==============================================================================
// The step machine on the fed microphone

TEST_F (CalibrationTest, TheMeasurementRunsThroughItsStepsOnTheMicrophone)
{
    // One entry per thing that can happen to the page from outside. The scenarios are lists of
    // these, so a new sequence needs only a new table row.
    enum class Do
    {
        start,
        room,      // seconds of room noise alone, a refresh after each block
        feed,      // seconds of speech in the room, a refresh after each block
        cancel,
        restart,
        staleResult, // an analysis result outside step 4
        awaitResult,
        reopenAt,  // the microphone comes back at another rate
    };

    // After each action both expectations are checked, so a wrong transition is reported at the
    // action that caused it and not at the end of the run.
    struct Action
    {
        Do what;
        // Ignored by the actions that neither feed audio nor reopen the device; those rows pass 0.
        double value; // seconds to feed, or the rate
        int stepAfter;
        bool armedAfter;
    };

    struct Scenario
    {
        const char* name;
        double rate;
        std::vector<Action> actions;
    };

    // Held as a double so that block / rate below gives a fraction of a second and not an integer
    // division.
    const double block = (double) kBlock;
    // The numbers follow the takes: 5 s of room end step 1, 18 s of speech end step 2, 5 s more
    // end step 3, step 4 analyses and step 5 shows the result. The capture stays armed through
    // steps 1 to 3 and is released at step 4. In the last scenario the new rate alone leaves step
    // 2 in place; during the 20 s fed afterwards the page falls back to step 1, armed for a new
    // room take.
    const Scenario scenarios[] = {
        { "full run at 48 kHz", 48000.0,
          { { Do::start, 0, 1, true }, { Do::room, 5.0, 2, true }, { Do::staleResult, 0, 2, true },
            { Do::feed, 18.0, 3, true }, { Do::feed, 5.0, 4, false }, { Do::awaitResult, 0, 5, false },
            { Do::restart, 0, 1, true } } },
        { "full run at 44.1 kHz", 44100.0,
          { { Do::start, 0, 1, true }, { Do::room, 5.0, 2, true }, { Do::feed, 18.0, 3, true },
            { Do::feed, 5.0, 4, false }, { Do::awaitResult, 0, 5, false } } },
        { "cancel while reading", 48000.0,
          { { Do::start, 0, 1, true }, { Do::room, 5.0, 2, true }, { Do::feed, 2.0, 2, true },
            { Do::cancel, 0, 0, false }, { Do::start, 0, 1, true } } },
        { "the rate changes between takes", 48000.0,
          { { Do::start, 0, 1, true }, { Do::room, 5.0, 2, true }, { Do::reopenAt, 44100.0, 2, true },
            { Do::feed, 20.0, 1, true } } },
    };

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);
        page = std::make_unique<CalibrationPage> (*state);
        showAlone (*page, 1320);
        openDevices (scenario.rate);
        auto mic = feeder();
        double rate = scenario.rate;

        for (size_t index = 0; index < scenario.actions.size(); ++index)
        {
            const auto& action = scenario.actions[index];
            SCOPED_TRACE ("action " + std::to_string (index));
            switch (action.what)
            {
                case Do::start: click (button ("Kalibrierung starten")); break;
                case Do::cancel: click (button ("Abbrechen")); break;
                case Do::restart: click (button ("Neu kalibrieren")); break;
                case Do::room:
                case Do::feed:
                {
                    // one block more than the seconds, so that a capture of that length surely fills
                    const double seconds = action.value + block / rate;
                    // The refresh after each block is what lets the page notice a full take and
                    // move on. Both signals carry noise at -62 dB, so the speech lies over the
                    // same room level that step 1 measured.
                    mic.play (action.what == Do::room ? whiteNoise (-62.0, seconds, 5, rate) : speechInRoom (seconds, rate),
                              [this] { page->refresh(); });
                    break;
                }
                case Do::staleResult:
                {
                    // A result arriving in step 2 belongs to no running analysis. Its note would
                    // show up in the page's report if the page accepted it.
                    CalibrationReport stale;
                    stale.valid = true;
                    stale.notes = { "alt" };
                    page->onAnalysisFinished (stale);
                    EXPECT_TRUE (page->report.notes.empty());
                    break;
                }
                case Do::awaitResult:
                    // Step 5 is reached when the analysis is delivered, but the preview is
                    // rendered by a further worker, so finishWorkers() must follow before the
                    // preview and the playback are checked.
                    ASSERT_TRUE (runMessagesUntil ([this] { return page->getStep() == 5; }, 120000));
                    finishWorkers();
                    // The streamed part is evaluated only when the check fails, so an empty note
                    // list does no harm for a valid report.
                    EXPECT_TRUE (page->report.valid) << page->report.notes.front();
                    EXPECT_EQ (page->takeRate, rate);
                    // The lead-in is 3 s counted at the rate of the takes: 144000 samples at 48
                    // kHz, 132300 at 44.1 kHz.
                    EXPECT_EQ (page->leadInSamples, (size_t) (3.0 * rate));
                    EXPECT_EQ (page->previewBefore.size(), page->leadInSamples + page->speechTake.size());
                    EXPECT_TRUE (engine->isPreviewPlaying());
                    EXPECT_EQ (engine->getPreviewSource(), PreviewSource::takeB);
                    EXPECT_FALSE (page->improvement.rows.empty());
                    break;
                case Do::reopenAt:
                    // The local rate changes along with the device, so later feeds are generated
                    // at the new rate and the extra block is converted with it.
                    rate = action.value;
                    openDevices (rate);
                    page->refresh();
                    break;
            }
            EXPECT_EQ (page->getStep(), action.stepAfter);
            EXPECT_EQ (engine->isCaptureArmed(), action.armedAfter);
        }

        // The name is wrapped in a std::string because comparing two char pointers would compare
        // addresses.
        if (std::string (scenario.name) == "cancel while reading")
        {
            EXPECT_TRUE (page->speechTake.empty()); // the partial take is gone
        }
        // The engine outlives the page. Some scenarios end with an armed capture and others with a
        // playing preview; both are cleared here so that the next scenario finds the engine idle.
        engine->stopPreview();
        engine->takeCapture();
        page.reset();
        finishWorkers();
    }
}

// No device is opened here, so the start has to be refused: one warning, no armed capture, and an
// introduction that ends right after the colon because there is no name to show.
TEST_F (CalibrationTest, StartingWithoutAMicrophoneWarnsAndStaysIdle)
{
    click (button ("Kalibrierung starten"));

    EXPECT_EQ (page->getStep(), 0);
    EXPECT_FALSE (engine->isCaptureArmed());
    // An assertion rather than an expectation, since the lines below index the first message.
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].kind, ui::MessageKind::warning);
    EXPECT_EQ (messages[0].title, "Kalibrierung");
    EXPECT_EQ (messages[0].text, de ("Bitte zuerst unter \"Mikrofon & Geräte\" ein Mikrofon auswählen."));
    EXPECT_TRUE (page->instructions.getText().endsWith ("Aktives Mikrofon: "));
}

// The capture has a single holder at a time. The test runs the calibration and the devices page
// against the same engine, first with one and then with the other holding it, and checks that the
// loser is refused with the holder's name and that its refused start leaves no trace.
TEST_F (CalibrationTest, WhoeverStartsTheCaptureHoldsItAloneInBothOrders)
{
    openDevices (48000.0);
    auto mic = feeder();
    ui::DevicesPage devices (*state);
    showAlone (devices, 1320);
    // Adds one block to the requested length, so that a take of exactly that many seconds is
    // surely full at the end.
    const auto room = [&] (double seconds, std::uint32_t seed)
    { return whiteNoise (-62.0, seconds + (double) kBlock / 48000.0, seed); };
    // Both pages are refreshed after every block, so each one gets its chance to grab a take that
    // belongs to the other.
    const auto refreshBoth = [&]
    {
        page->refresh();
        devices.refresh();
    };

    // The calibration first: waiting in step 2, the test take is refused with a message that names it, and the
    // speech take the calibration then collects is the whole 18 s it started.
    click (button ("Kalibrierung starten"));
    mic.play (room (5.0, 21), refreshBoth);
    ASSERT_EQ (page->getStep(), 2);
    click (devices.testButton);
    EXPECT_FALSE (devices.testRunning);
    EXPECT_TRUE (devices.testButton.isEnabled());
    // The text is built from the holder's name through the same function the page uses; the next
    // line pins the German wording, so that an empty or wrong name cannot pass.
    EXPECT_EQ (devices.testStatus.getText(), ui::captureBusyMessage (ui::calibrationCaptureHolder()));
    EXPECT_TRUE (devices.testStatus.getText().contains ("Auto-Kalibrierung"));
    mic.play (speechInRoom (18.0 + (double) kBlock / 48000.0, 48000.0), refreshBoth);
    EXPECT_EQ (page->getStep(), 3);
    // Exactly 864000 samples, although one block more was fed: the surplus does not end up in the
    // take.
    EXPECT_EQ (page->speechTake.size(), (size_t) (18.0 * 48000.0));
    EXPECT_FALSE (devices.testRunning);

    // A take that went elsewhere is never measured: the calibration says so and starts again from the beginning.
    engine->takeCapture();
    page->refresh();
    EXPECT_EQ (page->getStep(), 0);
    ASSERT_FALSE (messages.empty());
    EXPECT_EQ (messages.back().text, de ("Die Messung wurde unterbrochen. Bitte starte die Kalibrierung erneut."));

    // The test take first: the calibration is refused with a message naming it and stays idle; once the take is
    // finished, the calibration starts.
    messages.clear();
    click (devices.testButton);
    ASSERT_TRUE (devices.testRunning);
    click (button ("Kalibrierung starten"));
    EXPECT_EQ (page->getStep(), 0);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].kind, ui::MessageKind::warning);
    EXPECT_EQ (messages[0].text, ui::captureBusyMessage (ui::testTakeCaptureHolder()));
    EXPECT_TRUE (messages[0].text.contains ("Live-Testaufnahme"));
    // It says plainly what to do: wait for the five seconds, in both languages.
    EXPECT_TRUE (messages[0].text.contains ("Bitte warte, bis sie fertig ist")) << messages[0].text;
    // The language is global, so it is switched back before anything else can fail or look up a
    // German caption.
    ui::setLanguage ("en");
    const auto english = ui::tr (messages[0].text);
    ui::setLanguage ("de");
    EXPECT_TRUE (english.contains ("Please wait until it has finished")) << english;
    // The refused start must not have taken over the holder; otherwise the running test take would
    // lose its recording.
    EXPECT_EQ (engine->getCaptureHolder(), ui::testTakeCaptureHolder());

    // Five seconds fill the test take. The calibration page sees the same refreshes but stays at
    // step 0, because its refused start is not remembered.
    mic.play (room (5.0, 22), refreshBoth);
    EXPECT_FALSE (devices.testRunning) << "the test take finished with its own five seconds";
    EXPECT_EQ (page->getStep(), 0) << "the finished test take did not start the calibration";
    finishWorkers();
    EXPECT_TRUE (devices.bButton.isEnabled());

    // With the test take finished the capture is free again, and the same click that was refused
    // above now succeeds.
    click (button ("Kalibrierung starten"));
    EXPECT_EQ (page->getStep(), 1);
    EXPECT_EQ (engine->getCaptureHolder(), ui::calibrationCaptureHolder());
    engine->stopPreview();
}

TEST_F (CalibrationTest, TheIntroductionNamesTheMicrophoneThatIsOpenNow)
{
    // The umlaut-free name still contains brackets, and it has to appear in full in the
    // introduction, unlike in the preset name where the bracketed part is cut.
    const juce::String second = de ("Zweites Mikrofon (USB)");
    auto& added = addDevice (*types.front().script, second, true);
    added.rates.add (48000.0);
    added.defaultRate = 48000.0;
    added.bufferSizes.add (kBlock);

    EXPECT_TRUE (page->instructions.getText().endsWith ("Aktives Mikrofon: ")) << "built before any microphone";
    // Going back to the first microphone shows that the text follows the device that is open and
    // does not merely keep the last new name.
    for (const auto& microphone : { kMic, second, kMic })
    {
        SCOPED_TRACE (microphone);
        engine->setAudioSettings (48000.0, kBlock);
        state->setInputDevice (microphone);
        // The tick opens the chosen device and the dispatched messages carry the change to the
        // page. The text is checked once before and once after refresh(), so neither path may
        // leave an old name behind.
        engine->timerCallback();
        dispatchPendingMessages();
        ASSERT_TRUE (engine->getStatus().inputOpen);
        EXPECT_TRUE (page->instructions.getText().endsWith ("Aktives Mikrofon: " + microphone)) << page->instructions.getText();
        page->refresh();
        EXPECT_TRUE (page->instructions.getText().endsWith ("Aktives Mikrofon: " + microphone));
    }
}

// Deletes the page while a worker is busy on its behalf, once for the analysis and once for the
// render. The check is that delivering the late result touches nothing that is gone.
TEST_F (CalibrationTest, ResultsOfADeletedPageAreDropped)
{
    struct Case
    {
        const char* name;
        int stepBeforeDeletion;
    };
    const Case cases[] = { { "during the analysis", 4 }, { "during the render of take B", 5 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        page = std::make_unique<CalibrationPage> (*state);
        // Takes of full length (5 s, 18 s and 5 s) give the worker enough to do that it is still
        // busy when the page is deleted.
        page->silenceTake = whiteNoise (-60.0, 5.0, 1);
        page->speechTake = mix (sine (200.0, 0.2, 18.0), whiteNoise (-60.0, 18.0, 2));
        page->loudTake = mix (sine (200.0, 0.6, 5.0), whiteNoise (-60.0, 5.0, 3));
        page->takeRate = 48000.0;
        // Entering step 4 starts the analysis on the takes set above, without a microphone.
        if (c.stepBeforeDeletion == 4)
            page->setStep (4);
        else
        {
            page->report.valid = true;
            page->report.params = makeDefaultParams();
            page->showResult();
        }
        ASSERT_EQ (page->getStep(), c.stepBeforeDeletion);
        // Guards the test itself: with no worker running, the deletion below would prove nothing.
        ASSERT_GT (NewestJob::running().load(), 0);

        page.reset(); // the worker still runs; its result must reach nothing
        finishWorkers();
    }
}

//==============================================================================
// The result

TEST_F (CalibrationTest, ApplyingRunsTheTunedProposalWithTheUsersMacros)
{
    // Macros that differ from the proposal's, so that an apply that overwrote the user's settings
    // would be noticed.
    ToneMacros macros;
    macros.warmth = 80.0f;
    macros.output = 30.0f;
    state->setMacros (macros);

    // The demo ends in step 5 before the call returns, so the report can be read without waiting,
    // while the preview is not playing yet.
    page->runDemoCalibration();
    ASSERT_TRUE (page->report.valid);
    EXPECT_EQ (page->getStep(), 5);
    EXPECT_FALSE (engine->isPreviewPlaying());

    // Two clicks must add up: the second tweak works on the already tuned parameters, which is why
    // the expectation applies the same tweak twice to the report's proposal.
    click (button (de ("Wärmer machen")));
    click (button (de ("Wärmer machen")));
    finishWorkers();
    auto expected = page->report.params;
    applyQuickTweak (expected, 1);
    applyQuickTweak (expected, 1);
    EXPECT_EQ (paramsText (page->tunedParams), paramsText (expected));

    // Applying twice must give the same settings as applying once; only the confirmation in the
    // text is added again.
    click (button (de ("Übernehmen")));
    click (button (de ("Übernehmen")));

    auto applied = state->getParams();
    EXPECT_EQ (applied.macros.warmth, 80.0f);
    EXPECT_EQ (applied.macros.output, 30.0f);
    // The user's macros were checked above. They are replaced by the proposal's here so that the
    // text comparison covers all the other parameters.
    applied.macros = expected.macros;
    EXPECT_EQ (paramsText (applied), paramsText (expected));
    // The stored parameters stay free of the macros' effect, which is added only in the effective
    // set. Were it baked in while applying, a macro would count twice.
    EXPECT_EQ (paramsText (state->getEffectiveParams()), paramsText (applyMacros (expected, macros)));
    EXPECT_EQ (state->getPresetName(), "Kalibriert");
    EXPECT_EQ (state->getNoiseProfile(), page->report.noiseProfile);
    const auto confirmation = de ("\n\nÜbernommen – die optimierten Einstellungen sind jetzt aktiv.");
    EXPECT_TRUE (page->resultText.getText().endsWith (confirmation + confirmation));

    // A new result starts again from the report's proposal.
    page->runDemoCalibration();
    EXPECT_EQ (paramsText (page->tunedParams), paramsText (page->report.params));
}

// The preset is named after the input device up to its bracket: "USB Mikrofon (Realtek Audio)"
// gives "Kalibriert - USB Mikrofon", and an empty device name falls back to "Mikrofon". The third
// case makes the write fail.
TEST_F (CalibrationTest, SavingNamesTheProfileAfterTheMicrophoneAndReportsFailures)
{
    struct Case
    {
        const char* inputDevice;
        bool fullDisk;
        // Null marks the case in which saving fails and no preset name is expected.
        const char* presetName;
        ui::MessageKind kind;
        const char* title;
    };
    const Case cases[] = {
        { "USB Mikrofon (Realtek Audio)", false, "Kalibriert - USB Mikrofon", ui::MessageKind::information, "Profil gespeichert" },
        { "", false, "Kalibriert - Mikrofon", ui::MessageKind::information, "Profil gespeichert" },
        { "Headset", true, nullptr, ui::MessageKind::warning, "Profil speichern" },
    };

    page->runDemoCalibration();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.inputDevice);
        // Written straight into the settings, since this test opens no device and only the stored
        // name matters.
        state->getSettings().setValue ("inputDevice", c.inputDevice);
        messages.clear();
        {
            // The limit of 0 bytes holds only inside these braces, around the click. Once it is
            // lifted, later writes in the test work again.
            std::unique_ptr<ScopedFileSizeLimit> fullDisk;
            if (c.fullDisk)
                fullDisk = std::make_unique<ScopedFileSizeLimit> (0);
            click (button ("Profil speichern"));
        }
        ASSERT_EQ (messages.size(), 1u);
        EXPECT_EQ (messages[0].kind, c.kind);
        EXPECT_EQ (messages[0].title, c.title);
        if (c.presetName != nullptr)
        {
            EXPECT_EQ (state->getPresetName(), c.presetName);
            EXPECT_EQ (messages[0].text, de ("Das Profil wurde als Preset gespeichert und ist für dieses Mikrofon aktiv."));
        }
        else
        {
            EXPECT_TRUE (messages[0].text.isNotEmpty());
            // The case before left "Kalibriert - Mikrofon" as the name, so this also shows that
            // saving applies the calibration first and that the failure comes afterwards.
            EXPECT_EQ (state->getPresetName(), "Kalibriert"); // the calibration itself stays applied
        }
    }
}

TEST_F (CalibrationTest, ResultRowsFollowTheirThresholds)
{
    struct Case
    {
        const char* name;
        float backgroundAfterDb; // level of B's lead-in below its voice; <= -100 for digital silence
        float snrAfter;
        float deviationBefore, deviationAfter;
        float variationBefore, variationAfter;
        juce::String backgroundText, noiseText;
        // The bar before its lower limit: (level + 90) / 80, so -40 dB gives 50 / 80 and -89.5 dB
        // gives 0.5 / 80, which the check below raises to 0.03.
        float backgroundBar;
        bool deviationRow, variationRow;
    };
    // The limit text "< −60 dB" uses the typographic minus and so needs de(), while the ordinary
    // numbers use the ASCII hyphen and a decimal comma.
    const Case cases[] = {
        { "silent lead-in", -200.0f, 30.0f, 5.3f, 5.0f, 8.5f, 8.0f, "stumm", "-30,0 dB", 0.03f, false, false },
        { "just below -90", -90.5f, 59.5f, 5.31f, 5.0f, 8.51f, 8.0f, "stumm", de ("< −60 dB"), 0.03f, true, true },
        { "just above -90", -89.5f, 59.4f, 2.0f, 2.0f, 3.0f, 1.0f, "-89,5 dB", "-59,4 dB", 0.5f / 80.0f, false, true },
        { "ordinary", -40.0f, 20.0f, 6.0f, 1.5f, 4.0f, 3.6f, "-40,0 dB", "-20,0 dB", 50.0f / 80.0f, true, false },
    };

    const double rate = 48000.0;
    const size_t leadIn = 48000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CalibrationReport report;
        report.snrDb = 12.0f;
        report.speechToNoiseAfterDb = c.snrAfter;
        report.distanceBeforeDb = c.deviationBefore;
        report.distanceAfterDb = c.deviationAfter;
        report.variationBeforeDb = c.variationBefore;
        report.variationAfterDb = c.variationAfter;

        Signal takeA (leadIn, 0.001f); // -60 dB of room, then voice at -20 dB: -40 dB before
        takeA.resize (leadIn + 48000, 0.1f);
        // The level is relative to the voice at 0.1, so -40 dB gives 0.1 * 0.01 = 0.001. Levels of
        // -100 and below become true zeros, which tests the path where no finite level exists.
        const float noise = c.backgroundAfterDb <= -100.0f ? 0.0f : 0.1f * std::pow (10.0f, c.backgroundAfterDb / 20.0f);
        Signal takeB (leadIn, noise);
        takeB.resize (leadIn + 48000, 0.1f);

        const auto rows = CalibrationPage::comparisonRows (report, takeA, takeB, leadIn, rate);
        // Two rows are fixed and two are optional. This has to be an assertion, because the lines
        // below index into the list.
        ASSERT_EQ (rows.size(), 2u + (c.deviationRow ? 1u : 0u) + (c.variationRow ? 1u : 0u));
        EXPECT_EQ (rows[0].label, "Hintergrund in Sprechpausen");
        EXPECT_EQ (rows[0].beforeText, "-40,0 dB");
        EXPECT_EQ (rows[0].afterText, c.backgroundText);
        EXPECT_NEAR (rows[0].before, 50.0f / 80.0f, 1e-4f);
        EXPECT_NEAR (rows[0].after, juce::jmax (0.03f, c.backgroundBar), 1e-3f);
        // The report's ratio of 12 dB is shown as noise below the voice, hence with a minus sign.
        // Its bar is (60 - 12) / 50 = 48 / 50.
        EXPECT_EQ (rows[1].beforeText, "-12,0 dB");
        EXPECT_EQ (rows[1].afterText, c.noiseText);
        EXPECT_NEAR (rows[1].before, 48.0f / 50.0f, 1e-4f);
        if (c.deviationRow)
        {
            EXPECT_EQ (rows[2].label, "Abweichung vom Studio-Klang");
        }
        // The variation row comes last whether or not the deviation row precedes it, so it is
        // found with back() and not by a fixed index.
        if (c.variationRow)
        {
            EXPECT_EQ (rows.back().label, de ("Lautstärke-Schwankung"));
        }
    }
}

TEST_F (CalibrationTest, ThePauseRowAndTheNotesTellWhatTheProposalDoesToTheRoomBetweenRealWords)
{
    // German speech over white room noise, far from and close to the voice; the proposal rendered over the room and
    // the speech as the result's preview renders it. What the row says of the pauses must be what the rendered
    // take does in the real pauses between the sentences, and a note must not promise otherwise.
    const double rate = 48000.0;
    const auto sentence = germanSpeech (defaultSentence(), rate, 0.4);
    ASSERT_FALSE (sentence.empty());
    Signal speech;
    for (int i = 0; i < 2; ++i)
        speech.insert (speech.end(), sentence.begin(), sentence.end());

    // The pauses between the clean sentences (0.3 s or more): their last 0.09 s, where the holds are over and the
    // next word's lookahead has not begun.
    std::vector<std::pair<long, long>> pauses;
    // 480 samples are 10 ms at 48 kHz, the grid on which pauses are searched.
    constexpr long kFrame = 480;
    // Negative while inside speech, otherwise the sample at which the current silence began.
    long silentSince = -1;
    for (long f = 0; (f + 1) * kFrame <= (long) speech.size(); ++f)
    {
        const bool silent = rmsDb (speech, f * kFrame, (f + 1) * kFrame) < -90.0;
        if (silent && silentSince < 0)
            silentSince = f * kFrame;
        if (! silent && silentSince >= 0)
        {
            // A silence is closed only by the next sounding frame, so one that runs to the end of
            // the signal is not counted. If speech resumes at sample 96000, the window is 90240 to
            // 94560: from 0.12 s to 0.03 s before the word. As a pause lasts at least 0.3 s, the
            // window lies wholly inside it.
            if (f * kFrame - silentSince >= (long) (0.3 * rate))
                pauses.emplace_back (f * kFrame - (long) (0.12 * rate), f * kFrame - (long) (0.03 * rate));
            silentSince = -1;
        }
    }
    // Without pauses the loop further down would measure nothing and leave its starting level of
    // -200 dB, which would count as silence.
    ASSERT_GE (pauses.size(), 2u);

    struct Case
    {
        const char* name;
        double roomDb;
        bool closeVoice; // the proposal leaves hard voice activation off
    };
    const Case cases[] = { { "quiet room", -62.0, false }, { "room close to the voice", -38.0, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One continuous noise is made and then divided: the first 5 s are the silence take and
        // the part after them lies under the speech. Both thus have the same level without sharing
        // samples.
        const auto room = whiteNoise (c.roomDb, 6.0 + (double) speech.size() / rate, 7, rate);
        const Signal silence (room.begin(), room.begin() + (long) (5.0 * rate));
        Signal take = speech;
        for (size_t i = 0; i < take.size(); ++i)
            take[i] += room[(size_t) (5.0 * rate) + i];
        Signal loud = take;
        // Doubling raises the take by about 6 dB, noise included, and stands in for the louder
        // reading.
        for (auto& v : loud)
            v *= 2.0f;

        const auto report = analyseCalibration (silence, take, loud, rate, makeDefaultParams());
        ASSERT_TRUE (report.valid);
        // Mode 0 means hard voice activation is off, which is expected only where the room is
        // close to the voice.
        EXPECT_EQ (report.params.gate.mode == 0, c.closeVoice);

        const size_t leadIn = (size_t) (3.0 * rate);
        // The same layout as the page's own preview: the last 3 s of the silence take, then the
        // speech take.
        Signal before (silence.end() - (long) leadIn, silence.end());
        before.insert (before.end(), take.begin(), take.end());
        const auto rendered = CalibrationPage::renderPreview (report.params, before, leadIn, rate, report);
        const auto& after = rendered.takeB;
        ASSERT_EQ (after.size(), before.size());

        // The real pauses of the rendered take: silent when they round to nothing on a 16-bit cable.
        double loudestPauseDb = -200.0;
        // The pauses were found in the clean speech, so their positions are shifted by the lead-in
        // to hit the same places in the rendered take.
        for (const auto& [start, end] : pauses)
            loudestPauseDb = std::max (loudestPauseDb, rmsDb (after, (long) leadIn + start, (long) leadIn + end));

        const auto& row = rendered.rows.at (0);
        const bool rowSaysMuted = row.afterText == "stumm";
        // Ties the wording to the audio: the row may say mute exactly when the loudest of the real
        // pauses is below -96 dBFS.
        EXPECT_EQ (rowSaysMuted, loudestPauseDb < -96.0) << row.afterText << " against pauses at " << loudestPauseDb << " dBFS";

        juce::String notes;
        for (const auto& line : report.notes)
            notes << line << "\n";
        // With hard activation off, the notes must promise either muting or gentle lowering,
        // whichever the row shows, and never both. In the quiet room lowering must not be
        // mentioned at all.
        if (c.closeVoice)
        {
            EXPECT_EQ (notes.contains ("stumm"), rowSaysMuted) << notes;
            EXPECT_EQ (notes.contains ("sanft abgesenkt"), ! rowSaysMuted) << notes;
        }
        else
        {
            EXPECT_FALSE (notes.contains ("abgesenkt")) << notes;
        }
    }
}

// The lead-in is the end of the silence take, at most 3 s: of 5 s it keeps the last 144000
// samples, of 1 s all 48000, and of nothing it keeps nothing, without failing.
TEST_F (CalibrationTest, TheTakeOfThePreviewFollowsItsTakes)
{
    struct Case
    {
        const char* name;
        double silenceSeconds, speechSeconds;
        size_t leadIn;
    };
    const Case cases[] = {
        { "long silence: the last 3 s", 5.0, 2.0, 144000 },
        { "silence shorter than 3 s: all of it", 1.0, 2.0, 48000 },
        { "no takes at all", 0.0, 0.0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        showSmallResult (c.silenceSeconds, c.speechSeconds);
        finishWorkers();
        EXPECT_EQ (page->leadInSamples, c.leadIn);
        EXPECT_EQ (page->previewBefore.size(), c.leadIn + page->speechTake.size());
        if (c.leadIn > 0)
        {
            // The first preview sample shows that the end of the silence is used and not its
            // start: for 5 s it is sample 240000 - 144000 = 96000.
            EXPECT_EQ (page->previewBefore.front(), page->silenceTake[page->silenceTake.size() - c.leadIn]);
        }
        // Take A gets a gain of its own only if there is a voice to derive it from; without speech
        // it stays at exactly 1.
        if (c.speechSeconds == 0.0)
            EXPECT_EQ (page->previewGainA, 1.0f);
        else
            EXPECT_NE (page->previewGainA, 1.0f);
    }
}

TEST_F (CalibrationTest, BeforeAndAfterPlayInStepThroughTheDefaultChain)
{
    page->silenceTake = whiteNoise (-60.0, 4.0, 3);
    // Speech instead of the usual 300 Hz sine: a sine at 48 kHz repeats every 160 samples, so a
    // delay between the takes could not be told apart from one longer by whole periods.
    page->speechTake = speechInRoom (4.0, 48000.0);
    page->takeRate = 48000.0;
    page->report = {};
    page->report.valid = true;
    page->report.params = makeDefaultParams();
    page->showResult();
    finishWorkers();

    // A and B from the same place of the voice, as "A/B im Wechsel" switches between them.
    const auto heard = [this] (PreviewSource source)
    {
        engine->setPreviewSource (source);
        // The preview is 3 s of lead-in plus 4 s of speech, so 0.5 is at 3.5 s, half a second into
        // the voice. The 100 blocks of 480 samples then cover one second. Seeking again for each
        // source gives both the same starting place.
        engine->seekPreview (0.5);
        Signal out;
        std::vector<float> block (480);
        float* channels[] = { block.data() };
        for (int i = 0; i < 100; ++i)
        {
            engine->renderPreviewBlock (channels, 1, (int) block.size());
            out.insert (out.end(), block.begin(), block.end());
        }
        return out;
    };
    const auto before = heard (PreviewSource::takeA);
    const auto after = heard (PreviewSource::takeB);
    // Two silent excerpts would also seem aligned, so the level is checked before the lag is
    // trusted.
    EXPECT_GT (rmsDb (before), -45.0) << "voice, not silence";
    EXPECT_LE (std::abs (voiceLag (before, after, 2000)), 1);
}

// A tone click renders B anew while the old one is looping. Playback has to go on with the new
// take from about the same place instead of jumping back to the start; the tolerance of 0.02 is
// 0.18 s of this 9 s preview.
TEST_F (CalibrationTest, AToneClickWhileBLoopsContinuesNearTheSamePlace)
{
    showSmallResult (4.0, 6.0);
    finishWorkers();
    ASSERT_TRUE (engine->isPreviewPlaying());
    engine->seekPreview (0.5);

    click (button ("Klarer machen"));
    finishWorkers();

    EXPECT_TRUE (engine->isPreviewPlaying());
    EXPECT_NEAR (engine->getPreviewProgress(), 0.5, 0.02);
    EXPECT_EQ (engine->getPreviewSource(), PreviewSource::takeB);

    // Only the newest of several quick clicks is used.
    const int before = page->renderJob.newestNumber();
    click (button ("Mehr Bass"));
    click (button (de ("Natürlich lassen")));
    EXPECT_EQ (page->renderJob.newestNumber(), before + 2);
    finishWorkers();
    EXPECT_TRUE (engine->isPreviewPlaying());
}

TEST_F (CalibrationTest, AlternationSwitchesEveryThreeSecondsOnThePagesClock)
{
    double now = 1000.0;
    // The page reads the time through this function, so the test can move it by changing the local
    // variable instead of sleeping.
    page->clock = [&now] { return now; };
    showSmallResult();
    finishWorkers();
    // B plays by itself after a result, so it is stopped first to show that the alternation starts
    // playback on its own and begins with A.
    click (button ("Stopp"));
    ASSERT_FALSE (engine->isPreviewPlaying());

    click (button ("A/B im Wechsel"));

    struct Tick
    {
        double advanceMs;
        PreviewSource source;
    };
    // Summed up, the ticks are at 0, 2999, 3000, 5999 and 6000 ms after the click: each switch
    // comes exactly at a full 3 s and not a millisecond earlier.
    const Tick ticks[] = { { 0.0, PreviewSource::takeA }, { 2999.0, PreviewSource::takeA }, { 1.0, PreviewSource::takeB },
                           { 2999.0, PreviewSource::takeB }, { 1.0, PreviewSource::takeA } };
    for (const auto& tick : ticks)
    {
        now += tick.advanceMs;
        page->refresh();
        EXPECT_EQ (engine->getPreviewSource(), tick.source) << now;
        EXPECT_TRUE (engine->isPreviewPlaying());
        EXPECT_TRUE (page->alternateButton.getToggleState());
        EXPECT_EQ (page->aButton.getToggleState(), tick.source == PreviewSource::takeA);
        EXPECT_EQ (page->bButton.getToggleState(), tick.source == PreviewSource::takeB);
    }

    // Choosing a take by hand ends the alternation, so B is still selected 5 s later, when a
    // switch would have been due.
    click (button ("B: Nachher"));
    now += 5000.0;
    page->refresh();
    EXPECT_EQ (engine->getPreviewSource(), PreviewSource::takeB);
    EXPECT_FALSE (page->alternateButton.getToggleState());
}

// An invalid report has nothing to play, save or tune, so those controls are hidden and no render
// is started; the worker count is zero right after showResult().
TEST_F (CalibrationTest, AnInvalidReportShowsOnlyItsNotesAndTheRestart)
{
    page->silenceTake = whiteNoise (-60.0, 1.0, 1);
    page->report.valid = false;
    page->report.notes = { "Die Aufnahme war zu kurz. Bitte die Kalibrierung erneut starten." };
    page->showResult();

    EXPECT_EQ (page->title.getText(), de ("Kalibrierung nicht möglich"));
    EXPECT_EQ (page->resultText.getText(), de ("•  Die Aufnahme war zu kurz. Bitte die Kalibrierung erneut starten.\n"));
    EXPECT_TRUE (button ("Neu kalibrieren").isVisible());
    for (const char* hidden : { "A: Vorher", "B: Nachher", "Stopp", "Profil speichern", "Mehr Bass" })
        EXPECT_FALSE (button (de (hidden)).isVisible()) << hidden;
    EXPECT_FALSE (page->improvement.isVisible());
    EXPECT_EQ (NewestJob::running().load(), 0);
}

// Applying lengthens the result text. The space for it has to be reserved beforehand, or the
// buttons would move under the user's pointer; this is checked at both ends of the width range.
TEST_F (CalibrationTest, ResultButtonsKeepTheirPlaceWhenApplyingAndAFailedResultStartsItsRowAtTheLeft)
{
    const char* const watched[] = { "Übernehmen", "Profil speichern", "Feinabstimmung öffnen", "Neu kalibrieren",
                                    "Natürlich lassen", "Wärmer machen", "Mehr Bass" };

    // the widest and the narrowest window
    for (const int width : { 1320, ui::MainComponent::kMinimumWidth - 237 - ui::Page::kScrollBarThickness })
    {
        SCOPED_TRACE (width);
        showAlone (*page, width);
        showSmallResult();

        std::vector<juce::Rectangle<int>> before;
        for (const auto* text : watched)
            before.push_back (button (de (text)).getBounds());

        // Calls the handler directly and compares the bounds straight afterwards, so only a shift
        // caused by applying itself can show up.
        button (de ("Übernehmen")).onClick();
        ASSERT_TRUE (page->resultText.getText().endsWith (CalibrationPage::appliedNote()));

        // The next click lands where the user aimed, and the longer text still fits above the buttons.
        for (size_t i = 0; i < std::size (watched); ++i)
            EXPECT_EQ (button (de (watched[i])).getBounds(), before[i]) << watched[i];
        EXPECT_LE (page->resultText.getBottom(), button (de ("Natürlich lassen")).getY());

        // Every action button of the row lies inside the page.
        for (const auto* text : { "Übernehmen", "Profil speichern", "Feinabstimmung öffnen", "Neu kalibrieren" })
            EXPECT_LE (button (de (text)).getRight(), page->content.getWidth() - page->resultText.getX()) << text;
    }

    // A failed result shows the restart alone: at the start of its row, under the notes.
    page->report = {};
    page->report.valid = false;
    page->report.notes = { "Die Aufnahme war zu kurz. Bitte die Kalibrierung erneut starten." };
    // Shown on the page that just displayed a full result, so positions left over from that layout
    // would be noticed.
    page->showResult();
    EXPECT_EQ (button ("Neu kalibrieren").getX(), page->resultText.getX());
    EXPECT_GT (button ("Neu kalibrieren").getY(), page->resultText.getBottom());
}

//==============================================================================
// The demo takes

TEST_F (CalibrationTest, TheDemoTakesAreReproducibleSignals)
{
    page->resetDemoSeed();
    const auto silence = page->makeDemoNoise (5.0);
    const auto speech = page->makeDemoVoice (18.0, 0.05f);
    const auto loud = page->makeDemoVoice (5.0, 0.15f);
    EXPECT_EQ (silence.size(), 240000u);
    EXPECT_EQ (speech.size(), 864000u);
    EXPECT_EQ (loud.size(), 240000u);

    page->resetDemoSeed();
    EXPECT_EQ (page->makeDemoNoise (5.0), silence);
    EXPECT_EQ (page->makeDemoVoice (18.0, 0.05f), speech);

    // Hum of 0.003 at 50 Hz and noise within ±0.004 around it.
    EXPECT_NEAR (toneAmplitude (silence, 50.0), 0.003, 0.0002);
    for (size_t i = 0; i < silence.size(); ++i)
    {
        // Rebuilds the hum with its phase starting at zero on sample 0, so that what remains is
        // the noise alone. The added 1e-6 allows for float rounding at the limit.
        const float hum = (float) std::sin ((double) i * 2.0 * 3.141592653589793 * 50.0 / 48000.0) * 0.003f;
        ASSERT_LE (std::abs (silence[i] - hum), 0.004f + 1e-6f) << i;
    }

    // The voice sounds only in the syllable halves (3.3 Hz, positive half-waves; the shelf rings out briefly).
    struct Window
    {
        double from, to;
        bool voiced;
    };
    // One syllable period is 1 / 3.3 = 0.303 s: voiced up to 0.152 s, then quiet until 0.303 s.
    // The second pair tests the fourth period, where the voice starts at 3 / 3.3 = 0.909 s and
    // stops at 3.5 / 3.3 = 1.061 s. The small offsets keep the windows away from the edges.
    const Window windows[] = { { 0.02, 0.13, true }, { 0.17, 0.29, false }, { 3.0 / 3.3 + 0.02, 3.5 / 3.3 - 0.02, true },
                               { 3.5 / 3.3 + 0.02, 4.0 / 3.3 - 0.01, false } };
    for (const auto& w : windows)
    {
        const double level = rmsDb (loud, (std::int64_t) (w.from * 48000.0), (std::int64_t) (w.to * 48000.0));
        if (w.voiced)
            EXPECT_GT (level, -30.0) << w.from;
        else
            EXPECT_LT (level, -45.0) << w.from;
    }
}

} // namespace vlp::test

namespace vlp::test
{

//==============================================================================
// As drawn

TEST_F (CalibrationTest, TheResultShowsItsViewsSideBySideFrom916PxAndStackedBelow)
{
    page->runDemoCalibration();

    struct Case
    {
        int contentWidth;
        bool sideBySide;
    };
    // 916 and 915 are the two sides of the switch between the layouts, the outer values lie
    // clearly within each.
    const Case cases[] = { { 1320, true }, { 916, true }, { 915, false }, { 900, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.contentWidth);
        // The same result is laid out again at each width, including from side by side to stacked,
        // so nothing may remain from the wider arrangement.
        showAlone (*page, c.contentWidth);
        const auto rows = page->improvement.getBounds();
        const auto tone = page->toneBalance.getBounds();
        EXPECT_GE (rows.getHeight(), 220);
        EXPECT_EQ (rows.getHeight(), tone.getHeight());
        if (c.sideBySide)
        {
            EXPECT_EQ (rows.getY(), tone.getY());
            EXPECT_LT (rows.getRight(), tone.getX());
        }
        else
        {
            EXPECT_EQ (rows.getX(), tone.getX());
            EXPECT_GT (tone.getY(), rows.getBottom());
        }

        // Nothing overlaps and everything lies within the margins and the page's height.
        const juce::Component* order[] = { &page->aButton, &page->improvement, &page->resultText,
                                           page->toneButtons.front().get(), &page->applyButton };
        // Each entry may touch the one above it but not overlap it, which is why equality is
        // allowed.
        for (size_t i = 1; i < std::size (order); ++i)
            EXPECT_GE (order[i]->getY(), order[i - 1]->getBottom()) << i;
        for (auto& button : page->toneButtons)
            EXPECT_LE (button->getRight(), c.contentWidth - 28);
        // The returned height is what the page can scroll to, so it has to reach past the last row
        // of buttons.
        EXPECT_EQ (page->layoutContent (c.contentWidth), page->applyButton.getY() + 100);

        const auto image = page->content.createComponentSnapshot (page->content.getLocalBounds());
        // The inset leaves the card's edge out of the count, so only drawing inside it can reach
        // the 200 pixels.
        const auto card = page->improvement.getBounds().reduced (4);
        EXPECT_GT (ui::test::countPixelsNot (image, card, ui::Theme::card), 200) << "the bars are drawn";
        // Probes the button close to its top edge, where the fill can be read without hitting the
        // letters of the caption.
        EXPECT_TRUE (ui::test::colourIs (image.getPixelAt (page->applyButton.getBounds().getCentreX(),
                                                           page->applyButton.getY() + 6),
                                         ui::Theme::accent));
    }
}

// A page that has not measured yet ends 40 px below the top of its start button, so no empty space
// is reserved for the hidden result. The instructions and the level meter share a row without
// overlapping.
TEST_F (CalibrationTest, OutsideTheResultTheContentEndsBelowTheStartRow)
{
    showAlone (*page, 1320);
    EXPECT_EQ (page->layoutContent (1320), page->startButton.getY() + 40);
    EXPECT_TRUE (page->levelMeter.isVisible());
    EXPECT_FALSE (page->readAloudText.isVisible());
    EXPECT_LE (page->levelMeter.getRight(), 1320 - 28);
    EXPECT_LE (page->instructions.getRight(), page->levelMeter.getX());
}

} // namespace vlp::test
