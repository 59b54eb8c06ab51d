#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vlp::ui
{

class SpectrumAnalyzer;

/** Draws a page's live spectra on the logarithmic 20 Hz .. 20 kHz axis from -90 to 0 dB: the processed voice filled
    in the accent colour and, when asked, the unprocessed voice as a muted line. The page updates the analyser and
    repaints the view. Message thread only. */
class SpectrumView : public juce::Component
{
public:
    /** The analyser belongs to the page and outlives the view; null draws only background, grid and legend. */
    explicit SpectrumView (SpectrumAnalyzer* pageAnalyzer) : analyzer (pageAnalyzer) {}

    /** The plot inside a view of this size. */
    static juce::Rectangle<float> plotArea (int width, int height);

    void paint (juce::Graphics&) override;

    bool showUnprocessed = true;
    SpectrumAnalyzer* analyzer; // not owned

    static constexpr float kMinDb = -90.0f, kMaxDb = 0.0f, kStepDb = 15.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumView)
};

} // namespace vlp::ui
