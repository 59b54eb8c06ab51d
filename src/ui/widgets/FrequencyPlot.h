#pragma once

#include <juce_graphics/juce_graphics.h>

#include <utility>
#include <vector>

namespace vlp::ui
{

/** The logarithmic frequency axis from 20 Hz to 20 kHz that the spectrum view and the EQ curve editor share. */
constexpr double kPlotMinHz = 20.0;
constexpr double kPlotMaxHz = 20000.0;

/** 20 × 1000^t Hz, t the position across the plot clamped to 0..1; a plot without width reads 20 Hz. */
double frequencyFromX (double x, juce::Rectangle<float> plot);

/** The x of a frequency, clamped to 20..20000 Hz first. */
float xFromFrequency (double frequency, juce::Rectangle<float> plot);

/** What of the grid drawFrequencyGrid draws: the lines lie inside the plot, the labels outside it, so that a view
    which redraws its plot alone draws the lines there and the labels only with the whole view. */
enum class GridParts
{
    linesAndLabels,
    lines,
    labels
};

/** Vertical lines with labels at 50 Hz .. 10 kHz and horizontal lines every stepDb from minDb to maxDb (0 dB
    brighter), with their labels below and left of the plot. A plot without width or height draws only the labels;
    a step that is not positive or an empty range draws no level lines. */
void drawFrequencyGrid (juce::Graphics& g, juce::Rectangle<float> plot, float minDb, float maxDb, float stepDb,
                        GridParts parts = GridParts::linesAndLabels);

/** The width of a spectrum's line (px). */
constexpr float kSpectrumLineWidth = 1.4f;

/** The bins under each 2 px column of a plot, from the first to the last (both included) that a column's point takes
    the loudest of. Worked out for one plot, bin width and number of bins; `prepare` works them out again only when
    one of these changed, so that a view drawing curve after curve on the same plot looks each column's bins up. */
class SpectrumColumns
{
public:
    void prepare (size_t binCount, double binHz, juce::Rectangle<float> plot);

    std::vector<std::pair<int, int>> bins; // per column from the plot's left edge

private:
    size_t preparedBins = 0;
    double preparedBinHz = 0.0;
    juce::Rectangle<float> preparedPlot;
};

/** The points of the line drawSpectrumCurve draws for a spectrum, one per 2 px column from the plot's left edge (none
    when it draws nothing), into a list that keeps its storage from call to call. */
void spectrumCurvePoints (const std::vector<float>& spectrumDb, double binHz, juce::Rectangle<float> plot, float minDb,
                          float maxDb, std::vector<juce::Point<float>>& points);

/** The same, with the columns' bins kept in `columns` from call to call. */
void spectrumCurvePoints (const std::vector<float>& spectrumDb, double binHz, juce::Rectangle<float> plot, float minDb,
                          float maxDb, std::vector<juce::Point<float>>& points, SpectrumColumns& columns);

/** The gradient under a spectrum's line as drawSpectrumCurve fills it, from the colour with alpha 0.35 at the plot's
    top to alpha 0.02 at its bottom. */
juce::ColourGradient spectrumFillGradient (juce::Colour colour, juce::Rectangle<float> plot);

/** The line drawSpectrumCurve draws for a spectrum (empty when it draws nothing). */
juce::Path spectrumCurvePath (const std::vector<float>& spectrumDb, double binHz, juce::Rectangle<float> plot,
                              float minDb, float maxDb);

/** One spectrum in dB (bin k at k × binHz) as a line through one point per 2 px column, each the loudest bin under
    it, optionally filled with a fading gradient. Bin 0 is never drawn; an empty spectrum draws nothing. */
void drawSpectrumCurve (juce::Graphics& g, const std::vector<float>& spectrumDb, double binHz,
                        juce::Rectangle<float> plot, float minDb, float maxDb, juce::Colour colour, bool fill);

} // namespace vlp::ui
