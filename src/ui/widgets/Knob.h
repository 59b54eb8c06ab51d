#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <limits>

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

    /** The knob's slider: it turns with the mouse wheel only when the user means the knob, as desktop programs do:
        while it has the keyboard focus (a click or the keyboard gave it), or when the pointer rested on it before
        the wheel started. A wheel that scrolls the page on which the knob slides under the pointer goes on
        scrolling the page. */
    class WheelSlider : public juce::Slider
    {
    public:
        WheelSlider();
        ~WheelSlider() override;
        void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

        static constexpr juce::int64 kRestMs = 300;       // the pointer this long on the knob means the knob
        static constexpr juce::int64 kGestureGapMs = 250; // wheel events closer than this are one movement

    private:
        struct ArrivalWatch : juce::MouseListener
        {
            explicit ArrivalWatch (WheelSlider& s) : owner (s) {}
            void mouseEnter (const juce::MouseEvent& event) override;
            WheelSlider& owner;
        };

        ArrivalWatch arrivalWatch { *this };
        juce::int64 arrivedMs = 0;                                   // when the pointer came onto the knob
        juce::int64 lastWheelMs = std::numeric_limits<juce::int64>::min() / 2; // the last wheel event over it
        bool wheelTaken = false;                                     // the knob's decision for this movement
    };

    WheelSlider slider;
    juce::Label label;

    static constexpr int kCaptionHeight = 18;
    static constexpr int kValueBoxWidth = 80;
    static constexpr int kValueBoxHeight = 18;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

} // namespace vlp::ui
