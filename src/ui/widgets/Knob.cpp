#include "ui/widgets/Knob.h"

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
    pointerWatch.lastScreenPosition.reset(); // where the pointer was in another window says nothing here
    movedOntoMs.reset();
}

juce::Point<float> Knob::WheelSlider::PointerWatch::screenPosition (const juce::MouseEvent& event)
{
    return event.eventComponent->localPointToGlobal (event.position);
}

bool Knob::WheelSlider::PointerWatch::isOnKnob (const juce::MouseEvent& event) const
{
    return event.eventComponent == &owner || owner.isParentOf (event.eventComponent);
}

bool Knob::WheelSlider::PointerWatch::movedFromLastPlace (const juce::MouseEvent& event) const
{
    // A page that moves beneath the pointer sends its enter and move events where the last event already was.
    return lastScreenPosition.has_value() && screenPosition (event) != *lastScreenPosition;
}

void Knob::WheelSlider::PointerWatch::mouseEnter (const juce::MouseEvent& event)
{
    // The enter comes before the move that brought the pointer here, so the last place is still the one before.
    if (! isOnKnob (event))
        return;

    if (! movedFromLastPlace (event))
        owner.movedOntoMs.reset();
    else if (! owner.movedOntoMs.has_value())
        owner.movedOntoMs = event.eventTime.toMilliseconds(); // from the body to the value box it rests on still
}

void Knob::WheelSlider::PointerWatch::mouseExit (const juce::MouseEvent& event)
{
    // The framework names the component now under the pointer before it tells the old one that it was left.
    const auto* now = event.source.getComponentUnderMouse();
    if (isOnKnob (event) && ! (now == &owner || owner.isParentOf (now)))
        owner.movedOntoMs.reset();
}

void Knob::WheelSlider::PointerWatch::pointerAt (const juce::MouseEvent& event)
{
    // The mouse moving over a knob that slid under it brings the pointer onto the knob as well.
    if (isOnKnob (event) && movedFromLastPlace (event) && ! owner.movedOntoMs.has_value())
        owner.movedOntoMs = event.eventTime.toMilliseconds();
    lastScreenPosition = screenPosition (event);
}

void Knob::WheelSlider::PointerWatch::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // The framework's value box swallows the wheel: over it the knob decides as over itself, and a wheel it does
    // not take goes on to the page instead of stopping there.
    if (event.eventComponent != nullptr && event.eventComponent->getParentComponent() == &owner)
        owner.mouseWheelMove (event.getEventRelativeTo (&owner), wheel);
}

void Knob::WheelSlider::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const auto now = event.eventTime.toMilliseconds();
    const bool newMovement = now - lastWheelMs > kGestureGapMs;
    lastWheelMs = now;

    // The decision holds for the whole movement: a knob the pointer comes to rest on half-way is not taken over.
    if (newMovement)
        wheelTaken = movedOntoMs.has_value() && now - *movedOntoMs >= kRestMs;

    if (hasKeyboardFocus (true) || (wheelTaken && movedOntoMs.has_value()))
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
