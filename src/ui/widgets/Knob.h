#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vlp::ui
{

/** A caption over a rotary slider with an editable value box; in frequency mode the value reads as Hz or kHz.
    Pages bind Knob::slider to a parameter. Message thread only. */
class Knob : public juce::Component
{
public:
    /** A mid-point strictly inside the range skews the travel so that it sits at the centre of the knob. A
        double-click returns to 0 when the range spans 0, else to the mid-point when it is above 0, else to min. */
    Knob (const juce::String& caption, double min, double max, double step, const juce::String& suffix, double mid,
          int decimals, bool frequencyMode = false);

    void resized() override;

    juce::Slider slider;
    juce::Label label;

    static constexpr int kCaptionHeight = 18;
    static constexpr int kValueBoxWidth = 80;
    static constexpr int kValueBoxHeight = 18;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

} // namespace vlp::ui
