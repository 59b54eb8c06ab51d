/*
 * Checks the helpers the page tests rely on, then the pages the main component builds. A small
 * asking component stands in for a page: its requests land in the fixture's recorder, and the test
 * runs their callbacks by hand, before and after the component is deleted. The feeder test opens
 * the devices first, since the signal has to be made for the rate the microphone runs at. The
 * finder and click test uses only components of its own.
 */
#include "PageHarness.h"

#include "ui/MainComponent.h"

namespace vlp::test
{
namespace
{
    /** A component that asks the user something and keeps the answer, reaching itself through a weak reference as
        every page must. */
    struct AskingComponent : juce::Component
    {
        void ask()
        {
            ui::askQuestion ("Preset", juce::String::fromUTF8 ("Wirklich löschen?"), juce::String::fromUTF8 ("Löschen"), "Abbrechen",
                             [safe = juce::Component::SafePointer<AskingComponent> (this)] (const ui::DialogAnswer& answer)
                             {
                                 // The pointer turns null when the component is deleted, so a late
                                 // answer is dropped. While it lives, each run of the callback
                                 // adds one entry.
                                 if (safe != nullptr)
                                     safe->answers.push_back (answer.choice);
                             });
        }

        void choose()
        {
            ui::chooseFile (chooser, ui::DialogRequest::Kind::openFile, "Preset importieren", {}, "*.vlpreset",
                            [safe = juce::Component::SafePointer<AskingComponent> (this)] (const ui::DialogAnswer& answer)
                            {
                                if (safe != nullptr)
                                    safe->chosen = answer.file;
                            });
        }

        std::vector<int> answers;
        juce::File chosen;
        // A member, because the chooser has to outlive the call to choose().
        std::unique_ptr<juce::FileChooser> chooser;
    };
} // namespace

TEST_F (PageFixture, TheFinderTellsChildrenByClassAndTextAndAClickRunsAtOnce)
{
    // Parents don't own their children here. Declared first, root and group are destroyed last,
    // after the children have detached themselves.
    juce::Component root, group;
    juce::TextButton save ("Speichern"), saveInGroup ("Speichern"), load ("Laden");
    juce::ToggleButton mute ("Stumm");
    juce::Label caption ({}, "Speichern");
    root.addAndMakeVisible (save);
    root.addAndMakeVisible (group);
    group.addAndMakeVisible (saveInGroup);
    group.addAndMakeVisible (mute);
    group.addAndMakeVisible (caption);
    root.addAndMakeVisible (load);

    EXPECT_EQ (findChildren<juce::TextButton> (root, "Speichern"), (std::vector<juce::TextButton*> { &save, &saveInGroup }));
    EXPECT_EQ (findChildren<juce::Button> (root, "Speichern").size(), 2u); // the label is no button
    EXPECT_EQ (findChildren<juce::Label> (root, "Speichern"), (std::vector<juce::Label*> { &caption }));
    // Without a text the class alone decides: save, saveInGroup, mute and load count, as a toggle
    // button is a button too.
    EXPECT_EQ (findChildren<juce::Button> (root).size(), 4u);
    EXPECT_EQ (findChild<juce::TextButton> (root, "Laden"), &load);
    EXPECT_EQ (findChild<juce::ToggleButton> (group, "Stumm"), &mute);

    int clicks = 0;
    bool stateSeenInClick = false;
    mute.onClick = [&]
    {
        ++clicks;
        stateSeenInClick = mute.getToggleState();
    };
    click (mute);
    EXPECT_EQ (clicks, 1);                 // no message loop needed
    EXPECT_TRUE (stateSeenInClick);        // the toggle changed before the handler ran
    mute.setEnabled (false);
    click (mute);
    EXPECT_EQ (clicks, 1);                 // a disabled button ignores the click
    // Still true: the ignored click did not flip the state back either.
    EXPECT_TRUE (mute.getToggleState());
}

TEST_F (PageFixture, DialogsReachTheTestWithTheirCallbacksAndAnAnswerAfterTheAskerIsGoneDoesNothing)
{
    auto asking = std::make_unique<AskingComponent>();
    asking->ask();
    ASSERT_EQ (dialogs.requests.size(), 1u);
    // Points into the recorder's vector, so it is good only until the next request is added, which
    // may move the elements.
    auto* question = dialogs.last (ui::DialogRequest::Kind::question);
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->title, "Preset");
    EXPECT_EQ (question->buttons.joinIntoString ("|"), juce::String::fromUTF8 ("Löschen|Abbrechen"));

    DialogRecorder::answer (*question, 1);
    EXPECT_EQ (asking->answers, std::vector<int> { 1 });

    // One chooser at a time: the second replaces the first.
    asking->choose();
    auto* first = asking->chooser.get();
    asking->choose();
    EXPECT_NE (asking->chooser.get(), first);
    // Answering removes nothing: one question and two choosers make three.
    ASSERT_EQ (dialogs.requests.size(), 3u);
    EXPECT_EQ (dialogs.requests[2].patterns, "*.vlpreset");

    const auto file = folders.roaming.getChildFile ("mein.vlpreset");
    DialogRecorder::answer (dialogs.requests[2], 1, {}, file);
    EXPECT_EQ (asking->chosen, file);

    // The asker goes first (the window closed); the late answers reach nothing and harm nothing.
    asking->ask();
    asking.reset();
    // Runs all four callbacks, including those already answered, since an answer leaves the
    // callback in place.
    dialogs.cancelAll();
    DialogRecorder::answer (*dialogs.last (ui::DialogRequest::Kind::question), 1);
}

TEST_F (PageFixture, TheFeederPlaysIntoTheMicrophoneAtBothRatesWithTheWatchdogRunning)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        openDevices (rate);
        // A new feeder per rate starts its watchdog count at zero. At 48000 Hz the watchdog runs
        // after 100 blocks of 480; at 44100 Hz after 92 (44160 samples), carrying 60 over.
        auto mic = feeder();
        ASSERT_EQ (mic.rate(), rate);

        const auto speech = germanSpeech (defaultSentence(), rate, 0.5);
        int refreshes = 0;
        const int blocks = mic.play (speech, [&] { ++refreshes; });
        // The division rounds down as the feeder does: 1000 samples would give 2 blocks and drop
        // 40.
        EXPECT_EQ (blocks, (int) (speech.size() / (size_t) kBlock));
        EXPECT_EQ (refreshes, blocks);
        // Reading by exchange also resets the peak, so the second rate can't pass on the first
        // one's level.
        EXPECT_GT (engine->getMeters().inputPeak.exchange (0.0f), 0.2f);

        // Twelve seconds of exact zeros: the input stays open (the watchdog saw blocks every second) and reads as
        // digital silence.
        mic.play (silence (12.0, rate));
        const auto status = engine->getStatus();
        EXPECT_TRUE (status.inputOpen);
        EXPECT_EQ (status.inputSampleRate, rate);
        EXPECT_TRUE (status.digitalSilence);
        EXPECT_FALSE (log.lines.joinIntoString ("\n").contains ("neu ge")) << log.lines.joinIntoString ("\n");
    }
}

TEST_F (PageFixture, ThePageFactoryHandsEveryPageTheStateAndShowsThemInOrder)
{
    ui::MainComponent main (*state, *accountManager, *cloudSync, *updateManager);
    ASSERT_EQ (main.getNumPages(), 12);
    for (int i = 0; i < main.getNumPages(); ++i)
    {
        // Stops the test on a null page, which the next lines would dereference.
        ASSERT_NE (main.getPage (i), nullptr);
        // Compares addresses: each page must refer to the fixture's own state, not to a copy.
        EXPECT_EQ (&main.getPage (i)->appState, state.get());
        EXPECT_TRUE ((bool) main.getPage (i)->navigateRequest);
    }
}

} // namespace vlp::test
