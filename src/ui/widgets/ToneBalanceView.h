#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace vlp::ui
{

/** The tone balance of a calibration over 90 Hz .. 14 kHz and -24 .. +12 dB: the microphone's measured curve, the
    target and the curve after the proposed settings, with the band above the microphone's bandwidth shaded. Lists
    of unequal length show only the card. Message thread only. */
class ToneBalanceView : public juce::Component
{
public:
    ToneBalanceView() = default;

    /** Takes the four lists over (Hz, dB, dB, dB, one value per band) and the bandwidth; repaints. */
    void setData (std::vector<float> frequencies, std::vector<float> before, std::vector<float> target,
                  std::vector<float> after, float bandwidthHz);

    /** The plot of a view of this size. */
    static juce::Rectangle<float> plotArea (int width, int height);

    /** The x of a frequency and the y of a level in a plot. */
    static float xOf (float hz, juce::Rectangle<float> plot);
    static float yOf (float db, juce::Rectangle<float> plot);

    void paint (juce::Graphics&) override;

    std::vector<float> frequencies, before, target, after;
    float bandwidthHz = 20000.0f;

    static constexpr float kMinHz = 90.0f, kMaxHz = 14000.0f;
    static constexpr float kMinDb = -24.0f, kMaxDb = 12.0f;
    static constexpr float kBandwidthReach = 1.15f; // curves go on this far beyond the measured bandwidth

private:
    bool hasConsistentData() const;
    void drawToneCurve (juce::Graphics&, juce::Rectangle<float> plot, const std::vector<float>& values,
                        juce::Colour colour, float thickness, bool dashed) const;
    static int drawLegendEntry (juce::Graphics&, int x, const juce::String& text, juce::Colour colour);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToneBalanceView)
};

} // namespace vlp::ui
