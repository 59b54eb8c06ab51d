#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vlp::ui
{

/** The dashboard's voice-activation meter: the voice level on a -80..0 dB track, the muted zone below the
    threshold, and the threshold itself, which the user drags in 0.5 dB steps; below the track its scale, and
    below that the status line. The page feeds it on every refresh;
    it holds no timer and no engine reference. Message thread only. */
class ActivationMeter : public juce::Component
{
public:
    ActivationMeter();

    /** The level rises at once and falls 35 % of the way per call; threshold and states are stored. A new level
        repaints only the stretch of the track where the bar's end moved; a new threshold or state, everything. */
    void setState (float levelDb, float thresholdDb, bool open, bool enabled);

    /** Moves the threshold to the mouse position (0.5 dB steps over -80..0) and reports it. */
    void setThresholdFromMouse (const juce::MouseEvent&);

    /** The status line: the gate state and the threshold, in the active language. */
    juce::String getStatusText() const;

    /** The x of a level or threshold on the track. */
    float xForDb (float db) const;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void (float)> onThresholdChanged;
    std::function<void()> onDragEnd;

    float levelDb = -120.0f;
    float displayLevelDb = -120.0f;
    float thresholdDb = -45.0f;
    bool open = false;
    bool enabled = true;

    static constexpr float kMinDb = -80.0f;
    static constexpr float kTrackX = 2.0f, kTrackY = 8.0f;
    static constexpr int kStatusRowHeight = 14; // px below the scale, for the status line

    /** Track width and height for the current size; either may be 0. */
    float getTrackWidth() const;
    float getTrackHeight() const;

private:
    /** The x of the level bar's right end for a level (never left of its minimum length). */
    float barEndX (float db) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ActivationMeter)
};

} // namespace vlp::ui
