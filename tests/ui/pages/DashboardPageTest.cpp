/*
 * Drives one dashboard page over the fixture's application state from three sides and checks what
 * it shows and changes. Clicks, choices and mouse events go into the page's controls and are read
 * back from the state's parameters, and parameter changes travel the other way. Hand-made readings
 * go straight into showStatus, which fills the tiles, the diagnostics box and lastHealthInput. For
 * live sound the devices are opened first, then a page and a feeder are made, and the page is
 * refreshed from inside the playback callback. Language, palette and default look-and-feel are
 * shared by the whole process, so a test that switches one sets it back.
 */
#include "app/PageHarness.h"

#include "state/PresetFile.h"
#include "ui/MainComponent.h"
#include "ui/pages/DashboardPage.h"

#include <cmath>

namespace vlp::test
{
namespace
{
    using ui::DashboardPage;
    using ui::Theme;

    // Goes through fromUTF8 because the text holds an umlaut, which a plain narrow literal would
    // not carry into a juce::String correctly. It is appended to the preset's name while the
    // parameters differ from the preset.
    const juce::String kGeaendert = juce::String::fromUTF8 (" (geändert)");

    // Gives each test a page of its own, already connected to the fixture's state. Tests that need
    // a page without earlier refreshes behind it build a further one over the same state.
    class DashboardTest : public PageFixture
    {
    protected:
        // The base class has to run first: the page is constructed from *state, which must exist
        // by then.
        void SetUp() override
        {
            PageFixture::SetUp();
            page = std::make_unique<DashboardPage> (*state);
        }

        // The reverse order of SetUp: the page goes while the state it was constructed from is
        // still there.
        void TearDown() override
        {
            page.reset();
            PageFixture::TearDown();
        }

        /** A healthy engine: microphone and cable open and routed, quiet room, little load. */
        static DashboardPage::StatusReading healthyReading()
        {
            // The numbers lie well inside the good range of their tiles: 12 ms is under 30, a load
            // of 0.1 under 0.5, a floor of -70 dB under -55. Fields not set here keep their
            // defaults, and the cases below count on that for no speech, no clipping and no
            // underruns.
            DashboardPage::StatusReading r;
            r.status.inputOpen = true;
            r.status.inputDevice = "Mikrofon (USB Audio)";
            r.status.inputSampleRate = 48000.0;
            r.status.inputChannels = 1;
            r.status.cablePresent = true;
            r.status.cableOpen = true;
            r.status.totalLatencyMs = 12.0f;
            r.status.dspLoad = 0.1f;
            r.cableRouting = true;
            r.noiseFloorDb = -70.0f;
            return r;
        }

        // Lives from SetUp to TearDown and follows the state all that time, so whatever a test
        // does to the state also reaches this page, even when the test looks at another one.
        std::unique_ptr<DashboardPage> page;
    };

    ::testing::AssertionResult tileIs (const ui::StatusTile& tile, const juce::String& text, juce::Colour colour)
    {
        // The text is compared before the colour, so a tile that is wrong in both is reported by
        // its text. Returning an AssertionResult lets EXPECT_TRUE print the title with both
        // values.
        if (tile.value != text)
            return ::testing::AssertionFailure() << tile.title << ": \"" << tile.value << "\" instead of \"" << text << "\"";
        if (tile.valueColour != colour)
            return ::testing::AssertionFailure() << tile.title << ": colour " << tile.valueColour.toDisplayString (true)
                                                 << " instead of " << colour.toDisplayString (true);
        return ::testing::AssertionSuccess();
    }
} // namespace

//==============================================================================
// The controls

TEST_F (DashboardTest, TheNoiseComboSetsLevelAndEngineAndShowsThemBack)
{
    struct Case
    {
        // Item is the combo box's item ID, counted from 1 because 0 means that nothing is
        // selected. Engine 0 is the classic one and 1 the neural one; level 0 is off and 1 to 3
        // rise in strength.
        int startEngine, item, level, engineAfter;
    };
    // Items 2 to 4 stand for neural with level item - 1, items 5 to 7 for classic with level item
    // - 4: item 6 gives level 2 with engine 0. Item 1 sets level 0 and is tried from both engines.
    // The last two rows choose an item of the engine already in use, so there just the level
    // changes.
    const Case cases[] = {
        { 0, 1, 0, 0 }, { 1, 1, 0, 1 }, // off keeps the engine
        { 0, 2, 1, 1 }, { 0, 3, 2, 1 }, { 0, 4, 3, 1 }, // neural
        { 1, 5, 1, 0 }, { 1, 6, 2, 0 }, { 1, 7, 3, 0 }, // classic
        { 1, 2, 1, 1 }, { 0, 7, 3, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("start engine " + juce::String (c.startEngine) + ", item " + juce::String (c.item));
        // Starting from level 2 makes each row change something: item 3 keeps level 2 but goes
        // from engine 0 to 1, item 2 changes the level. Without a real change the check for a
        // modified preset below would fail.
        state->updateParams ([&] (ChainParams& p) { p.noise.engine = c.startEngine; p.noise.level = 2; });
        // Applying the parameters the state already has changes no value but clears the modified
        // flag, so a flag seen afterwards comes from the choice in the combo box.
        state->applyPresetParams (state->getParams(), "Natural Studio"); // not modified
        choose (page->noiseCombo, c.item);

        EXPECT_EQ (state->getParams().noise.level, c.level);
        EXPECT_EQ (state->getParams().noise.engine, c.engineAfter);
        EXPECT_TRUE (state->isModified());
        EXPECT_EQ (page->noiseCombo.getSelectedId(), c.item); // and back from the parameters
    }

    // Classic balanced shows as such; "off" keeps the classic engine, so classic light needs no engine change.
    state->updateParams ([] (ChainParams& p) { p.noise.engine = 0; p.noise.level = 2; });
    EXPECT_EQ (page->noiseCombo.getText(), juce::String::fromUTF8 ("Klassisch · Ausgeglichen"));
    choose (page->noiseCombo, 1);
    EXPECT_EQ (state->getParams().noise.engine, 0);
    // Item 1 left engine 0 behind, which is what the next two checks build on: item 5 then has
    // just the level to change, from 0 to 1.
    choose (page->noiseCombo, 5);
    EXPECT_EQ (state->getParams().noise.engine, 0);
    EXPECT_EQ (state->getParams().noise.level, 1);
}

// The two modes differ in their range as well. Switching on raises the range to 90 dB, and
// switching off has to take that back without touching a smaller range the user had set.
TEST_F (DashboardTest, VoiceActivationSwitchesTheGateModeAndNeverDisablesIt)
{
    struct Case
    {
        const char* what;
        bool startOn;
        float startRange;
        bool clickTo;
        int mode;
        float range;
    };
    // Off from 90 dB ends at 18, since 90 belongs to voice activation. Off from 12 dB stays at 12:
    // a fixed value written at every switch-off would turn it into 18 and fail the last row.
    const Case cases[] = {
        { "on", false, 12.0f, true, 1, 90.0f },
        { "off from 90 dB", true, 90.0f, false, 0, 18.0f },
        { "off from 12 dB", true, 12.0f, false, 0, 12.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The gate is enabled beforehand so that the check after the click can tell whether the
        // switch left it alone. The mode is set through the state and not by a click, which also
        // tests the way back to the switch.
        state->updateParams ([&] (ChainParams& p)
                             {
                                 p.gate.enabled = true;
                                 p.gate.mode = c.startOn ? 1 : 0;
                                 p.gate.rangeDb = c.startRange;
                             });
        // A click toggles, so it goes in the intended direction just when the switch already
        // follows the parameters. If it did not, the remaining checks of the row would be
        // meaningless.
        ASSERT_EQ (page->voiceActivationSwitch.getToggleState(), c.startOn);

        click (page->voiceActivationSwitch);
        EXPECT_TRUE (state->getParams().gate.enabled);
        EXPECT_EQ (state->getParams().gate.mode, c.mode);
        EXPECT_EQ (state->getParams().gate.rangeDb, c.range);
        EXPECT_EQ (page->voiceActivationSwitch.getToggleState(), c.clickTo);
    }
}

TEST_F (DashboardTest, DraggingTheThresholdMarksThePresetModifiedButAMacroKnobDoesNot)
{
    // The page needs its layout before the knobs are turned and before the meter is asked where
    // -80 dB lies.
    showAlone (*page, 1320);
    // Clears the modified flag first. The macro part relies on it staying clear, the threshold
    // part on it being set anew.
    state->applyPresetParams (state->getParams(), "Natural Studio");

    // A macro knob: the macro changes, the preset stays unmodified.
    auto* warmth = findChild<ui::Knob> (*page, juce::String::fromUTF8 ("Wärme"));
    ASSERT_NE (warmth, nullptr);
    turn (warmth->slider, 70.0);
    EXPECT_EQ (state->getParams().macros.warmth, 70.0f);
    EXPECT_FALSE (state->isModified());
    // The preset tile is written with the status, so it is brought up to date before it is read.
    page->updateStatus();
    EXPECT_EQ (page->presetTile.value, "Natural Studio");

    // Every knob lands in its own macro.
    const char* const captions[] = { "Wärme", "Bass", "Klarheit", "Präsenz", "Kompression", "Rauschunterdr.",
                                     "Natürlichkeit", "Ausgang" };
    // Each knob gets a value of its own, 10 to 17 in the order of the captions. Two knobs wired to
    // each other's macros would then show: the third, "Klarheit", gets 12, and clarity must be the
    // third value in the list.
    for (int i = 0; i < 8; ++i)
        turn (findChild<ui::Knob> (*page, juce::String::fromUTF8 (captions[i]))->slider, 10.0 + i);
    const auto& m = state->getParams().macros;
    EXPECT_EQ (std::vector<float> ({ m.warmth, m.bass, m.clarity, m.presence, m.compression, m.noise, m.naturalness, m.output }),
               std::vector<float> ({ 10, 11, 12, 13, 14, 15, 16, 17 }));

    // The threshold dragged to the left end of the meter: -80 dB, and the preset is modified.
    auto& meter = page->activationMeter;
    // The position is asked of the meter itself, so the test does not depend on the meter's width.
    // A press and a release at the same point are enough to set the threshold; no movement lies
    // between them.
    meter.mouseDown (ui::test::mouseAt (meter, { meter.xForDb (-80.0f), 20.0f }));
    meter.mouseUp (ui::test::mouseAt (meter, { meter.xForDb (-80.0f), 20.0f }));
    EXPECT_EQ (state->getParams().gate.thresholdDb, -80.0f);
    EXPECT_TRUE (state->isModified());
    page->updateStatus();
    EXPECT_EQ (page->presetTile.value, "Natural Studio" + kGeaendert);
}

// Checks that a value arriving from the state does not pull a knob out of the user's hand, while
// the knobs nobody holds follow at once.
TEST_F (DashboardTest, AKnobHeldWithTheMouseKeepsItsPositionWhileParametersChange)
{
    // The page in a window of its own, so that the mouse can hold a knob as a user's hand does.
    showAlone (*page, 1320);
    // A component has a peer only once it is on the desktop. The events go through that peer
    // because isMouseButtonDown asks the desktop's mouse sources; calling the slider's mouseDown
    // directly would not make it true.
    page->addToDesktop (0);
    page->setVisible (true);
    auto* peer = page->getPeer();
    ASSERT_NE (peer, nullptr);

    auto& held = page->macroKnobs[2]->slider; // "Klarheit"
    auto& other = page->macroKnobs[3]->slider;
    // The page is the window's own component, so a point in the page's coordinates is also the
    // point the peer expects.
    const auto onKnob = page->getLocalPoint (&held, held.getLocalBounds().getCentre()).toFloat();
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    const auto now = [] { return (juce::int64) juce::Time::getMillisecondCounter(); };

    // The first event presses the button at the knob's centre. The second, 3 pixels higher with
    // the button still down, arrives as a drag.
    peer->handleMouseEvent (mouse, onKnob, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, now());
    peer->handleMouseEvent (mouse, onKnob + juce::Point<float> (0.0f, -3.0f),
                            juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, now());
    ASSERT_TRUE (held.isMouseButtonDown());
    // Read after the drag, which may have turned the knob already. This value, and not the one
    // before the press, has to survive the change of the macros.
    const double heldValue = held.getValue();

    // Meanwhile a per-program preset switch (or anything else) changes every macro.
    ToneMacros macros;
    // Clarity belongs to the held knob, presence to the free one beside it. The free knob must
    // reach 95, which proves that the new macros did arrive at the page and that the held knob
    // stayed put for being held.
    macros.clarity = 5.0f;
    macros.presence = 95.0f;
    state->setMacros (macros);
    EXPECT_EQ (held.getValue(), heldValue);
    EXPECT_EQ (other.getValue(), 95.0);

    // Empty modifiers mean that no button is down any more, so this event is the release.
    peer->handleMouseEvent (mouse, onKnob, juce::ModifierKeys(), 0.0f, 0.0f, now());
    EXPECT_FALSE (held.isMouseButtonDown());
    // The held knob passed over the 5 while the button was down. The same macros are sent once
    // more, and now it has to take them.
    state->setMacros (macros);
    EXPECT_EQ (held.getValue(), 5.0);
    page->removeFromDesktop();
}

// Separates what the pointer happens to be over from what the user chose. Each row puts the
// pointer somewhere, perhaps after a click, sends a run of wheel events and then looks at whether
// the page or the knob moved.
TEST_F (DashboardTest, TheWheelScrollsThePageOverKnobsAndTurnsOnlyTheKnobTheUserMeans)
{
    // The page in a window lower than its content, so that it scrolls; the wheel comes through the window as the
    // desktop sends it, with its own clock, and between two wheel events the page's moves reach the pointer as the
    // message loop hands them on.
    page->setSize (900, 500);
    page->setVisible (true);
    page->addToDesktop (0);
    auto* peer = page->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    // Moved on by hand from here and passed with each event, so gaps of 300 or 400 ms cost no
    // waiting and do not depend on how fast the machine is.
    juce::int64 clock = juce::Time::currentTimeMillis();
    // Both are negative, which scrolls down: the content moves up and the knobs come from below
    // towards the pointer. A notch is about -0.195.
    constexpr float kFlick = -0.15f, kNotch = -50.0f / 256.0f; // a touchpad's small steps; one notch of a wheel

    // What the hand does before the wheel turns. The two kinds of scrolling past begin with the
    // pointer above the knob, the others have used or reached the knob first.
    enum Hand { scrollPast, restOnKnob, clickKnob, clickThenBackground, clickThenScrollPast };
    // In each row exactly one of pageMoves and valueMoves is true: the wheel goes either to the
    // page or to the knob, not to both and not to neither.
    struct Case
    {
        const char* what;
        size_t knobIndex;
        Hand hand;
        int events;
        juce::int64 gapMs; // between two wheel events
        float delta;
        bool pageMoves, valueMoves;
    };
    // The flicks send 40 events 16 ms apart, the notches 12 events 300 to 400 ms apart. With the
    // slow ones a page that merely waited for a short pause before giving the wheel to the knob
    // under the pointer would fail.
    const Case cases[] = {
        { "a fast flick scrolls on while the knob slides under the pointer", 1, scrollPast, 40, 16, kFlick, true, false },
        { "notches 300 ms apart scroll on past \"Klarheit\"", 2, scrollPast, 12, 300, kNotch, true, false },
        { "notches 400 ms apart scroll on past \"Präsenz\"", 3, scrollPast, 12, 400, kNotch, true, false },
        { "a pointer moved onto the knob and rested there leaves the wheel to the page", 1, restOnKnob, 40, 16, kFlick,
          true, false },
        { "notch by notch as well", 2, restOnKnob, 12, 350, kNotch, true, false },
        { "a clicked knob takes the wheel at once", 1, clickKnob, 40, 16, kFlick, false, true },
        { "a click on the page's background takes the wheel from the clicked knob", 3, clickThenBackground, 40, 16,
          kFlick, true, false },
        { "a clicked \"Präsenz\" that a scroll begun elsewhere carries under the pointer lets the page go on", 3,
          clickThenScrollPast, 40, 16, kFlick, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::fromUTF8 (c.what));
        auto& knob = *page->macroKnobs[c.knobIndex];
        // Computed anew at each call because scrolling moves the knob within the page; a rectangle
        // taken once would be out of date after the first wheel event.
        const auto knobArea = [&] { return page->getLocalArea (&knob.slider, knob.slider.getLocalBounds()).toFloat(); };
        // Ten seconds between the rows, so that no wheel run or click of one row counts as going
        // on in the next.
        clock += 10000;
        juce::Component::unfocusAllComponents(); // no knob keeps the focus from the row before
        // Puts all knobs back to 50. The checks at the end take any other value as a turned knob,
        // so the assertion makes sure that they start from there.
        state->setMacros (ToneMacros {});
        ASSERT_EQ (knob.slider.getValue(), 50.0);

        // Scrolling past: the pointer rests in the knob's column, the knob's row somewhat below it. Else the
        // knob's row in the middle of the window.
        const int knobTop = page->content.getLocalPoint (&knob.slider, juce::Point<int>()).y;
        const bool carriedUnder = c.hand == scrollPast || c.hand == clickThenScrollPast;
        // With 360 the knob's top lies about 60 pixels below the pointer at 300, and scrolling
        // down carries it under the pointer. With 200 the knob begins in full view, and the
        // pointer is then put on it.
        page->viewport.setViewPosition (0, carriedUnder ? knobTop - 360 : knobTop - 200);
        // Read back and not computed, because the viewport keeps the position within its content
        // and may settle on another one than asked for.
        const int startY = page->viewport.getViewPositionY();
        // The lowest position the view can reach. From there on a wheel event that moves nothing
        // is no stall.
        const int endY = page->content.getHeight() - page->viewport.getHeight();

        juce::Point<float> pointer { knobArea().getCentreX(), 300.0f };
        // Moves to the place, presses and releases, each a little later on the clock. The pending
        // messages are handled before it returns, so that what the click set off is done when the
        // caller looks at the focus.
        const auto click = [&] (juce::Point<float> at)
        {
            peer->handleMouseEvent (mouse, at, {}, 0.0f, 0.0f, clock += 300);
            peer->handleMouseEvent (mouse, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f,
                                    clock += 30);
            peer->handleMouseEvent (mouse, at, {}, 0.0f, 0.0f, clock += 40);
            dispatchPendingMessages();
            clock += 60;
        };
        if (c.hand != scrollPast)
        {
            // The knob's centre is taken after the view was moved, so it is where the knob is now.
            pointer = knobArea().getCentre();
            if (c.hand != restOnKnob)
            {
                click (pointer);
                // The focus tells a clicked knob from one the pointer just lies on. Passing true
                // also counts a focus held by a child of the slider.
                ASSERT_TRUE (knob.slider.hasKeyboardFocus (true));
            }
        }
        if (c.hand == clickThenBackground)
        {
            // Nothing but the background lies there, so this click has to take the focus away and
            // with it the claim on the wheel.
            click ({ 5.0f, pointer.y }); // the page's margin beside the knob's row
            ASSERT_FALSE (knob.slider.hasKeyboardFocus (true));
        }
        // The knob still has the focus here, but the wheel run begins off the knob. The focus
        // alone must not hand over the wheel when the scroll brings the knob under the pointer.
        if (c.hand == clickThenScrollPast)
            pointer = { knobArea().getCentreX(), 300.0f }; // in its column, above it
        peer->handleMouseEvent (mouse, pointer, {}, 0.0f, 0.0f, clock);
        dispatchPendingMessages();
        clock += 500; // the pointer rests

        // Proves that a row did what its text says. Had the knob not come under the pointer, the
        // page would have scrolled on without the case being tried at all.
        bool passedUnderPointer = false;
        int stalls = 0; // wheel events that moved neither the page, though it could scroll, nor was it meant so
        for (int event = 0; event < c.events; ++event)
        {
            clock += c.gapMs;
            const int before = page->viewport.getViewPositionY();
            // Looked at before the event is sent, so a hit means that this wheel event itself
            // arrived with the pointer over the knob.
            passedUnderPointer = passedUnderPointer || knobArea().contains (pointer);
            peer->handleMouseWheel (mouse, pointer, clock, ui::test::wheelBy (c.delta));
            dispatchPendingMessages();
            // Compares the position around a single event. The difference between start and end
            // would hide a page that halted at the knob and went on later.
            if (c.pageMoves && before < endY && page->viewport.getViewPositionY() == before)
                ++stalls;
        }

        if (carriedUnder)
        {
            EXPECT_TRUE (passedUnderPointer) << "the knob slid under the pointer";
            EXPECT_EQ (stalls, 0) << "the page stopped scrolling at the knob";
        }
        EXPECT_EQ (page->viewport.getViewPositionY() != startY, c.pageMoves) << startY << " -> " << page->viewport.getViewPositionY();
        EXPECT_EQ (knob.slider.getValue() != 50.0, c.valueMoves) << knob.slider.getValue();
        // The wheel must not turn a neighbour either, whichever knob the row is about.
        for (auto& other : page->macroKnobs)
        {
            if (other.get() != &knob)
            {
                EXPECT_EQ (other->slider.getValue(), 50.0) << other->label.getText();
            }
        }
    }
    page->removeFromDesktop();
}

TEST_F (DashboardTest, ThePresetComboLoadsAPresetAndShowsANameThatIsNotListed)
{
    // The page's list must have as many entries as the state's own. The lower bound guards the
    // index used below.
    const auto presets = state->listPresets();
    ASSERT_GE (presets.size(), 12);
    EXPECT_EQ (page->presetCombo.getNumItems(), presets.size());

    // The gain is no part of what a preset sets. It is given an unusual value first, so that a
    // preset overwriting it would show.
    state->updateParams ([] (ChainParams& p) { p.input.gainDb = 7.0f; });
    choose (page->presetCombo, 3);
    // IDs count from 1 and the list from 0, so item 3 is presets[2].
    EXPECT_EQ (state->getPresetName(), presets[2].name);
    EXPECT_FALSE (state->isModified());
    EXPECT_EQ (state->getParams().input.gainDb, 7.0f); // the microphone's gain stays
    EXPECT_EQ (page->presetCombo.getSelectedId(), 3);

    // After a calibration the name is in no list: it shows as text with nothing selected.
    state->applyPresetParams (state->getParams(), "Kalibriert");
    // 0 is the combo box's sign for no selection. The box still shows a text, so the name must
    // have been set as text and not by choosing an entry.
    EXPECT_EQ (page->presetCombo.getSelectedId(), 0);
    EXPECT_EQ (page->presetCombo.getText(), "Kalibriert");
}

TEST_F (DashboardTest, ThePresetListIsReadAgainOnlyWhenThePresetsFolderChanged)
{
    // The page has read the list already when it was built, so what counts is the difference from
    // here on, not the number itself.
    const int readsAtStart = page->getPresetListReads();
    for (int i = 0; i < 20; ++i)
        state->updateParams ([i] (ChainParams& p) { p.gate.thresholdDb = -50.0f + (float) i; });
    EXPECT_EQ (page->getPresetListReads(), readsAtStart); // twenty knob steps, no reading of files

    // A new preset file, then the same name overwritten, then one removed: each is seen at the next change.
    ASSERT_EQ (state->saveUserPreset ("Mein Podcast", "eins"), "");
    // No parameter change comes between saving and this check: saving alone has to bring the new
    // entry in, at the end of the list, and to show it.
    EXPECT_EQ (page->presetCombo.getItemText (page->presetCombo.getNumItems() - 1), "Mein Podcast");
    EXPECT_EQ (page->presetCombo.getText(), "Mein Podcast");
    const int readsAfterSave = page->getPresetListReads();
    EXPECT_GT (readsAfterSave, readsAtStart);

    // Overwriting leaves the names in the folder as they were, so a comparison of names would miss
    // it. The number of reads still has to go up.
    ASSERT_EQ (state->saveUserPreset ("Mein Podcast", "zwei"), "");
    state->updateParams ([] (ChainParams& p) { p.gate.thresholdDb = -40.0f; });
    EXPECT_GT (page->getPresetListReads(), readsAfterSave);

    ASSERT_EQ (state->saveUserPreset ("Zweites", ""), "");
    // The file is deleted directly on the disk, past the state, so nothing tells the page about
    // it. The next parameter change is its occasion to notice.
    const auto second = PresetFile::getFolder().getChildFile ("Zweites.vlpreset");
    ASSERT_TRUE (second.existsAsFile());
    ASSERT_TRUE (second.deleteFile());
    state->updateParams ([] (ChainParams& p) { p.gate.thresholdDb = -41.0f; });
    // The entries are gathered in the order of the box, so that an entry's index plus 1 is also
    // its ID in the choice below.
    juce::StringArray items;
    for (int i = 0; i < page->presetCombo.getNumItems(); ++i)
        items.add (page->presetCombo.getItemText (i));
    EXPECT_TRUE (items.contains ("Mein Podcast"));
    EXPECT_FALSE (items.contains ("Zweites"));

    // A choice reaches the preset of the list as it is on disk now.
    choose (page->presetCombo, items.indexOf ("Mein Podcast") + 1);
    EXPECT_EQ (state->getPresetName(), "Mein Podcast");
}

TEST_F (DashboardTest, MuteMonitoringAndCalibrationButtons)
{
    // Pressed twice, so that both directions are covered; the caption has to follow the parameter
    // each time.
    click (page->muteButton);
    EXPECT_TRUE (state->getParams().input.mute);
    EXPECT_EQ (page->muteButton.getButtonText(), "Stumm geschaltet");
    click (page->muteButton);
    EXPECT_FALSE (state->getParams().input.mute);
    EXPECT_EQ (page->muteButton.getButtonText(), "Mikrofon stumm");

    // Where no headphones play, nothing could be heard: the button stays off and says why and what to choose.
    const auto phones = juce::String::fromUTF8 ("Kopfhörer (USB)");
    // The headphones are added before the devices are opened, so that the last row finds them
    // while the second row names some that do not exist.
    addDevice (*types.front().script, phones, false);
    openDevices (48000.0);
    const auto chooseThem = juce::String::fromUTF8 ("\nWähle unter \"Mikrofon & Geräte\" deine Kopfhörer.");
    // The rows go from refused to accepted. In the first three the click must leave monitoring off
    // and give exactly one warning; the last is the counter-example that must work silently.
    const struct
    {
        const char* what;
        juce::String stored; // the setting "monitorDevice", as a restored backup may leave it
        juce::String said;   // empty: monitoring goes on without a word
    } cases[] = {
        { "the cable, which is refused", kCable,
          juce::String::fromUTF8 ("Als Kopfhörer ist das virtuelle Kabel gewählt, und das wird nie zum Mithören geöffnet.")
              + chooseThem },
        { "headphones that are gone", juce::String::fromUTF8 ("Kopfhörer (Bluetooth)"),
          juce::String::fromUTF8 ("Die gewählten Kopfhörer lassen sich nicht öffnen.") + chooseThem },
        { "none", "", juce::String::fromUTF8 ("Wähle zuerst unter \"Mikrofon & Geräte\" ein Ausgabegerät (Kopfhörer).") },
        { "headphones that are there", phones, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each row starts with monitoring off, so the click is a request to switch it on and not
        // off.
        state->setMonitoring (false);
        // Written straight into the settings, past any choice in the page, because just so can a
        // device be stored that is not there or is not allowed.
        state->getSettings().setValue ("monitorDevice", c.stored);
        messages.clear();
        click (page->monitoringButton);
        // A click alone already toggles the button. The refresh has to bring it back to what the
        // engine really does, which matters when the request was refused.
        page->refresh();
        // An empty said stands for success, so the same expression gives the expected state of the
        // engine and of the button.
        EXPECT_EQ (engine->isMonitoring(), c.said.isEmpty());
        EXPECT_EQ (page->monitoringButton.getToggleState(), c.said.isEmpty());
        if (c.said.isEmpty())
        {
            // The output looks at messages[0] only if there is one; otherwise the check itself
            // would reach into an empty list.
            EXPECT_TRUE (messages.empty()) << (messages.empty() ? juce::String() : messages[0].text);
            EXPECT_TRUE (engine->getStatus().monitorOpen) << "the voice is heard";
            continue;
        }
        ASSERT_EQ (messages.size(), 1u);
        EXPECT_EQ (messages[0].kind, ui::MessageKind::warning);
        EXPECT_EQ (messages[0].title, juce::String::fromUTF8 ("Mithören"));
        EXPECT_EQ (messages[0].text, c.said);
    }

    // The calibration button asks for page 2, and only when someone listens.
    click (page->calibrationButton);
    // The click before this had no listener, and calling an empty std::function would throw. It
    // must also not be kept for later: after the second click the list holds a single 2.
    std::vector<int> asked;
    page->navigateRequest = [&] (int index) { asked.push_back (index); };
    click (page->calibrationButton);
    EXPECT_EQ (asked, std::vector<int> { 2 });
}

//==============================================================================
// Tiles and diagnostics

TEST_F (DashboardTest, TilesShowTheirValuesAndColoursAtTheEdges)
{
    using Reading = DashboardPage::StatusReading;
    // The tile is a pointer to a member, so a row can name it before the page exists. The colour
    // is a function, so it is looked up when the row runs and not when the table is built.
    struct Case
    {
        const char* what;
        std::function<void (Reading&)> change;
        ui::StatusTile DashboardPage::*tile;
        juce::String text;
        juce::Colour (*colour)();
    };

    // Without captures these lambdas turn into the plain function pointers that the rows hold.
    const auto good = [] { return Theme::good; };
    const auto warning = [] { return Theme::warning; };
    const auto danger = [] { return Theme::danger; };
    const auto muted = [] { return Theme::textMuted; };
    const juce::String arrowText = juce::String::fromUTF8 (" ms (Mikrofon → virtuelles Mikrofon)");

    // A limit belongs to the worse side: a load of 0.49 is good, 0.5 a warning, 0.8 a danger.
    // Colours go by the value before rounding, so 29.99 ms reads "30,0" and is still good. With
    // the input closed the latency's text is a dash, yet the 45 ms still make it amber. The
    // device's name is cut at its bracket, so "(USB) Mic" leaves an empty first line. A missing
    // cable outranks routing and opening, which that row leaves on.
    const Case cases[] = {
        { "mono at 44,1 kHz", [] (Reading& r) { r.status.inputSampleRate = 44100.0; },
          &DashboardPage::microphoneTile, juce::String::fromUTF8 ("Mikrofon\n44,1 kHz · 1 Kanal"), good },
        { "stereo at 48 kHz", [] (Reading& r) { r.status.inputChannels = 2; },
          &DashboardPage::microphoneTile, juce::String::fromUTF8 ("Mikrofon\n48,0 kHz · 2 Kanäle"), good },
        { "a name that starts with a bracket", [] (Reading& r) { r.status.inputDevice = "(USB) Mic"; },
          &DashboardPage::microphoneTile, juce::String::fromUTF8 ("\n48,0 kHz · 1 Kanal"), good },
        { "microphone lost", [] (Reading& r) { r.status.inputOpen = false; r.status.inputLost = true; },
          &DashboardPage::microphoneTile, juce::String::fromUTF8 ("Verbindung verloren – warte auf Gerät"), danger },
        { "no microphone", [] (Reading& r) { r.status.inputOpen = false; },
          &DashboardPage::microphoneTile, "Kein Mikrofon aktiv", danger },
        { "no cable", [] (Reading& r) { r.status.cablePresent = false; },
          &DashboardPage::cableTile, "Virtuelles Kabel nicht angelegt", danger },
        { "routing off, cable still open", [] (Reading& r) { r.cableRouting = false; },
          &DashboardPage::cableTile, "Nicht verbunden", warning },
        { "cable closed", [] (Reading& r) { r.status.cableOpen = false; },
          &DashboardPage::cableTile, "Nicht verbunden", warning },
        { "cable active", [] (Reading&) {}, &DashboardPage::cableTile, "Aktiv: \"CABLE Output\"", good },
        { "latency 29,99 ms", [] (Reading& r) { r.status.totalLatencyMs = 29.99f; },
          &DashboardPage::latencyTile, "30,0" + arrowText, good },
        { "latency 30,0 ms", [] (Reading& r) { r.status.totalLatencyMs = 30.0f; },
          &DashboardPage::latencyTile, "30,0" + arrowText, warning },
        { "latency 60,0 ms", [] (Reading& r) { r.status.totalLatencyMs = 60.0f; },
          &DashboardPage::latencyTile, "60,0" + arrowText, danger },
        { "latency with the input closed", [] (Reading& r) { r.status.inputOpen = false; r.status.totalLatencyMs = 45.0f; },
          &DashboardPage::latencyTile, juce::String::fromUTF8 ("–"), warning },
        { "load 0,49", [] (Reading& r) { r.status.dspLoad = 0.49f; },
          &DashboardPage::loadTile, "49,0 % des Zeitbudgets", good },
        { "load 0,5", [] (Reading& r) { r.status.dspLoad = 0.5f; },
          &DashboardPage::loadTile, "50,0 % des Zeitbudgets", warning },
        { "load 0,8", [] (Reading& r) { r.status.dspLoad = 0.8f; },
          &DashboardPage::loadTile, "80,0 % des Zeitbudgets", danger },
        { "floor -55,1", [] (Reading& r) { r.noiseFloorDb = -55.1f; },
          &DashboardPage::noiseFloorTile, "-55,1 dBFS", good },
        { "floor -55,0", [] (Reading& r) { r.noiseFloorDb = -55.0f; },
          &DashboardPage::noiseFloorTile, "-55,0 dBFS", warning },
        { "floor -45,0", [] (Reading& r) { r.noiseFloorDb = -45.0f; },
          &DashboardPage::noiseFloorTile, "-45,0 dBFS", danger },
        { "speech", [] (Reading& r) { r.voice = true; }, &DashboardPage::voiceTile, "Sprache erkannt", good },
        { "silence", [] (Reading&) {}, &DashboardPage::voiceTile, "Stille", muted },
        { "no underruns", [] (Reading&) {}, &DashboardPage::underrunTile, juce::String::fromUTF8 ("0 Pufferunterläufe"), good },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A page remembers recent speech, clipping and underruns. A fresh one per row keeps the
        // result from depending on the rows before.
        DashboardPage fresh (*state);
        auto reading = healthyReading();
        c.change (reading);
        fresh.showStatus (reading);
        EXPECT_TRUE (tileIs (fresh.*(c.tile), c.text, c.colour()));
    }

    // The channels in English.
    ui::setLanguage ("en");
    // The translation is given the finished text with its numbers. The device's name and the
    // figures pass through, while the decimal comma becomes a point and the word for the channels
    // changes.
    EXPECT_EQ (ui::tr (juce::String::fromUTF8 ("Test Mic\n48,0 kHz · 2 Kanäle")),
               juce::String::fromUTF8 ("Test Mic\n48.0 kHz · 2 channels"));
    // The language holds for the whole process; the checks below and in other tests expect German.
    ui::setLanguage ("de");

    // The preset tile: the name, " (geändert)" while modified, always in the accent colour; an empty name too.
    state->applyPresetParams (state->getParams(), "Natural Studio");
    // The preset's name and its modified flag come from the state, not from the reading, so the
    // same healthy reading can be used for all three cases.
    page->showStatus (healthyReading());
    EXPECT_TRUE (tileIs (page->presetTile, "Natural Studio", Theme::accent));
    state->updateParams ([] (ChainParams& p) { p.gate.thresholdDb = -50.0f; });
    page->showStatus (healthyReading());
    EXPECT_TRUE (tileIs (page->presetTile, "Natural Studio" + kGeaendert, Theme::accent));
    state->applyPresetParams (state->getParams(), "");
    page->showStatus (healthyReading());
    EXPECT_TRUE (tileIs (page->presetTile, "", Theme::accent));
}

// The counters in a reading are running totals. The page compares them with the last ones it saw
// and holds an increase for a fixed number of refreshes, so that a brief event stays visible for a
// while.
TEST_F (DashboardTest, RecentUnderrunsClippingAndSpeechAreHeldForTheirNumberOfRefreshes)
{
    auto reading = healthyReading();
    // Gives the page its starting totals. The next reading with one underrun is then an increase.
    page->showStatus (reading);

    // One underrun: amber and flagged for exactly 150 refreshes; a second one restarts the count.
    reading.status.underruns = 1;
    int flagged = 0;
    // 200 refreshes are more than the hold of 150, so the end of the hold falls inside the loop.
    // The total stays at 1 throughout: a standing total must not start the hold again.
    for (int i = 0; i < 200; ++i)
    {
        page->showStatus (reading);
        const bool held = page->lastHealthInput.underrunCount != 0;
        EXPECT_EQ (page->underrunTile.valueColour == Theme::warning, held) << i;
        flagged += held ? 1 : 0;
    }
    EXPECT_EQ (flagged, 150);
    // After the hold the tile still tells the total, but in the good colour again.
    EXPECT_TRUE (tileIs (page->underrunTile, juce::String::fromUTF8 ("1 Pufferunterlauf"), Theme::good));

    reading.status.underruns = 2;
    for (int i = 0; i < 100; ++i)
        page->showStatus (reading);
    // Arrives with 50 refreshes of the earlier hold left, as 100 of the 150 have passed. The hold
    // must start over and give 150: not the remaining 50, and not 200 from adding the two up.
    reading.status.underruns = 3;
    flagged = 0;
    for (int i = 0; i < 200; ++i)
    {
        page->showStatus (reading);
        flagged += page->lastHealthInput.underrunCount != 0 ? 1 : 0;
    }
    EXPECT_EQ (flagged, 150);

    // Clipping reported once: 90 refreshes. Speech seen once: 10 refreshes.
    struct Hold
    {
        const char* what;
        std::function<void (DashboardPage::StatusReading&)> once;
        std::function<bool (const HealthInput&)> held;
        int refreshes;
    };
    const Hold holds[] = {
        { "clipping", [] (DashboardPage::StatusReading& r) { r.clipCount += 5; },
          [] (const HealthInput& in) { return in.clipCount != 0; }, 90 },
        { "speech", [] (DashboardPage::StatusReading& r) { r.voice = true; },
          [] (const HealthInput& in) { return in.speechSeen; }, 10 },
    };
    for (const auto& hold : holds)
    {
        SCOPED_TRACE (hold.what);
        auto quiet = healthyReading();
        // The total reached above. A reading with 0 would put the count back in the middle of the
        // test.
        quiet.status.underruns = 3;
        page->showStatus (quiet);
        auto once = quiet;
        hold.once (once);
        page->showStatus (once);
        // The refresh that brings the event counts as the first of the hold, so the loop adds the
        // other 89 or 9.
        int count = hold.held (page->lastHealthInput) ? 1 : 0;
        // The clip count is a total too, so it stays at its new height: the 5 new clips are
        // reported once and then just stand there. Speech is no total and simply goes back to
        // false.
        quiet.clipCount = once.clipCount;
        for (int i = 0; i < 200; ++i)
        {
            page->showStatus (quiet);
            count += hold.held (page->lastHealthInput) ? 1 : 0;
        }
        EXPECT_EQ (count, hold.refreshes);
    }
}

TEST_F (DashboardTest, TheHealthInputComesFromTheStatusTheStateAndTheSettings)
{
    struct Case
    {
        const char* what;
        juce::String monitor, cable;
        bool onCable;
    };
    // The names are compared exactly, including upper and lower case. Two empty names are equal
    // but name no device, so they must not count as monitoring on the cable.
    const Case cases[] = {
        { "same device", "Kopfhörer", "Kopfhörer", true },
        { "case differs", "kopfhörer", "Kopfhörer", false },
        { "no monitor device", "", "", false },
        { "monitor empty, cable set", "", "CABLE Input (Test)", false },
        { "different devices", "Kopfhörer", "CABLE Input (Test)", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        state->getSettings().setValue ("monitorDevice", juce::String::fromUTF8 (c.monitor.toRawUTF8()));
        state->getSettings().setValue ("cableDevice", juce::String::fromUTF8 (c.cable.toRawUTF8()));
        page->showStatus (healthyReading());
        EXPECT_EQ (page->lastHealthInput.monitorOnCable, c.onCable);
    }

    // The loudspeaker test reads the monitor device's name.
    state->getSettings().setValue ("monitorDevice", "Lautsprecher (Realtek)");
    auto reading = healthyReading();
    reading.monitoring = true;
    // Together with the closed input, this error text has to come out as formatError.
    reading.status.inputError = "Format";
    reading.status.inputOpen = false;
    page->showStatus (reading);
    EXPECT_TRUE (page->lastHealthInput.monitorIsSpeaker);
    EXPECT_TRUE (page->lastHealthInput.monitoring);
    EXPECT_TRUE (page->lastHealthInput.formatError);
    // The speech level is not in the reading: it is the page's own held peak, so both have to be
    // the same number exactly.
    EXPECT_EQ (page->lastHealthInput.speechLevelDb, page->peakHoldDb);
}

TEST_F (DashboardTest, TheDiagnosticsListIsWrittenOnlyWhenItChanges)
{
    auto reading = healthyReading();
    page->showStatus (reading);
    EXPECT_EQ (page->diagnosticsBox.getText(), juce::String::fromUTF8 ("Alles in Ordnung – keine Probleme erkannt."));

    // Three findings at once, of at least two severities, so that the order and the separation of
    // the entries can be seen.
    reading.status.inputOpen = false;
    reading.status.inputLost = true;
    reading.status.cablePresent = false;
    reading.status.dspLoad = 0.75f;
    page->showStatus (reading);

    juce::String expected;
    // Built from the page's own health input with the same diagnosis. This compares the layout:
    // severity word, title, then the text indented on a new line. Severity 2 is an error, 1 a
    // warning, anything else a hint.
    for (const auto& issue : diagnoseAudioHealth (page->lastHealthInput))
        expected << (issue.severity == 2 ? "FEHLER  " : issue.severity == 1 ? "WARNUNG  " : "HINWEIS  ")
                 << juce::String::fromUTF8 (issue.title.c_str()) << "\n    " << juce::String::fromUTF8 (issue.text.c_str()) << "\n";
    EXPECT_EQ (page->diagnosticsBox.getText(), expected);
    // Fixed words on top of the comparison: had the diagnosis found nothing, expected would be
    // empty and would match an empty box.
    EXPECT_TRUE (expected.startsWith ("FEHLER  Mikrofonverbindung verloren\n    Das ausgew"));
    EXPECT_TRUE (expected.contains ("\nWARNUNG  Virtuelles Mikrofon nicht installiert\n    "));
    EXPECT_TRUE (expected.endsWith ("\n"));

    // The same findings again: the box keeps the caret and scroll position the user left.
    showAlone (*page, 1000);
    page->diagnosticsBox.setCaretPosition (12);
    // Selecting moves the caret to the end of the selection, which is why 20 and not 12 is
    // expected below. Writing the text again would lose both.
    page->diagnosticsBox.setHighlightedRegion ({ 12, 20 });
    for (int i = 0; i < 5; ++i)
        page->showStatus (reading);
    EXPECT_EQ (page->diagnosticsBox.getCaretPosition(), 20);
    EXPECT_EQ (page->diagnosticsBox.getHighlightedRegion(), juce::Range<int> (12, 20));

    // With the load back at 0.1 the findings differ from the last ones, so the box has to be
    // written after all.
    reading.status.dspLoad = 0.1f;
    page->showStatus (reading);
    EXPECT_FALSE (page->diagnosticsBox.getText().contains ("Hohe Audio-Auslastung"));
}

TEST_F (DashboardTest, EveryRefreshShowsWhatAFreshPageShowsForTheSameReading)
{
    // The page makes a tile's text or the diagnostics again only when what they show changed: one page taken through
    // a run of readings, back and forth and across a change of language, shows after every step exactly what a page
    // that never saw the earlier readings shows.
    using Reading = DashboardPage::StatusReading;
    // Each step changes a healthy reading of its own; nothing adds up from step to step. The
    // second and third differ just in the last digit shown: 12,3 against 12,4 % and, for the
    // floor, -61,04 against -61,06 on either side of a rounding limit. The healthy reading stands
    // at both ends, so that the way back is tried too.
    const std::function<void (Reading&)> steps[] = {
        [] (Reading&) {},
        [] (Reading& r) { r.status.dspLoad = 0.123f; r.status.totalLatencyMs = 41.26f; r.noiseFloorDb = -61.04f; },
        [] (Reading& r) { r.status.dspLoad = 0.124f; r.status.totalLatencyMs = 41.26f; r.noiseFloorDb = -61.06f; },
        [] (Reading& r) { r.status.dspLoad = 0.85f; r.voice = true; r.clipCount = 3; },
        [] (Reading& r) { r.status.inputOpen = false; r.status.inputLost = true; r.status.cablePresent = false; },
        [] (Reading& r) { r.status.inputOpen = false; r.status.inputDevice = "Anderes Mikrofon"; },
        [] (Reading& r) { r.status.inputSampleRate = 44100.0; r.status.inputChannels = 2; r.cableRouting = false; },
        [] (Reading& r) { r.status.underruns = 4; r.status.recordingWarning = "Aufnahme angehalten"; },
        [] (Reading& r) { r.status.underruns = 4; r.status.recordingWarning = "Aufnahme angehalten"; r.status.recordingStopped = true; },
        [] (Reading& r) { r.noiseFloorDb = -40.0f; r.status.digitalSilence = true; },
        [] (Reading&) {},
    };

    // Looks at what the user sees: text and colour of the tiles and the diagnostics. The first
    // difference is named.
    const auto showsTheSame = [] (DashboardPage& a, DashboardPage& b) -> ::testing::AssertionResult
    {
        const auto tilesA = a.tilesInGridOrder(), tilesB = b.tilesInGridOrder();
        for (size_t i = 0; i < tilesA.size(); ++i)
            if (tilesA[i]->value != tilesB[i]->value || tilesA[i]->valueColour != tilesB[i]->valueColour)
                return ::testing::AssertionFailure() << tilesA[i]->title << ": " << tilesA[i]->value << " instead of "
                                                     << tilesB[i]->value;
        if (a.diagnosticsBox.getText() != b.diagnosticsBox.getText())
            return ::testing::AssertionFailure() << a.diagnosticsBox.getText() << " instead of " << b.diagnosticsBox.getText();
        return ::testing::AssertionSuccess();
    };

    // Going back to German matters: a text kept from the first round must not be taken for current
    // merely because its numbers are the same.
    for (const auto* language : { "de", "en", "de" })
    {
        ui::setLanguage (language);
        for (const auto order : { 0, 1 })
            for (size_t n = 0; n < std::size (steps); ++n)
            {
                // The second pass runs backwards: with 11 steps, n = 0 gives step 10. Each change
                // of reading is thus tried in both directions.
                const auto i = order == 0 ? n : std::size (steps) - 1 - n;
                SCOPED_TRACE (juce::String (language) + " step " + juce::String ((int) i));
                auto reading = healthyReading();
                steps[i] (reading);
                // Takes another half dB off each time, so it is a real change on every pass. It
                // comes before showStatus because the preset tile reads the state.
                if (i == 3)
                    state->updateParams ([] (ChainParams& p) { p.gate.thresholdDb -= 0.5f; }); // the preset is modified
                page->showStatus (reading);

                // A fresh page with the same memories of recent clipping, underruns and speech.
                DashboardPage fresh (*state);
                // The totals are taken over after the page has seen this reading, so the fresh
                // page finds no increase and starts no hold of its own.
                fresh.lastClipCount = page->lastClipCount;
                fresh.lastUnderrunCount = page->lastUnderrunCount;
                // The page has already counted this refresh down, and the fresh one will do so in
                // its own showStatus. It therefore gets one more: if the page is at 80, the fresh
                // page starts at 81 and ends at 80. A hold that has run out stays at 0.
                fresh.clipHold = page->clipHold + (page->clipHold > 0 ? 1 : 0);
                fresh.underrunHold = page->underrunHold + (page->underrunHold > 0 ? 1 : 0);
                // Here the reading itself decides: with speech in it the fresh page sets the hold
                // anew, so nothing is added. Without speech the same extra step as above applies
                // while the hold runs.
                fresh.voiceHold = reading.voice || page->voiceHold == 0 ? page->voiceHold : page->voiceHold + 1;
                fresh.peakHoldDb = page->peakHoldDb;
                fresh.showStatus (reading);
                EXPECT_TRUE (showsTheSame (*page, fresh));
            }
    }
    ui::setLanguage ("de");
}

//==============================================================================
// Live sound through the microphone

TEST_F (DashboardTest, ARecordingTheDiskStoppedIsToldInTheDiagnosticsAndTheHeaderUntilItsPageShowedIt)
{
    ui::MainComponent main (*state, *accountManager, *cloudSync, *updateManager);
    // With the timer stopped, the header changes just when the test calls updateHeader, so what is
    // checked belongs to a known moment.
    main.stopTimer();
    showAlone (*page, 1000);

    // The user is on the dashboard while the disk under the recording fills.
    recordUntilTheDiskIsFull();
    page->updateStatus();
    main.updateHeader();
    ui::test::savePngForInspection (ui::test::render (page->content, Theme::background), "dashboard-aufnahme-angehalten");
    const auto folder = state->getRecordingsFolder().getFullPathName();
    // Compares the beginning only, which also demands that the stopped recording comes before any
    // other finding; what follows is left open.
    EXPECT_TRUE (page->diagnosticsBox.getText().startsWith (
        juce::String::fromUTF8 ("FEHLER  Aufnahme angehalten\n    Die Aufnahme wurde angehalten: Der Datenträger nimmt "
                                "nichts mehr auf (voll oder nicht beschreibbar).\n    Ordner: ")
        + folder + juce::String::fromUTF8 ("\n    Behalten: die ersten 0:00 min, in beiden Spuren gleich lang.")))
        << page->diagnosticsBox.getText();
    EXPECT_EQ (main.getStatusText(), juce::String::fromUTF8 ("Aufnahme angehalten: Datenträger voll"));
    EXPECT_EQ (main.getStatusColour(), Theme::danger);

    ui::setLanguage ("en");
    page->updateStatus();
    EXPECT_TRUE (page->diagnosticsBox.getText().startsWith (
        "ERROR  Recording stopped\n    The recording was stopped: the disk takes nothing more (full or not writable).\n"
        "    Folder: " + folder + "\n    Kept: the first 0:00 min, equally long in both tracks."))
        << page->diagnosticsBox.getText();
    // The header was not updated after the change of language and still holds the German text. It
    // is translated from that, so the English table must know this very wording.
    EXPECT_EQ (ui::tr (main.getStatusText()), "Recording stopped: disk full");
    ui::setLanguage ("de");

    // Once the recording page showed its message, both tell the signal path again.
    EXPECT_TRUE (engine->takeRecordingFailure().isNotEmpty());
    // Taking the failure hands out the message and clears it. Page and header go by what is still
    // waiting, so each needs one more update to drop it.
    page->updateStatus();
    main.updateHeader();
    EXPECT_FALSE (page->diagnosticsBox.getText().contains ("Aufnahme")) << page->diagnosticsBox.getText();
    EXPECT_TRUE (main.getStatusText().startsWith (juce::String::fromUTF8 ("Test Mic  →  "))) << main.getStatusText();
}

TEST_F (DashboardTest, ARecordingWhoseFolderVanishedIsToldWithWhereItWasSavedInTheDiagnosticsAndTheHeader)
{
    ui::MainComponent main (*state, *accountManager, *cloudSync, *updateManager);
    main.stopTimer();
    showAlone (*page, 1000);

    // The user is on the dashboard while the folder under the recording is deleted.
    const auto lost = recordUntilTheFolderVanishes();
    page->updateStatus();
    main.updateHeader();
    // Two folders appear in the message: the one that vanished and this default one, where the
    // recording was saved. Mixing them up would send the user to a folder that no longer exists.
    const auto saved = AppState::getDefaultRecordingsFolder();
    EXPECT_TRUE (page->diagnosticsBox.getText().startsWith (
        juce::String::fromUTF8 ("FEHLER  Aufnahme angehalten\n    Die Aufnahme wurde angehalten: Der Aufnahmeordner ist "
                                "nicht mehr erreichbar (gelöscht, verschoben oder der Datenträger wurde entfernt).\n"
                                "    Ordner: ")
        + lost.getFullPathName() + "\n    Gerettet in: " + saved.getFullPathName()
        + "\n    Behalten: die ersten 0:01 min, in beiden Spuren gleich lang."))
        << page->diagnosticsBox.getText();
    EXPECT_EQ (main.getStatusText(), "Aufnahme angehalten: Ordner nicht erreichbar");
    EXPECT_EQ (main.getStatusColour(), Theme::danger);

    ui::setLanguage ("en");
    page->updateStatus();
    EXPECT_TRUE (page->diagnosticsBox.getText().startsWith (
        "ERROR  Recording stopped\n    The recording was stopped: the recordings folder can no longer be reached "
        "(deleted, moved or its disk was removed).\n    Folder: " + lost.getFullPathName() + "\n    Saved in: "
        + saved.getFullPathName() + "\n    Kept: the first 0:01 min, equally long in both tracks."))
        << page->diagnosticsBox.getText();
    EXPECT_EQ (ui::tr (main.getStatusText()), "Recording stopped: folder unreachable");
    ui::setLanguage ("de");

    // Both tracks are there, alike.
    const auto files = saved.findChildFiles (juce::File::findFiles, false, "Aufnahme_*.wav");
    // Both files are opened by index below, so their number is asserted first.
    ASSERT_EQ (files.size(), 2);
    EXPECT_EQ (files[0].getSize(), files[1].getSize());
    // Equal sizes would also hold for two files without sound. More than 144000 bytes shows that
    // there is a recording in them.
    EXPECT_GT (files[0].getSize(), 48000 * 3);
}

TEST_F (DashboardTest, SpeechWithNoiseMovesMetersSpectrumAndVoiceActivityAtBothRates)
{
    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        // Comes before the page and the feeder, so both start with devices already running at this
        // rate.
        openDevices (rate);
        DashboardPage live (*state);
        showAlone (live, 1320);
        auto mic = feeder();

        const auto speech = germanSpeech (defaultSentence(), rate, 0.5);
        // The length in seconds comes from the number of samples and the rate, so the noise lasts
        // as long as the speech at both rates.
        auto noise = brownNoise (-50.0, (double) speech.size() / rate, 3, rate);
        const auto voiceWithNoise = mix (speech, noise);

        int block = 0, voiceRefreshes = 0;
        float loudestRms = -120.0f;
        // The callback runs while the sound plays and refreshes the page itself. The number of
        // refreshes therefore follows from the length of the sound and not from a timer.
        mic.play (voiceWithNoise,
                  [&]
                  {
                      if (++block % 4 != 0) // about every 41 ms
                          return;
                      live.refresh();
                      voiceRefreshes += live.voiceTile.value == "Sprache erkannt" ? 1 : 0;
                      loudestRms = juce::jmax (loudestRms, live.inputMeter.rmsDb);
                  });

        // More than ten refreshes are over 0.4 s of recognised speech, so a single brief hit would
        // not do.
        EXPECT_GT (voiceRefreshes, 10);
        // The noise lies at -50 dB. A level above -30 can come from the voice only.
        EXPECT_GT (loudestRms, -30.0f);
        EXPECT_GT (live.peakHoldDb, -30.0f);
        EXPECT_GT (live.outputMeter.rmsDb, -120.0f);
        // The expected rate is made from the number: 44100 gives "44.1", and the point becomes the
        // German comma.
        EXPECT_TRUE (tileIs (live.microphoneTile,
                             "Test Mic\n" + juce::String (rate / 1000.0, 1).replaceCharacter ('.', ',')
                                 + juce::String::fromUTF8 (" kHz · 1 Kanal"),
                             Theme::good));
        EXPECT_EQ (live.cableTile.value, "Aktiv: \"CABLE Output\"");
        EXPECT_EQ (live.underrunTile.value, juce::String::fromUTF8 ("0 Pufferunterläufe")); // the feeder keeps pace

        // The spectrum is drawn where the voice is: the processed curve leaves the plot's background.
        const auto image = ui::test::render (live.spectrum);
        // The plot's rectangle is asked of the view for its present size, so labels and margins
        // around it are left out of the count.
        const auto plot = ui::SpectrumView::plotArea (live.spectrum.getWidth(), live.spectrum.getHeight()).toNearestInt();
        EXPECT_GT (ui::test::countPixels (image, plot, Theme::accent, 40), 200);
    }
}

// A full redraw at each refresh would show the same picture and go unnoticed, so the areas that
// are asked for are recorded and compared with the parts that may change.
TEST_F (DashboardTest, WithTheVoiceFlowingARefreshRedrawsTheMetersBarsAndTheSpectrumsPlotOnly)
{
    openDevices (48000.0);
    DashboardPage live (*state);
    showAlone (live, 1320);
    auto* areas = new ui::test::RepaintRecorder(); // what the page's children ask to be redrawn, in its coordinates
    // The page takes ownership of the recorder, hence the plain new. From now on the repaint
    // requests of the children pass through it.
    live.setCachedComponentImage (areas);
    auto mic = feeder();

    // The recorded areas are in the page's coordinates, so all rectangles they are compared with
    // are brought there once, after the layout.
    const auto inPage = [&live] (juce::Component& c, juce::Rectangle<int> r) { return live.getLocalArea (&c, r); };
    const auto spectrum = inPage (live.spectrum, live.spectrum.getLocalBounds());
    const auto plot = inPage (live.spectrum, ui::SpectrumView::plotArea (live.spectrum.getWidth(),
                                                                          live.spectrum.getHeight()).toNearestInt());
    struct Meter
    {
        ui::LevelMeter* meter;
        juce::Rectangle<int> bounds, bar; // in the page
        int redrawn = 0;
    };
    std::vector<Meter> meters;
    // The input and output meters come first because the final checks reach them as entries 0 and
    // 1.
    for (auto* m : { &live.inputMeter, &live.outputMeter, &live.gateMeter, &live.deEsserMeter, &live.compressorMeter,
                     &live.limiterMeter })
    {
        // The bar's columns and a pixel beside them, from the top (the clip indicator) to a pixel below the bar.
        const auto bar = m->getBarArea().getSmallestIntegerContainer();
        meters.push_back ({ m, inPage (*m, m->getLocalBounds()),
                            inPage (*m, { bar.getX() - 1, 0, bar.getWidth() + 2, bar.getBottom() + 1 }) });
    }

    const auto speech = germanSpeech (defaultSentence(), 48000.0, 0.5);
    auto noise = brownNoise (-50.0, (double) speech.size() / 48000.0, 3, 48000.0);
    int block = 0, refreshes = 0, plotRedrawn = 0;
    mic.play (mix (speech, noise),
              [&]
              {
                  if (++block % 4 != 0) // about every 41 ms
                      return;
                  // Emptied just before the refresh, so that the areas belong to this refresh and
                  // not to something in between.
                  areas->areas.clear();
                  areas->wholeComponent = false;
                  live.refresh();
                  ++refreshes;
                  EXPECT_FALSE (areas->wholeComponent);
                  for (const auto& area : areas->areas)
                  {
                      // An area that touches the view must lie wholly within the plot; one that
                      // reached over the frame or the labels would fail.
                      if (area.intersects (spectrum))
                      {
                          EXPECT_TRUE (plot.contains (area)) << area.toString();
                          ++plotRedrawn;
                      }
                      for (auto& m : meters)
                          if (area.intersects (m.bounds))
                          {
                              // The bar's stretch, or the reduction's value across the meter; never the caption.
                              const bool value = m.meter->mode == ui::LevelMeter::gainReductionMode
                                                 && area.getHeight() <= 16;
                              EXPECT_TRUE (m.bar.contains (area) || (value && m.bounds.contains (area)))
                                  << m.meter->caption << " " << area.toString() << " bar " << m.bar.toString();
                              ++m.redrawn;
                          }
                  }
              });

    // The meters and the spectrum moved with the voice.
    EXPECT_GT (refreshes, 30);
    // Without these lower bounds a page that asked for no redraw at all would pass every check
    // above.
    EXPECT_GT (plotRedrawn, refreshes / 2);
    EXPECT_GT (meters[0].redrawn, 10);
    EXPECT_GT (meters[1].redrawn, 10);
    // Deletes the recorder, so areas must not be used after this.
    live.setCachedComponentImage (nullptr);
}

TEST_F (DashboardTest, TheSpectrumIsDrawnAtEverySecondRefreshAndFallsAsFastAsAtEveryRefresh)
{
    // Whether a refresh asked for the spectrum's plot to be redrawn.
    struct PlotRedrawn : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        // The assignment marks the redraw and at the same time returns true, which lets the
        // request go on to the parent as it would without this object.
        bool invalidateAll() override { return redrawn = true; }
        bool invalidate (const juce::Rectangle<int>&) override { return redrawn = true; }
        void releaseResources() override {}
        bool redrawn = false;
    };

    openDevices (48000.0);
    DashboardPage live (*state);
    showAlone (live, 1320);
    auto* plot = new PlotRedrawn();
    // Set on the spectrum alone, so requests from the meters or tiles do not count. The component
    // owns the object from here on.
    live.spectrum.setCachedComponentImage (plot);
    ui::SpectrumAnalyzer everyRefresh; // the spectrum as it was when it was drawn at every refresh
    auto mic = feeder();

    // Speech over noise (every spectrum moves), then a second and a half of silence in which both fall.
    const auto speech = germanSpeech (defaultSentence(), 48000.0, 0.5);
    const auto voiceWithNoise = mix (speech, brownNoise (-50.0, (double) speech.size() / 48000.0, 3, 48000.0));
    auto take = voiceWithNoise;
    // 72000 samples are 1.5 s at 48 kHz.
    take.resize (take.size() + 72000, 0.0f);
    // The bin nearest to 1000 Hz. A kSize of 2048, for instance, would give 42.67 and so bin 43.
    const auto bin = (size_t) std::lround (1000.0 * ui::SpectrumAnalyzer::kSize / 48000.0);

    int block = 0, refreshes = 0, drawn = 0, drawnTwiceInARow = 0;
    bool drawnBefore = false;
    float lastDifferenceDb = 0.0f;
    mic.play (take,
              [&]
              {
                  if (++block % 4 != 0) // about every 41 ms
                      return;
                  plot->redrawn = false;
                  live.refresh();
                  // Called within the same block as the page's refresh, so both analysers see the
                  // same samples and differ just in how often they are updated.
                  everyRefresh.update (*engine);
                  ++refreshes;
                  drawn += plot->redrawn ? 1 : 0;
                  // Alternation is checked by pairs of neighbours: a total of one half could also
                  // come from a run of redraws followed by a run of none.
                  drawnTwiceInARow += plot->redrawn && drawnBefore ? 1 : 0;
                  drawnBefore = plot->redrawn;
                  // In the refreshes between, the page's analyser still holds its older spectrum,
                  // and a comparison would measure that delay. The last value kept is from the end
                  // of the silence.
                  if (plot->redrawn) // both analysed the same samples just now
                      lastDifferenceDb = live.analyser.unprocessedDb[bin] - everyRefresh.unprocessedDb[bin];
              });

    EXPECT_GT (refreshes, 60);
    // Half of the refreshes less a little room for the beginning and for spectra that do not
    // change: 100 refreshes must give more than 42.
    EXPECT_GT (drawn, refreshes / 2 - 8); // the voice and its fall move every spectrum shown
    EXPECT_EQ (drawnTwiceInARow, 0);
    // After the silence both have fallen to the same level: the spectrum shown half as often falls as fast.
    EXPECT_LT (everyRefresh.unprocessedDb[bin], -150.0f);
    // With half as many updates, each has to fall twice as far to arrive at the same level. The
    // check before this makes sure that the fall was long enough to tell.
    EXPECT_NEAR (lastDifferenceDb, 0.0f, 0.5f);
    live.spectrum.setCachedComponentImage (nullptr);
}

TEST_F (DashboardTest, TheNoiseFloorTileAndTheHealthCheckHearTheRoomBeforeProcessing)
{
    // However strongly the chain cleans the room, the tile and the check read the microphone's own floor.
    struct Case
    {
        const char* what;
        bool brown;
        double roomDb;
        int noiseLevel, noiseEngine;
        juce::Colour colour;
        bool noisy;
    };
    // The first two rooms lie above the -45 dB where the tile turns red, the third below the -55
    // dB where it stops being green. With strong suppression a floor measured behind the chain
    // would read much lower and look quiet.
    const Case cases[] = {
        { "a loud room, strong classic suppression", false, -39.0, 3, 0, Theme::danger, true },
        { "a loud rumbling room, strong AI suppression", true, -39.0, 3, 1, Theme::danger, true },
        { "a quiet room", false, -65.0, 2, 0, Theme::good, false },
    };

    openDevices (48000.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Set before the sound begins, so that the suppression is at work from the first block.
        state->updateParams ([&] (ChainParams& p) { p.noise.level = c.noiseLevel; p.noise.engine = c.noiseEngine; });
        DashboardPage live (*state);
        showAlone (live, 1320);
        auto mic = feeder();
        const auto room = c.brown ? brownNoise (c.roomDb, 3.0, 17) : whiteNoise (c.roomDb, 3.0, 17);
        int block = 0;
        mic.play (room, [&] { if (++block % 4 == 0) live.refresh(); });

        const auto tile = live.noiseFloorTile.value;
        EXPECT_TRUE (tile.endsWith (" dBFS")) << tile;
        // getFloatValue stops at the decimal comma, so "-39,8 dBFS" is compared as -39 and the
        // tolerance has to cover that too. Even at its far end the expected colour holds: -39 less
        // 4 is -43, still above -45.
        EXPECT_NEAR (tile.getFloatValue(), c.roomDb, c.brown ? 4.0 : 1.5) << tile; // rumble reads a little under its level
        EXPECT_EQ (live.noiseFloorTile.valueColour, c.colour) << tile;
        EXPECT_EQ (live.diagnosticsBox.getText().contains (juce::String::fromUTF8 ("Hintergrundgeräusche zu laut")), c.noisy)
            << live.diagnosticsBox.getText();
    }
}

TEST_F (DashboardTest, SilenceReadsMinus120AndThePeakHoldFallsFromMinus90)
{
    openDevices (48000.0);
    auto mic = feeder();
    // Silence goes through first, so that the new page does not find anything but silence in the
    // engine.
    mic.play (silence (0.5, 48000.0));

    DashboardPage silent (*state); // made now: the device changes above refreshed the first page already
    for (int refresh = 1; refresh <= 120; ++refresh)
    {
        // A little more silence before each refresh keeps the stream running as it would in use.
        mic.play (silence (0.01, 48000.0));
        silent.refresh();
        // The hold starts at -90 and loses 0.3 dB per refresh: -90.3 after the first, -120 after
        // the hundredth. The last twenty rounds show that it stops there.
        ASSERT_NEAR (silent.peakHoldDb, juce::jmax (-120.0f, -90.0f - 0.3f * (float) refresh), 1.0e-3f) << refresh;
    }
    EXPECT_EQ (silent.peakHoldDb, -120.0f);
    EXPECT_LE (silent.inputMeter.rmsDb, -119.0f);
    EXPECT_EQ (silent.voiceTile.value, "Stille");
}

//==============================================================================
// Drawn as it is laid out

TEST_F (DashboardTest, TheTileGridHasFourOrTwoColumnsAndTheContentItsHeight)
{
    struct Case
    {
        int width, columns, height;
    };
    // The content of the smallest window: less the navigation and the scroll bar.
    const int smallest = ui::MainComponent::kMinimumWidth - ui::MainComponent::kSidebarWidth - 1 - ui::Page::kScrollBarThickness;
    // The step lies between 1100 and 1101 pixels. With two columns the eight tiles take four rows
    // instead of two, and two more rows of 82 pixels are the 164 between 1052 and 1216.
    const Case cases[] = { { 1320, 4, 1052 }, { 1101, 4, 1052 }, { 1100, 2, 1216 }, { 1000, 2, 1216 }, { smallest, 2, 1216 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        showAlone (*page, c.width);
        EXPECT_EQ (page->content.getWidth(), c.width);
        EXPECT_EQ (page->content.getHeight(), c.height);

        // The division drops the remainder. A width of 1320 gives (1320 - 48 - 28) / 4 = 311, one
        // of 1000 gives (1000 - 24 - 28) / 2 = 474.
        const int tileWidth = (c.width - 12 * c.columns - 28) / c.columns;
        const auto tiles = page->tilesInGridOrder();
        for (int i = 0; i < 8; ++i)
        {
            const auto bounds = tiles[(size_t) i]->getBounds();
            EXPECT_EQ (bounds.getWidth(), tileWidth) << i;
            EXPECT_EQ (bounds.getHeight(), 72) << i;
            // Column and row follow from the index: tile 5 is column 1 of row 1 with four columns,
            // but column 1 of row 2 with two. The columns are 12 pixels apart, the rows 82, which
            // is a tile's 72 and a gap of 10.
            EXPECT_EQ (bounds.getX(), tiles[0]->getX() + (i % c.columns) * (tileWidth + 12)) << i;
            EXPECT_EQ (bounds.getY(), tiles[0]->getY() + (i / c.columns) * 82) << i;
        }
        // The titles tie the order to the tiles; the positions alone would also hold for tiles
        // that had changed places.
        EXPECT_EQ (tiles[0]->title, "Mikrofon");
        EXPECT_EQ (tiles[4]->title, "Aktives Preset");
        EXPECT_LE (page->diagnosticsBox.getBottom(), c.height);
        EXPECT_EQ (page->diagnosticsBox.getHeight(), 150);
        EXPECT_EQ (page->spectrum.getHeight(), 270);
        EXPECT_LE (page->spectrum.getRight(), c.width - 20);
        EXPECT_LE (page->macroKnobs.back()->getRight(), c.width - 20);

        // Nothing in the top row covers another.
        EXPECT_LE (page->calibrationButton.getRight(), page->presetCombo.getX());
        EXPECT_LE (page->presetCombo.getRight(), page->monitoringButton.getX());
        EXPECT_LE (page->monitoringButton.getRight(), page->muteButton.getX());
        EXPECT_GE (page->presetCombo.getWidth(), 150);
        EXPECT_LE (page->voiceActivationSwitch.getRight(), page->noiseCombo.getX());
        ui::test::savePngForInspection (ui::test::render (page->content, Theme::background),
                                        "dashboard-width-" + juce::String (c.width));
    }
}

TEST_F (DashboardTest, TileDotsAreDrawnInTheThemesStatusColours)
{
    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        // The palette comes first, since the look-and-feel and the page made next take their
        // colours from it.
        ui::setTheme (dark, Theme::transparent);
        ui::VelloraLookAndFeel look; // made after the palette, as the rebuilt window's is
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        DashboardPage drawn (*state);
        showAlone (drawn, 1320, 1100);

        auto reading = healthyReading();
        // Between the limits of 30 and 60 ms, and the load below is above 0.8. Together with the
        // healthy values, the dots then show five different colours.
        reading.status.totalLatencyMs = 45.0f;  // amber
        reading.status.dspLoad = 0.9f;          // red
        drawn.showStatus (reading);

        const auto image = ui::test::render (drawn.content, Theme::background);
        ui::test::savePngForInspection (image, dark ? "dashboard-tiles-dark" : "dashboard-tiles-light");

        const struct
        {
            ui::StatusTile* tile;
            juce::Colour colour;
        } expected[] = { { &drawn.microphoneTile, Theme::good },  { &drawn.cableTile, Theme::good },
                         { &drawn.latencyTile, Theme::warning },  { &drawn.loadTile, Theme::danger },
                         { &drawn.presetTile, Theme::accent },    { &drawn.noiseFloorTile, Theme::good },
                         { &drawn.voiceTile, Theme::textMuted } };
        for (const auto& e : expected)
        {
            // The tile's bounds and the picture are both in the content's coordinates, so the
            // dot's place within the tile can be added directly.
            const auto dot = e.tile->getBounds().getTopLeft() + juce::Point<int> (16, 18);
            EXPECT_TRUE (ui::test::colourIs (image.getPixelAt (dot.x, dot.y), e.colour)) << e.tile->title;
        }

        // The headings stand out from the page in both palettes.
        EXPECT_GT (ui::test::countPixels (image, drawn.diagnosticsHeading.getBounds(), Theme::text, 40), 30);
        // The default must be put back before look goes out of scope at the end of this round, or
        // it would point to an object that is gone.
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    }
    // The last round left the dark palette behind; other tests compare with the light one.
    ui::setTheme (false, Theme::transparent);
}

} // namespace vlp::test
