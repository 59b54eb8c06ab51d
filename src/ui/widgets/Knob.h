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

    /** The knob's slider: it turns with the mouse wheel only while it has the keyboard focus (a click or the
        keyboard gave it) and only for a movement of the wheel that began over it: a knob the pointer merely rests
        on, or one that slides under the pointer while the page scrolls, leaves the wheel to the page. A click
        anywhere else in the window takes the focus from it (to the nearest control that takes the focus there, or
        to none); while it has the focus, the window's focus ring shows it, whether a click or the keyboard gave it. */
    class WheelSlider : public juce::Slider
    {
    public:
        WheelSlider();
        ~WheelSlider() override;
        void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
        void parentHierarchyChanged() override;

        static constexpr juce::int64 kGestureGapMs = 250; // wheel events closer than this are one movement

    private:
        /** Watches every pointer event of the knob's window: clicks elsewhere, and where the wheel turns. */
        struct PointerWatch : juce::MouseListener
        {
            explicit PointerWatch (WheelSlider& s) : owner (s) {}
            void mouseDown (const juce::MouseEvent& event) override;
            void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

            bool isOnKnob (const juce::MouseEvent& event) const;

            WheelSlider& owner;
        };

        void watchWindow();

        PointerWatch pointerWatch { *this };
        juce::WeakReference<juce::Component> watchedWindow; // the top-level component the watch listens to
        juce::int64 lastWheelMs = std::numeric_limits<juce::int64>::min() / 2; // the window's last wheel event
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
