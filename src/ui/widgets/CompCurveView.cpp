/*
 * Draws how the compressor maps input level to output level, as a square plot with the same dB
 * range on both axes. Painting goes from back to front: grid, unity diagonal, curve, threshold
 * marker, live dot, caption. The curve and the dot take their output from one function of the
 * current settings, so the dot shows the static result for the input level, not a measured output.
 */
#include "ui/widgets/CompCurveView.h"

#include "dsp/Compressor.h"
#include "ui/Theme.h"
#include "ui/Translation.h"

namespace vlp::ui
{
namespace
{
    constexpr float kCorner = 8.0f;
    constexpr float kGridAlpha = 0.6f, kGridLineWidth = 0.6f;
    constexpr float kCurveStepDb = 0.5f, kCurveWidth = 2.0f;
    constexpr float kThresholdAlpha = 0.6f;
    constexpr float kDotDiameter = 8.0f, kDotRim = 1.5f;
    constexpr float kAxisFontHeight = 10.0f;
    const float gridLevelsDb[] = { -60.0f, -48.0f, -36.0f, -24.0f, -12.0f, 0.0f };
} // namespace

juce::Rectangle<float> CompCurveView::plotArea (int width, int height)
{
    // The smaller of the two free lengths becomes the side, and the square is centred in the
    // other. A 300 x 200 view leaves 252 x 168, so the side is 168 at x 66, y 10, with 22 px below
    // it for the caption.
    const int a = juce::jmax (juce::jmax (height - 20, 0) - 12, 0);
    const int b = juce::jmax (width - 48, 0);
    const int side = juce::jmin (a, b);
    return { (float) ((b - side) / 2 + 24), (float) ((a - side) / 2 + 10), (float) side, (float) side };
}

juce::Colour CompCurveView::liveDotColour()
{
    return Theme::dark ? juce::Colours::white : Theme::text;
}

void CompCurveView::paint (juce::Graphics& g)
{
    g.setColour (Theme::background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), kCorner);

    const auto plot = plotArea (getWidth(), getHeight());
    const auto side = plot.getWidth();
    const auto left = plot.getX(), top = plot.getY(), right = plot.getRight(), bottom = plot.getBottom();
    const auto xOf = [&] (float in) { return left + (in + kRangeDb) * side / kRangeDb; };
    // Output is clamped, so makeup gain that lifts it above 0 dB runs along the plot's top edge.
    const auto yOf = [&] (float out) { return bottom - (juce::jlimit (-kRangeDb, 0.0f, out) + kRangeDb) * side / kRangeDb; };

    g.setColour (Theme::border.withAlpha (kGridAlpha));
    for (auto v : gridLevelsDb)
    {
        g.drawLine (xOf (v), bottom, xOf (v), top, kGridLineWidth);
        g.drawLine (left, yOf (v), right, yOf (v), kGridLineWidth);
    }

    g.setColour (Theme::textMuted);
    // On this diagonal output equals input; the curve's distance from it is the gain change.
    g.drawLine (left, bottom, right, top, 1.0f);

    const auto makeup = settings.autoMakeup ? autoMakeupDb (settings) : settings.makeupDb;
    const auto outputOf = [&] (float in)
    { return compressorGainComputer (in, settings.thresholdDb, settings.ratio, settings.kneeDb) + makeup; };

    juce::Path curve;
    // Steps of 0.5 are exact in binary, so the loop lands on 0 dB exactly and the curve reaches
    // the right edge.
    for (float in = -kRangeDb; in <= 0.0f; in += kCurveStepDb)
    {
        const juce::Point<float> point (xOf (in), yOf (outputOf (in)));
        if (in == -kRangeDb)
            curve.startNewSubPath (point);
        else
            curve.lineTo (point);
    }
    g.setColour (settings.enabled ? Theme::accent : Theme::textMuted);
    g.strokePath (curve, juce::PathStrokeType (kCurveWidth));

    g.setColour (Theme::warning.withAlpha (kThresholdAlpha));
    // The x is cut to a whole pixel so that the one-pixel marker does not smear over two columns.
    g.fillRect (juce::Rectangle<float> ((float) (int) xOf (settings.thresholdDb), top, 1.0f, side));

    if (inputLevelDb > -kRangeDb)
    {
        // A rim of the plot's background parts the dot from the curve it sits on.
        const auto dot = juce::Rectangle<float> (kDotDiameter, kDotDiameter)
                             .withCentre ({ xOf (inputLevelDb), yOf (outputOf (inputLevelDb)) });
        g.setColour (Theme::background);
        g.fillEllipse (dot.expanded (kDotRim));
        g.setColour (liveDotColour());
        g.fillEllipse (dot);
    }

    g.setColour (readableSmallText (Theme::textMuted));
    g.setFont (uiFont (kAxisFontHeight));
    g.drawText (tr ("Eingang (dB)"), juce::Rectangle<float> (left, bottom + 1.0f, side, 12.0f), juce::Justification::centred);
}

} // namespace vlp::ui
