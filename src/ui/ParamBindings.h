#pragma once

#include "dsp/ChainParams.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace vlp
{
class AppState;
}

namespace vlp::ui
{

/** Ties a page's controls to fields of the current parameters in both directions: a user's change is one
    AppState::updateParams; every parameter change reaches the controls through the refreshers, which set them
    without notification so that nothing is edited back. Controls and bindings belong to the same page.
    Message thread only. */
class ParamBindings
{
public:
    /** One float field of a mutable record. */
    using SliderAccessor = std::function<float& (ChainParams&)>;
    /** One bool field of a mutable record. */
    using ToggleAccessor = std::function<bool& (ChainParams&)>;
    /** The value a combo box shows (item id = value + 1). */
    using ComboGetter = std::function<int (const ChainParams&)>;
    /** Writes a chosen value; may set several fields. */
    using ComboSetter = std::function<void (ChainParams&, int)>;

    explicit ParamBindings (AppState& state) : appState (&state) {}

    /** Shows the current parameters on every bound control, in the order of binding. */
    void refreshAll();

    AppState* appState;                          // never null
    std::vector<std::function<void()>> refreshers; // one per bound control

private:
    JUCE_DECLARE_NON_COPYABLE (ParamBindings)
};

/** Each value change of the slider (every step of a drag) edits the field once; the refresher leaves a slider
    alone while the user holds the mouse on it. */
void bindSlider (ParamBindings& bindings, juce::Slider& slider, ParamBindings::SliderAccessor accessor);

/** A click flips the toggle and writes its new state. */
void bindToggle (ParamBindings& bindings, juce::ToggleButton& toggle, ParamBindings::ToggleAccessor accessor);

/** Item ids must be value + 1; an empty selection writes nothing, a value without an item shows no selection. */
void bindCombo (ParamBindings& bindings, juce::ComboBox& combo, ParamBindings::ComboGetter getter,
                ParamBindings::ComboSetter setter);

} // namespace vlp::ui
