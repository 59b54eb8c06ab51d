/*
 * Connects sliders, toggles and combo boxes to parameter fields by installing a change callback on
 * each control and queuing a matching refresher. The callbacks write through
 * AppState::updateParams, while the refreshers read getParams and set the control silently.
 */
#include "ui/ParamBindings.h"

#include "state/AppState.h"

namespace vlp::ui
{

void ParamBindings::refreshAll()
{
    // A refresher must not bind another control, since growing the vector would invalidate this
    // loop.
    for (auto& refresh : refreshers)
        refresh();
}

void bindSlider (ParamBindings& bindings, juce::Slider& slider, ParamBindings::SliderAccessor accessor)
{
    // Both lambdas keep these raw pointers, so the bindings and the slider must still exist
    // whenever either one runs.
    auto* b = &bindings;
    auto* s = &slider;

    slider.onValueChange = [b, s, accessor]
    {
        const auto value = (float) s->getValue();
        b->appState->updateParams ([&] (ChainParams& params) { accessor (params) = value; });
    };

    bindings.refreshers.push_back ([b, s, accessor]
    {
        // The accessor needs a mutable record, so it gets a local copy.
        auto copy = b->appState->getParams();

        if (s->isMouseButtonDown())
            return; // the user is dragging it; it shows the clamped value after release

        s->setValue (accessor (copy), juce::dontSendNotification);
    });
}

void bindToggle (ParamBindings& bindings, juce::ToggleButton& toggle, ParamBindings::ToggleAccessor accessor)
{
    auto* b = &bindings;
    auto* t = &toggle;

    toggle.setClickingTogglesState (true);
    toggle.onClick = [b, t, accessor]
    {
        // JUCE flips the state before onClick, so this reads the new one.
        const bool value = t->getToggleState();
        b->appState->updateParams ([&] (ChainParams& params) { accessor (params) = value; });
    };

    bindings.refreshers.push_back ([b, t, accessor]
    {
        auto copy = b->appState->getParams();
        t->setToggleState (accessor (copy), juce::dontSendNotification);
    });
}

void bindCombo (ParamBindings& bindings, juce::ComboBox& combo, ParamBindings::ComboGetter getter,
                ParamBindings::ComboSetter setter)
{
    auto* b = &bindings;
    auto* c = &combo;

    combo.onChange = [b, c, setter]
    {
        const auto id = c->getSelectedId();
        if (id < 1)
            return; // nothing selected

        // Item id 3 writes value 2.
        b->appState->updateParams ([&] (ChainParams& params) { setter (params, id - 1); });
    };

    // Value 2 selects id 3; value -1 gives id 0, which clears the selection.
    bindings.refreshers.push_back ([b, c, getter]
    { c->setSelectedId (getter (b->appState->getParams()) + 1, juce::dontSendNotification); });
}

} // namespace vlp::ui
