#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <limits>
#include <optional>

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
        while it has the keyboard focus (a click or the keyboard gave it), or when the mouse moved the pointer onto it
        and the pointer rested there before the wheel started. A knob that slides under a pointer standing still
        while the page scrolls never takes the wheel, however slowly the wheel turns: the page goes on scrolling. */
    class WheelSlider : public juce::Slider
    {
    public:
        WheelSlider();
        ~WheelSlider() override;
        void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
        void parentHierarchyChanged() override;

        static constexpr juce::int64 kRestMs = 300;       // the pointer this long on the knob means the knob
        static constexpr juce::int64 kGestureGapMs = 250; // wheel events closer than this are one movement

    private:
        /** Watches every pointer event of the knob's window: where the pointer was before it came onto the knob
            tells a move of the mouse from a knob carried under a pointer that stood still. */
        struct PointerWatch : juce::MouseListener
        {
            explicit PointerWatch (WheelSlider& s) : owner (s) {}
            void mouseEnter (const juce::MouseEvent& event) override;
            void mouseExit (const juce::MouseEvent& event) override;
            // Only the events that move the pointer: a wheel or a click comes where the last move left it, and
            // their handlers may already have moved the component the event is told in.
            void mouseMove (const juce::MouseEvent& event) override { pointerAt (event); }
            void mouseDrag (const juce::MouseEvent& event) override { pointerAt (event); }
            void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

            void pointerAt (const juce::MouseEvent& event);
            bool isOnKnob (const juce::MouseEvent& event) const;
            bool movedFromLastPlace (const juce::MouseEvent& event) const;
            static juce::Point<float> screenPosition (const juce::MouseEvent& event);

            WheelSlider& owner;
            std::optional<juce::Point<float>> lastScreenPosition; // of the window's last pointer move, if any
        };

        void watchWindow();

        PointerWatch pointerWatch { *this };
        juce::WeakReference<juce::Component> watchedWindow; // the top-level component the watch listens to
        std::optional<juce::int64> movedOntoMs; // when the mouse moved the pointer onto the knob; empty otherwise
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
