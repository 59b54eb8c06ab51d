#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vlp::ui
{

/**
    Shows where the keyboard focus is: a ring in the accent colour around whichever control inside its parent has
    the focus, drawn above everything and transparent to the mouse. It appears when the focus moved by keyboard
    (Tab, arrow keys) and not when a click moved it, since the clicked control is plain to see, unless the control
    carries the property kShownAfterClickProperty: one for which the focus means more than the keys (a knob that
    has it takes the mouse wheel) shows it however it came. One ring serves
    a whole window: it follows the focused control when it moves, is resized or scrolls. Message thread only.
*/
class FocusRing final : public juce::Component, private juce::FocusChangeListener, private juce::ComponentListener
{
public:
    /** Adds itself to `parent` as its top-most child. `container` (may be null) is a component that takes the
        focus only to pass keys on to its controls: it gets no ring. */
    FocusRing (juce::Component& parent, juce::Component* container);
    ~FocusRing() override;

    void paint (juce::Graphics& g) override;

    /** The control the ring is drawn around now, or nullptr. */
    juce::Component* getTarget() const noexcept { return target.getComponent(); }

    /** A control with this property set to true shows its ring also when a click gave it the focus. */
    static constexpr const char* kShownAfterClickProperty = "focusRingAfterClick";

    static constexpr float kThicknessPx = 2.0f;
    static constexpr int kGapPx = 2; // between the control and the ring

private:
    void globalFocusChanged (juce::Component* focused) override;
    void componentMovedOrResized (juce::Component&, bool, bool) override { follow(); }
    void componentVisibilityChanged (juce::Component&) override { follow(); }
    void setTarget (juce::Component* focused);
    void follow();

    juce::Component& parent;
    juce::Component::SafePointer<juce::Component> container;
    juce::Component::SafePointer<juce::Component> target;
    juce::Array<juce::Component::SafePointer<juce::Component>> watched; // the target and its ancestors up to the parent
    juce::Time lastPressSeen; // the mouse's last press when the focus was last told of
    juce::Component::SafePointer<juce::Component> lastFocused; // the control that last had the focus ...
    bool lastByMouse = false;                                  // ... and whether a click gave it
    juce::Rectangle<int> ringInBounds; // the whole ring in this component's coordinates; the bounds may cut it

    JUCE_DECLARE_NON_COPYABLE (FocusRing)
};

} // namespace vlp::ui
