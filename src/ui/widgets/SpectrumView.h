#pragma once

#include "ui/widgets/FrequencyPlot.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <optional>
#include <vector>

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

    /** Redraws what the new spectra change of the plot: in each of its vertical strips, the rows each curve passes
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

    /** Brings `picture` up to date with the analyser's spectra, in the plot's own coordinates, as the framework would
        draw the plot. Only the areas the last curvesChanged calls redrew are drawn again, when the curves are still
        the ones they announced; anything else (a new size or palette, spectra nobody announced) draws it whole. The
        fill under the processed line is blended column by column (the line is straight across each pixel column),
        which costs a fraction of filling the path with a gradient. */
    void drawPicture();
    /** Draws the plot straight into a context whose pixels are not the component's (a scaled display). */
    void drawPlot (juce::Graphics&);
    /** Blends the processed spectrum's gradient fill under `processedPoints` into the picture, inside `within` (plot
        pixels) only. */
    void fillUnderProcessedLine (juce::Rectangle<int> within);
    /** Strokes a curve (`kSpectrumLineWidth` wide, antialiased) into the picture, inside `areas` (plot pixels)
        only, as the framework strokes the path through its points (the same outline; the pixels' shares of it
        estimated from their centres' distance to it). With `underFill`, the line lies under the processed fill:
        where the picture already shows the fill's whole columns (from wholeUnderFrom down), a pixel it reaches
        becomes the backdrop, the line and the fill over each other. */
    void strokeLine (const std::vector<juce::Point<float>>& points, juce::Colour colour,
                     const juce::RectangleList<int>& areas, bool underFill = false);
    /** The processed fill's outline over each plot column (fillEdges) and the rows it covers wholly (wholeUnderFrom). */
    void findFillOutline (juce::Rectangle<float> area);
    void drawLegend (juce::Graphics&, juce::Rectangle<float> area) const;

    juce::Image backdrop, picture;                // background and grid lines; the plot as shown (plot-sized)
    juce::Image filledBackdrop;                   // the backdrop under a whole column of the processed fill
    struct FillEdge // the processed fill's outline across one plot column
    {
        float y0 = 0.0f, y1 = 0.0f; // its height at the column's left and right edge
        float width = 1.0f;         // of the column inside the fill: less at the plot's right edge
    };
    std::vector<FillEdge> fillEdges;              // per plot column the fill reaches, from the left
    std::vector<int> wholeUnderFrom;              // per plot column, the first row wholly under the fill (h: none)
    std::array<juce::uint32, 4> pictureColours {}; // the theme's background, border, accent and muted text it shows
    std::vector<juce::Point<float>> processedPoints, unprocessedPoints; // the curves, in the view's coordinates
    std::vector<juce::Point<float>> announcedProcessed, announcedUnprocessed; // the curves curvesChanged last saw
    SpectrumColumns columns; // the bins under each point of the curves
    bool pictureWhole = false; // the picture shows the curves that curvesChanged saw before the announced ones
    juce::RectangleList<int> stale; // where the announced curves differ from the picture (plot pixels)
    juce::RectangleList<int> redrawnInPicture; // what the last drawPicture drew again (plot pixels)
    struct Band // the stroke along one segment
    {
        juce::Point<float> centre, direction; // direction: unit length
        float halfLength = 0.0f;
    };
    struct Joint // the stroke's outer corner at a point between two segments
    {
        int count = 0;                             // corners: 4 mitred, 3 blunt, 0 none
        std::array<juce::Point<float>, 4> corners; // the point, the bands' outer edges' ends, the mitre's tip
        juce::Rectangle<float> bounds;             // around the corners, half a pixel wider
        juce::Point<float> outward; // unit length: all corners lie ahead of the point along it; (0, 0) if unknown
    };
    std::vector<Band> bands;                      // of the curve being stroked, their storage kept
    std::vector<Joint> joints;                    // per point of the curve being stroked, its storage kept
    std::vector<float> columnDistances;           // per row of the column being stroked: its pixel's distance
    std::vector<float> rowAlphas;                 // the fill's alpha in each row of the plot
    std::vector<int> rowWeights;                  // the same as weights 0..256 of the colour over a pixel

    static constexpr int kStrips = 16;
    /** The rows each curve (processed, unprocessed) passed through, per strip. */
    using CurveSpans = std::array<std::array<std::optional<juce::Range<float>>, kStrips>, 2>;
    CurveSpans drawnSpans; // of the curves the picture or the window may show
    /** Works out processedPoints and unprocessedPoints (none where not shown) from the analyser's spectra. */
    void findCurvePoints (juce::Rectangle<float> area);
    /** The rows processedPoints and unprocessedPoints pass through, per strip of the plot `area`. */
    CurveSpans curveSpans (juce::Rectangle<float> area) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumView)
};

} // namespace vlp::ui
