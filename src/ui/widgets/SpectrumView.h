#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <optional>

namespace vlp::ui
{

class SpectrumAnalyzer;

/** Draws a page's live spectra on the logarithmic 20 Hz .. 20 kHz axis from -90 to 0 dB: the processed voice filled
    in the accent colour and, when asked, the unprocessed voice as a muted line. The page updates the analyser and
    calls curvesChanged, which redraws the plot alone: the plot is a child of its own that covers its area with the
    background, so that neither the frame, the axis labels nor anything behind the view is drawn again for a new
    spectrum. Message thread only. */
class SpectrumView : public juce::Component
{
public:
    /** The analyser belongs to the page and outlives the view; null draws only background, grid and legend. */
    explicit SpectrumView (SpectrumAnalyzer* pageAnalyzer);

    /** The plot inside a view of this size. */
    static juce::Rectangle<float> plotArea (int width, int height);

    /** Redraws what the new spectra change of the plot: in each of its vertical strips, the rows the curves pass
        through as drawn before or now (above them lies the background, below them the fill, the same either way). */
    void curvesChanged();

    void paint (juce::Graphics&) override;
    void resized() override;

    bool showUnprocessed = true;
    SpectrumAnalyzer* analyzer; // not owned

    static constexpr float kMinDb = -90.0f, kMaxDb = 0.0f, kStepDb = 15.0f;

private:
    /** The plot area, opaque: background, grid lines, curves and legend, drawn in the view's coordinates. */
    class Plot : public juce::Component
    {
    public:
        explicit Plot (SpectrumView& owner);
        void paint (juce::Graphics&) override;

    private:
        SpectrumView& view;
    };
    Plot plot { *this };

    static constexpr int kStrips = 16;
    std::array<std::optional<juce::Range<float>>, kStrips> drawnSpans; // the rows the curves passed through, per strip

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumView)
};

} // namespace vlp::ui
