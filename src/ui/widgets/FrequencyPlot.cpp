/*
 * Maps a logarithmic frequency axis and a linear dB axis to pixels, and draws the grid and
 * spectrum curves on them. A spectrum passes through in stages: a table assigns a range of bins to
 * each column, each range is reduced to its loudest level as one point, the points are joined into
 * a path, and the path is filled and stroked. The free functions keep nothing between calls; the
 * table that can be reused lives in a SpectrumColumns object owned by the caller.
 */
#include "ui/widgets/FrequencyPlot.h"

#include "ui/Theme.h"

#include <cmath>

namespace vlp::ui
{
namespace
{
    const double gridFrequenciesHz[] = { 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0 };

    constexpr float kVerticalLineAlpha = 0.6f;
    constexpr float kLevelLineAlpha = 0.45f;
    constexpr float kZeroLineBrighter = 0.2f;
    constexpr float kLabelFontHeight = 10.0f;
    constexpr float kFillTopAlpha = 0.35f, kFillBottomAlpha = 0.02f;
    constexpr int kColumnStepPx = 2;
    constexpr float kNoLevelDb = -200.0f;

    juce::String frequencyLabel (double hz)
    {
        return hz >= 1000.0 ? juce::String ((int) (hz / 1000.0)) + "k" : juce::String ((int) hz);
    }

    // Linear in dB and clamped, so a level outside the range lies on the plot's edge. With -18..18
    // dB on 360 px, 0 dB sits 180 px above the bottom.
    float levelToY (float db, juce::Rectangle<float> plot, float minDb, float maxDb)
    {
        return plot.getBottom() - (juce::jlimit (minDb, maxDb, db) - minDb) * plot.getHeight() / (maxDb - minDb);
    }
} // namespace

// Equal distances are equal frequency ratios: halfway across, t = 0.5 gives 20 × 1000^0.5, about
// 632 Hz.
double frequencyFromX (double x, juce::Rectangle<float> plot)
{
    if (! (plot.getWidth() > 0.0f))
        return kPlotMinHz;

    const auto t = juce::jlimit (0.0, 1.0, (x - plot.getX()) / plot.getWidth());
    return kPlotMinHz * std::pow (kPlotMaxHz / kPlotMinHz, t);
}

// The inverse of frequencyFromX inside the plot: 200 Hz gives log 10 / log 1000, a third of the
// way, so 200 px into a 600 px plot.
float xFromFrequency (double frequency, juce::Rectangle<float> plot)
{
    const auto clamped = juce::jlimit (kPlotMinHz, kPlotMaxHz, frequency);
    return plot.getX() + (float) (std::log (clamped / kPlotMinHz) * plot.getWidth() / std::log (kPlotMaxHz / kPlotMinHz));
}

void drawFrequencyGrid (juce::Graphics& g, juce::Rectangle<float> plot, float minDb, float maxDb, float stepDb,
                        GridParts parts)
{
    g.setFont (uiFont (kLabelFontHeight));
    const bool hasArea = plot.getWidth() > 0.0f && plot.getHeight() > 0.0f;
    const bool lines = hasArea && parts != GridParts::labels, labels = parts != GridParts::lines;

    for (auto hz : gridFrequenciesHz)
    {
        // Whole coordinates keep the 1 px line from being smeared across two, and the 40 px label
        // box is centred on the same x.
        const auto x = (int) xFromFrequency (hz, plot);
        if (lines)
        {
            g.setColour (Theme::border.withAlpha (kVerticalLineAlpha));
            g.fillRect (juce::Rectangle<float> ((float) x, plot.getY(), 1.0f, plot.getHeight()));
        }
        if (labels)
        {
            g.setColour (readableSmallText (Theme::textMuted));
            g.drawText (frequencyLabel (hz), x - 20, (int) plot.getBottom() + 1, 40, 12, juce::Justification::centred);
        }
    }

    if (! (stepDb > 0.0f) || ! (maxDb > minDb))
        return; // no sensible scale: the loop below would never end or divide by zero

    // The 0.01 dB of slack keeps the line at maxDb when repeated float additions overshoot it
    // slightly.
    for (float v = minDb; v <= maxDb + 0.01f; v += stepDb)
    {
        const auto y = (int) (plot.getBottom() - (v - minDb) * plot.getHeight() / (maxDb - minDb));
        if (lines)
        {
            // An exact comparison: the brighter line appears only when the steps land on 0 itself,
            // as -18 in steps of 6 does.
            g.setColour (v == 0.0f ? Theme::border.brighter (kZeroLineBrighter) : Theme::border.withAlpha (kLevelLineAlpha));
            g.fillRect (juce::Rectangle<float> (plot.getX(), (float) y, plot.getWidth(), 1.0f));
        }
        if (labels)
        {
            g.setColour (readableSmallText (Theme::textMuted));
            g.drawText (juce::String ((int) v), (int) plot.getX() - 34, y - 6, 30, 12, juce::Justification::centredRight);
        }
    }
}

// Needs at least one bin and a positive binHz, which spectrumCurvePoints checks before it calls
// this.
void SpectrumColumns::prepare (size_t binCount, double binHz, juce::Rectangle<float> plot)
{
    if (binCount == preparedBins && binHz == preparedBinHz && plot == preparedPlot && ! bins.empty())
        return;
    preparedBins = binCount;
    preparedBinHz = binHz;
    preparedPlot = plot;

    bins.clear();
    const int last = (int) binCount - 1;
    const int columns = (int) plot.getWidth();
    auto f1 = frequencyFromX (plot.getX(), plot); // a column's right edge is the next one's left
    // The <= includes the right edge: a 600 px plot gets 301 columns, at 0, 2 .. 600.
    for (int i = 0; i <= columns; i += kColumnStepPx)
    {
        const auto x = plot.getX() + (float) i;
        const auto f0 = f1;
        f1 = frequencyFromX (x + (float) kColumnStepPx, plot);

        // On a 600 px plot with 10 Hz bins, the column at 300 px spans about 632 to 647 Hz and
        // takes bins 63..64; the one at 500 px takes 632..647.
        int lo = (int) (f0 / binHz);
        if (lo <= 0)
            lo = 1;
        // Capped before jlimit, which needs lo <= last. Columns above the spectrum's highest
        // frequency repeat the last bin.
        lo = juce::jmin (lo, last);
        bins.emplace_back (lo, juce::jlimit (lo, last, (int) (f1 / binHz)));
    }
}

void spectrumCurvePoints (const std::vector<float>& spectrumDb, double binHz, juce::Rectangle<float> plot, float minDb,
                          float maxDb, std::vector<juce::Point<float>>& points)
{
    // A table for this call alone; a view that redraws often saves the work by passing its own.
    SpectrumColumns columns;
    spectrumCurvePoints (spectrumDb, binHz, plot, minDb, maxDb, points, columns);
}

void spectrumCurvePoints (const std::vector<float>& spectrumDb, double binHz, juce::Rectangle<float> plot, float minDb,
                          float maxDb, std::vector<juce::Point<float>>& points, SpectrumColumns& columns)
{
    points.clear();
    if (spectrumDb.empty() || ! (binHz > 0.0) || ! (maxDb > minDb))
        return;

    columns.prepare (spectrumDb.size(), binHz, plot);
    const auto* levels = spectrumDb.data();
    for (size_t column = 0; column < columns.bins.size(); ++column)
    {
        const auto [lo, hi] = columns.bins[column];
        // A floor for the search; levelToY then clamps whatever comes out to the visible range.
        float level = kNoLevelDb;
        for (int k = lo; k <= hi; ++k)
            level = juce::jmax (level, levels[k]);
        points.emplace_back (plot.getX() + (float) (column * kColumnStepPx), levelToY (level, plot, minDb, maxDb));
    }
}

juce::ColourGradient spectrumFillGradient (juce::Colour colour, juce::Rectangle<float> plot)
{
    return juce::ColourGradient (colour.withAlpha (kFillTopAlpha), plot.getX(), plot.getY(),
                                 colour.withAlpha (kFillBottomAlpha), plot.getX(), plot.getBottom(), false);
}

juce::Path spectrumCurvePath (const std::vector<float>& spectrumDb, double binHz, juce::Rectangle<float> plot,
                              float minDb, float maxDb)
{
    std::vector<juce::Point<float>> points;
    spectrumCurvePoints (spectrumDb, binHz, plot, minDb, maxDb, points);
    juce::Path path;
    for (size_t i = 0; i < points.size(); ++i)
    {
        if (i == 0)
            path.startNewSubPath (points[i]);
        else
            path.lineTo (points[i]);
    }
    return path;
}

void drawSpectrumCurve (juce::Graphics& g, const std::vector<float>& spectrumDb, double binHz,
                        juce::Rectangle<float> plot, float minDb, float maxDb, juce::Colour colour, bool fill)
{
    const auto path = spectrumCurvePath (spectrumDb, binHz, plot, minDb, maxDb);
    if (path.isEmpty())
        return;

    if (fill)
    {
        // A copy, because the closing edges along the plot's bottom belong to the fill and must
        // not be stroked with the line.
        auto area = path;
        area.lineTo (plot.getRight(), plot.getBottom());
        area.lineTo (plot.getX(), plot.getBottom());
        area.closeSubPath();
        g.setGradientFill (spectrumFillGradient (colour, plot));
        g.fillPath (area);
    }

    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (kSpectrumLineWidth));
}

} // namespace vlp::ui
