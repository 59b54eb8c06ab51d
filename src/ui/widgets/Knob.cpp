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
    addMouseListener (&arrivalWatch, true); // the value box too
}

Knob::WheelSlider::~WheelSlider()
{
    removeMouseListener (&arrivalWatch);
}

void Knob::WheelSlider::ArrivalWatch::mouseEnter (const juce::MouseEvent& event)
{
    owner.arrivedMs = event.eventTime.toMilliseconds();
}

void Knob::WheelSlider::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const auto now = event.eventTime.toMilliseconds();
    const bool newMovement = now - lastWheelMs > kGestureGapMs;
    lastWheelMs = now;

    // The decision holds for the whole movement: a page scrolled under the pointer is not taken over half-way.
    if (newMovement)
        wheelTaken = now - arrivedMs >= kRestMs;

    if (hasKeyboardFocus (true) || wheelTaken)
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
