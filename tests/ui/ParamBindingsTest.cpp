/*
 * Drives sliders, a toggle and a combo box bound to ChainParams fields on a live application state
 * and checks both directions: a control's change reaches its field once, clamped, and a change of
 * the state moves the controls without being written back. The loop runs from the control through
 * the state to listener.onParams, which in most tests calls refreshAll. Notification and refresh
 * finish inside the call that caused them, so results are read at once; the toggle's click alone
 * needs the message loop.
 */
#include "state/AppStateFixture.h"
#include "ui/ParamBindings.h"

namespace vlp::ui
{
namespace
{
    /** A page's worth of bound controls on the real application state with the engine's test devices. */
    class ParamBindingsTest : public vlp::test::AppStateFixture
    {
    protected:
        // The devices are added before createState(), so that the state finds them when it starts;
        // the bindings come last because they need the finished state.
        void SetUp() override
        {
            auto& script = addType ("Test");
            addDevice (script, "Test Mic", true);
            addDevice (script, "CABLE Input (Test)", false);
            createState();
            state->addListener (&listener);
            bindings = std::make_unique<ParamBindings> (*state);
        }

        // The bindings go while the state and the controls still exist. The listener is a member
        // here and dies before the base class's state, so it must be taken off the state's list
        // first.
        void TearDown() override
        {
            bindings.reset();
            state->removeListener (&listener);
        }

        // Ids are the value plus one, because a JUCE combo box keeps id 0 for "nothing selected":
        // style 4 is id 5.
        static void addStyles (juce::ComboBox& box)
        {
            for (int value = 0; value < 6; ++value)
                box.addItem ("Stil " + juce::String (value), value + 1);
        }

        vlp::test::RecordingListener listener;
        std::unique_ptr<ParamBindings> bindings;

        // Wider than the field's range, so that clamping shows.
        juce::Slider first { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
        juce::Slider second { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
        juce::ToggleButton toggle;
        juce::ComboBox combo;
    };

    float& threshold (ChainParams& p) { return p.gate.thresholdDb; }
} // namespace

TEST_F (ParamBindingsTest, TwoSlidersOnOneFieldMakeOneEditAndTheOtherShowsTheClampedValue)
{
    first.setRange (-120.0, 20.0, 0.0);
    second.setRange (-120.0, 20.0, 0.0);
    bindSlider (*bindings, first, threshold);
    bindSlider (*bindings, second, threshold);

    int secondEchoes = 0;
    int paramsSeen = 0;
    listener.onParams = [&]
    {
        ++paramsSeen;
        bindings->refreshAll(); // as a page does on paramsChanged
    };
    // Wrapped after bindSlider, so that previous holds the binding's own handler and edits still
    // pass through it. A refresh that notified would show up in secondEchoes.
    second.onValueChange = [previous = second.onValueChange, &secondEchoes]
    {
        ++secondEchoes;
        previous();
    };

    first.setValue (12.0, juce::sendNotificationSync); // above the field's range of -90..0

    EXPECT_EQ (paramsSeen, 1);
    EXPECT_EQ (secondEchoes, 0);
    EXPECT_EQ (state->getParams().gate.thresholdDb, 0.0f);
    EXPECT_EQ (second.getValue(), 0.0);
    EXPECT_EQ (first.getValue(), 0.0); // not held by the mouse, so it shows the clamped value too
    EXPECT_TRUE (state->isModified());

    // -30.5 is exact in float and in double, so the values can be compared without a tolerance.
    first.setValue (-30.5, juce::sendNotificationSync);
    EXPECT_EQ (paramsSeen, 2);
    EXPECT_EQ (secondEchoes, 0);
    EXPECT_EQ (second.getValue(), -30.5);
}

TEST_F (ParamBindingsTest, PresetLoadMovesEveryBoundControlWithOneNotificationAndNoEditBack)
{
    first.setRange (-90.0, 0.0, 0.0);
    second.setRange (-60.0, 0.0, 0.0);
    addStyles (combo);

    bindSlider (*bindings, first, threshold);
    bindSlider (*bindings, second, [] (ChainParams& p) -> float& { return p.comp.thresholdDb; });
    bindToggle (*bindings, toggle, [] (ChainParams& p) -> bool& { return p.comp.enabled; });
    bindCombo (
        *bindings, combo, [] (const ChainParams& p) { return p.comp.style; },
        [] (ChainParams& p, int value) { p.comp.style = value; });
    bindings->refreshAll();
    listener.onParams = [this] { bindings->refreshAll(); };

    ChainParams preset;
    preset.gate.thresholdDb = -52.0f;
    preset.comp.thresholdDb = -31.0f;
    preset.comp.enabled = false;
    preset.comp.style = 4;

    state->applyPresetParams (preset, "Test-Preset");

    // The one notification is the preset's own. A control that wrote its refreshed value back
    // would raise the count or mark the state as modified.
    EXPECT_EQ (listener.params, 1);
    EXPECT_FALSE (state->isModified()) << "a control edited the preset back";
    EXPECT_EQ (first.getValue(), -52.0);
    EXPECT_EQ (second.getValue(), -31.0);
    EXPECT_FALSE (toggle.getToggleState());
    EXPECT_EQ (combo.getSelectedId(), 5);

    // A replacement of the whole parameter set through the state does the same.
    state->updateParams ([] (ChainParams& p) { p = ChainParams(); });
    EXPECT_EQ (listener.params, 2);
    EXPECT_EQ (first.getValue(), (double) ChainParams().gate.thresholdDb);
    EXPECT_EQ (combo.getSelectedId(), ChainParams().comp.style + 1);
    EXPECT_TRUE (toggle.getToggleState());
}

TEST_F (ParamBindingsTest, ComboWritesValueFromItemIdAndIgnoresAnEmptySelection)
{
    addStyles (combo);
    bindCombo (
        *bindings, combo, [] (const ChainParams& p) { return p.comp.style; },
        [] (ChainParams& p, int value) { p.comp.style = value; });
    listener.onParams = [this] { bindings->refreshAll(); };

    combo.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (state->getParams().comp.style, 2);
    EXPECT_EQ (listener.params, 1);

    // Converted like the other ids, 0 would become style -1; instead neither the count nor the
    // style may move.
    combo.setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (listener.params, 1);
    EXPECT_EQ (state->getParams().comp.style, 2);

    // A value without an item shows no selection.
    state->updateParams ([] (ChainParams& p) { p.noise.level = 3; });
    bindCombo (
        *bindings, combo, [] (const ChainParams&) { return 40; }, [] (ChainParams&, int) {});
    // Runs the newest refresher alone, since the combo's first binding is still registered and
    // would show the style again. Value 40 would need id 41, but the ids end at 6.
    bindings->refreshers.back()();
    EXPECT_EQ (combo.getSelectedId(), 0);
}

TEST_F (ParamBindingsTest, ClickingAToggleWritesItsNewState)
{
    bindToggle (*bindings, toggle, [] (ChainParams& p) -> bool& { return p.deEsser.enabled; });
    bindings->refreshAll();
    ASSERT_TRUE (toggle.getToggleState());

    // triggerClick() posts the click as a message, so the state is unchanged until pumpMessages()
    // has run.
    toggle.triggerClick();
    pumpMessages();

    EXPECT_FALSE (state->getParams().deEsser.enabled);
    EXPECT_EQ (listener.params, 1);

    toggle.triggerClick();
    pumpMessages();
    EXPECT_TRUE (state->getParams().deEsser.enabled);
}

TEST_F (ParamBindingsTest, TypingIntoAKnobsValueBoxEditsOnce)
{
    first.setRange (-120.0, 20.0, 0.1);
    bindSlider (*bindings, first, threshold);
    listener.onParams = [this] { bindings->refreshAll(); };

    // -95 lies within the slider's own range, so it is the field that clamps it to -90, and the
    // refresh then brings the slider back to that.
    first.setValue (first.getValueFromText ("-95.0"), juce::sendNotificationSync);

    EXPECT_EQ (listener.params, 1);
    EXPECT_EQ (state->getParams().gate.thresholdDb, -90.0f);
    EXPECT_EQ (first.getValue(), -90.0);
}

} // namespace vlp::ui
