#include "ui/widgets/Knob.h"

#include "ui/FocusRing.h"
#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/widgets/FrequencyText.h"

namespace vlp::ui
{

Knob::Knob (const juce::String& caption, double min, double max, double step, const juce::String& suffix, double mid,
            int decimals, bool frequencyMode)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, kValueBoxWidth, kValueBoxHeight);
    slider.setRange (min, max, step);

    if (min < mid && mid < max)
        slider.setSkewFactorFromMidPoint (mid);

    slider.setNumDecimalPlacesToDisplay (juce::jmax (decimals, 0));
    slider.setTextValueSuffix (suffix);

    double doubleClickValue = min;
    if (min < 0.0 && 0.0 < max)
        doubleClickValue = 0.0;
    else if (mid > 0.0)
        doubleClickValue = mid;
    slider.setDoubleClickReturnValue (true, juce::jlimit (min, juce::jmax (min, max), doubleClickValue));

    if (frequencyMode)
    {
        slider.textFromValueFunction = [] (double hz) { return formatFrequency (hz); };
        slider.valueFromTextFunction = [] (const juce::String& text) { return parseFrequencyText (text); };
    }
    else if (decimals > 0)
    {
        // The value box writes and reads the active language's decimal mark ("-3,5 dB" in German).
        slider.textFromValueFunction = [decimals] (double value) { return formatDecimal (value, decimals); };
        slider.valueFromTextFunction = [] (const juce::String& text)
        {
            auto t = text.trim();
            while (t.startsWithChar ('+'))
                t = t.substring (1).trimStart();
            return t.initialSectionContainingOnly ("0123456789.,-").replaceCharacter (',', '.').getDoubleValue();
        };
    }
    slider.updateText();

    label.setText (caption, juce::dontSendNotification);
    label.setFont (uiFont (13.0f));
    label.setColour (juce::Label::textColourId, Theme::textSecondary);
    label.setJustificationType (juce::Justification::centred);
    label.setBorderSize ({ 1, 0, 1, 0 }); // the caption is centred: the knob's whole width is its room

    addAndMakeVisible (slider);
    addAndMakeVisible (label);
}

Knob::WheelSlider::WheelSlider()
{
    setWantsKeyboardFocus (true); // a click or the Tab key makes the knob the one the wheel turns
    getProperties().set (FocusRing::kShownAfterClickProperty, true); // the focus gives it the wheel: it shows
    watchWindow();
}

Knob::WheelSlider::~WheelSlider()
{
    if (auto* window = watchedWindow.get())
        window->removeMouseListener (&pointerWatch);
}

void Knob::WheelSlider::parentHierarchyChanged()
{
    juce::Slider::parentHierarchyChanged();
    watchWindow();
}

void Knob::WheelSlider::watchWindow()
{
    auto* window = getTopLevelComponent();
    if (window == watchedWindow.get())
        return;

    if (auto* previous = watchedWindow.get())
        previous->removeMouseListener (&pointerWatch);

    // The events of every component in the window, the knob's own and its value box's included.
    window->addMouseListener (&pointerWatch, true);
    watchedWindow = window;
}

bool Knob::WheelSlider::PointerWatch::isOnKnob (const juce::MouseEvent& event) const
{
    return event.eventComponent == &owner || owner.isParentOf (event.eventComponent);
}

void Knob::WheelSlider::PointerWatch::mouseDown (const juce::MouseEvent& event)
{
    // A click on a control moves the focus there by itself; one on what takes no focus (a page's background, a
    // caption) would leave it on the knob. It goes to the nearest around the click that takes it, else nowhere.
    if (isOnKnob (event) || ! owner.hasKeyboardFocus (true))
        return;

    for (auto* c = event.eventComponent; c != nullptr; c = c->getParentComponent())
        if (c->getWantsKeyboardFocus() && c->isShowing() && c->isEnabled())
        {
            c->grabKeyboardFocus();
            if (! owner.hasKeyboardFocus (true))
                return;
        }
    owner.giveAwayKeyboardFocus();
}

void Knob::WheelSlider::PointerWatch::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // The framework's value box swallows the wheel: over it the knob decides as over itself, and a wheel it does
    // not take goes on to the page instead of stopping there.
    if (event.eventComponent != nullptr && event.eventComponent->getParentComponent() == &owner)
        owner.mouseWheelMove (event.getEventRelativeTo (&owner), wheel);
    else if (! isOnKnob (event))
        owner.lastWheelMs = event.eventTime.toMilliseconds(); // a movement elsewhere: the page's, say
}

void Knob::WheelSlider::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const auto now = event.eventTime.toMilliseconds();
    const bool newMovement = now - lastWheelMs > kGestureGapMs;
    lastWheelMs = now;

    // The decision holds for the whole movement: a scroll of the page that carries the knob under the pointer
    // goes on scrolling the page.
    if (newMovement)
        wheelTaken = hasKeyboardFocus (true);

    if (wheelTaken && hasKeyboardFocus (true))
        juce::Slider::mouseWheelMove (event, wheel);
    else
        juce::Component::mouseWheelMove (event, wheel); // on to the page, which scrolls
}

void Knob::resized()
{
    const auto captionHeight = juce::jmin (getHeight(), kCaptionHeight);
    label.setBounds (0, 0, getWidth(), captionHeight);
    slider.setBounds (0, captionHeight, getWidth(), getHeight() - captionHeight);
}

} // namespace vlp::ui
