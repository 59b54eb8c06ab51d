/*
 * Draws three level curves over a logarithmic frequency axis, with grid, axis labels and legend.
 * setData only stores the lists and asks for a repaint; paint checks their lengths before drawing,
 * because drawToneCurve indexes the values by the frequencies' positions. Grid, labels, shading
 * and curves share one rectangle from plotArea and map into it through xOf and yOf, so a change to
 * either mapping moves them together. The legend sits above that rectangle, each entry handing on
 * the x where the next begins.
 */
#include "ui/widgets/ToneBalanceView.h"

#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/widgets/FrequencyText.h"

#include <cmath>

namespace vlp::ui
{
namespace
{
    constexpr float kCorner = 8.0f;
    constexpr float kFontHeight = 11.0f, kLegendFontHeight = 12.0f;
    constexpr float kZeroLineAlpha = 0.9f, kLevelLineAlpha = 0.4f;
    constexpr float kShadeAlpha = 0.12f;
    constexpr float kBeforeBrighter = 0.2f;
    constexpr float kTargetWidth = 1.6f, kBeforeWidth = 2.0f, kAfterWidth = 2.6f;
    constexpr float kDashLength = 5.0f, kGapLength = 4.0f;
    constexpr int kLegendStartX = 14;

    const float levelLinesDb[] = { -18.0f, -12.0f, -6.0f, 0.0f, 6.0f };
    const float labelFrequenciesHz[] = { 100.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f };
} // namespace

void ToneBalanceView::setData (std::vector<float> newFrequencies, std::vector<float> newBefore,
                               std::vector<float> newTarget, std::vector<float> newAfter, float newBandwidthHz)
{
    frequencies = std::move (newFrequencies);
    before = std::move (newBefore);
    target = std::move (newTarget);
    after = std::move (newAfter);
    bandwidthHz = newBandwidthHz;
    repaint();
}

juce::Rectangle<float> ToneBalanceView::plotArea (int width, int height)
{
    // Leaves room for level labels on the left, the legend above and frequency labels below: a 400
    // x 300 view gives x 44..386 and y 36..270. The nested jmax calls keep a small view's plot at
    // size zero instead of negative.
    return { 44.0f, 36.0f, (float) juce::jmax (juce::jmax (width - 28, 0) - 30, 0),
             (float) juce::jmax (juce::jmax (juce::jmax (height - 28, 0) - 22, 0) - 16, 0) };
}

float ToneBalanceView::xOf (float hz, juce::Rectangle<float> plot)
{
    // Equal frequency ratios take equal widths: 1000 Hz lies at ln(11.1) / ln(155.6), about 48 %
    // of the width. Nothing is clamped here, so callers pass only frequencies inside the axis.
    return plot.getX() + std::log (hz / kMinHz) * plot.getWidth() / std::log (kMaxHz / kMinHz);
}

float ToneBalanceView::yOf (float db, juce::Rectangle<float> plot)
{
    // Levels outside the range stick to the plot's edge; 0 dB lies 24/36, two thirds, of the way
    // up.
    return plot.getBottom() - (juce::jlimit (kMinDb, kMaxDb, db) - kMinDb) * plot.getHeight() / (kMaxDb - kMinDb);
}

bool ToneBalanceView::hasConsistentData() const
{
    const auto n = frequencies.size();
    return n > 0 && before.size() == n && target.size() == n && after.size() == n;
}

void ToneBalanceView::paint (juce::Graphics& g)
{
    g.setColour (Theme::card);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), kCorner);

    if (! hasConsistentData())
        return;

    const auto plot = plotArea (getWidth(), getHeight());
    g.setFont (uiFont (kFontHeight));

    for (auto db : levelLinesDb)
    {
        // A whole pixel keeps the 1 px line sharp, and the label's 14 px box starts 7 px higher to
        // be centred on it.
        const auto y = (int) yOf (db, plot);
        g.setColour (Theme::border.withAlpha (db == 0.0f ? kZeroLineAlpha : kLevelLineAlpha));
        g.fillRect (juce::Rectangle<float> (plot.getX(), (float) y, plot.getWidth(), 1.0f));
        g.setColour (readableSmallText (Theme::textMuted));
        g.drawText (juce::String ((int) db), 6, y - 7, 34, 14, juce::Justification::centredLeft);
    }

    g.setColour (readableSmallText (Theme::textMuted));
    for (auto hz : labelFrequenciesHz)
        g.drawText (formatFrequency (hz), (int) xOf (hz, plot) - 30, (int) plot.getBottom() + 2, 60, 14,
                    juce::Justification::centred);

    if (bandwidthHz < kMaxHz)
    {
        // A bandwidth below the axis (or none measured) shades the whole plot, never left of it.
        const auto from = bandwidthHz > kMinHz ? xOf (bandwidthHz, plot) : plot.getX();
        g.setColour (Theme::textMuted.withAlpha (kShadeAlpha));
        g.fillRect (plot.withLeft (from));
    }

    // Later curves cover earlier ones, so the order puts the target at the bottom and the proposed
    // result on top.
    drawToneCurve (g, plot, target, Theme::textSecondary, kTargetWidth, true);
    drawToneCurve (g, plot, before, Theme::textMuted.brighter (kBeforeBrighter), kBeforeWidth, false);
    drawToneCurve (g, plot, after, Theme::accent, kAfterWidth, false);

    int x = kLegendStartX;
    x = drawLegendEntry (g, x, "Dein Mikrofon vorher", Theme::textMuted.brighter (kBeforeBrighter));
    x = drawLegendEntry (g, x, "Studio-Ziel", Theme::textSecondary);
    drawLegendEntry (g, x, "Nachher", Theme::accent);
}

void ToneBalanceView::drawToneCurve (juce::Graphics& g, juce::Rectangle<float> plot, const std::vector<float>& values,
                                     juce::Colour colour, float thickness, bool dashed) const
{
    juce::Path path;
    bool started = false;
    for (size_t i = 0; i < frequencies.size(); ++i)
    {
        const auto hz = frequencies[i];
        // The negated condition also skips a NaN frequency. With a bandwidth of 8000 Hz the curves
        // end at 9200 Hz; with 0 no point passes and the path stays empty.
        if (! (hz >= kMinHz && hz <= kMaxHz && hz <= kBandwidthReach * bandwidthHz))
            continue;

        const juce::Point<float> point (xOf (hz, plot), yOf (values[i], plot));
        if (! started)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
        started = true;
    }

    g.setColour (colour);
    if (dashed)
    {
        // One dash and one gap, hence the count of 2 below. The dashed stroke comes back as an
        // outline, so it is filled, not stroked again.
        const float dashes[] = { kDashLength, kGapLength };
        juce::Path stroke;
        juce::PathStrokeType (thickness).createDashedStroke (stroke, path, dashes, 2);
        g.fillPath (stroke);
    }
    else
    {
        g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

int ToneBalanceView::drawLegendEntry (juce::Graphics& g, int x, const juce::String& text, juce::Colour colour)
{
    g.setColour (colour);
    g.fillRoundedRectangle (juce::Rectangle<float> ((float) x, 12.0f, 14.0f, 4.0f), 2.0f);

    const auto font = uiFont (kLegendFontHeight);
    const auto label = tr (text);
    const auto width = (int) std::ceil (font.getStringWidthFloat (label));
    g.setFont (font);
    g.setColour (Theme::textSecondary);
    g.drawText (label, x + 20, 6, width + 4, 16, juce::Justification::centredLeft);
    // The text box ends at x + width + 24, which leaves 14 px before the next swatch: a 60 px
    // label at x 14 puts the next entry at 112.
    return x + width + 38;
}

} // namespace vlp::ui
