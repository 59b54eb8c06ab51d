#include "FocusRing.h"

#include "Theme.h"

namespace vlp::ui
{

FocusRing::FocusRing (juce::Component& owner, juce::Component* keyContainer) : parent (owner), container (keyContainer)
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setAlwaysOnTop (true);
    parent.addChildComponent (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

FocusRing::~FocusRing()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    setTarget (nullptr);
}

void FocusRing::globalFocusChanged (juce::Component* focused)
{
    // A focus that a click moved needs no ring; one moved by the keyboard does. The framework tells of the focus
    // later: a quick click (a touchpad's tap) may be over by then, so a press since the last news of the focus, on
    // the focused control or inside it, counts as the click that moved it.
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto lastPress = mouse.getLastMouseDownTime();
    const bool pressedSince = lastPress != lastPressSeen;
    lastPressSeen = lastPress;
    const auto* underMouse = mouse.getComponentUnderMouse();
    const bool clickedThere = pressedSince && focused != nullptr && underMouse != nullptr
                              && (underMouse == focused || focused->isParentOf (underMouse));
    bool byMouse = juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() || clickedThere;
    // The control that last had the focus, told of again without a press since (the window got the focus back from
    // another one, or the framework tells the same focus twice): it came the way it came before.
    if (focused != nullptr && focused == lastFocused.getComponent() && ! pressedSince)
        byMouse = lastByMouse;
    if (focused != nullptr)
    {
        lastFocused = focused;
        lastByMouse = byMouse;
    }
    const bool inside = focused != nullptr && focused != &parent && focused != container.getComponent()
                        && parent.isParentOf (focused);
    const bool shownAfterClick = focused != nullptr && (bool) focused->getProperties()[kShownAfterClickProperty];
    setTarget (inside && (! byMouse || shownAfterClick) ? focused : nullptr);
}

void FocusRing::setTarget (juce::Component* focused)
{
    for (auto& w : watched)
        if (auto* c = w.getComponent())
            c->removeComponentListener (this);
    watched.clear();

    target = focused;
    for (auto* c = focused; c != nullptr && c != &parent; c = c->getParentComponent())
    {
        c->addComponentListener (this); // a move of any ancestor (a scroll) moves the control
        watched.add (c);
    }
    follow();
}

void FocusRing::follow()
{
    auto* t = target.getComponent();
    if (t == nullptr || ! t->isShowing())
    {
        setVisible (false);
        return;
    }

    const auto ring = parent.getLocalArea (t, t->getLocalBounds()).expanded (kGapPx + (int) kThicknessPx);

    // A control scrolled partly out of its viewport shows its ring only where the viewport shows the control, so
    // that the ring never lies over the header or a neighbouring page area.
    auto shown = ring;
    for (auto* c = t->getParentComponent(); c != nullptr && c != &parent; c = c->getParentComponent())
        if (auto* viewport = dynamic_cast<juce::Viewport*> (c))
            shown = shown.getIntersection (parent.getLocalArea (viewport, viewport->getLocalBounds()));

    if (shown.isEmpty())
    {
        setVisible (false);
        return;
    }

    ringInBounds = ring - shown.getPosition();
    setBounds (shown);
    toFront (false);
    setVisible (true);
    repaint();
}

void FocusRing::paint (juce::Graphics& g)
{
    g.setColour (Theme::accent);
    g.drawRoundedRectangle (ringInBounds.toFloat().reduced (kThicknessPx * 0.5f), 6.0f, kThicknessPx);
}

} // namespace vlp::ui
