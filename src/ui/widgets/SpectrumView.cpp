#include "ui/widgets/SpectrumView.h"

#include "ui/SpectrumAnalyzer.h"
#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/widgets/FrequencyPlot.h"

namespace vlp::ui
{
namespace
{
    constexpr float kCorner = 8.0f;
    constexpr float kLegendFontHeight = 11.0f;
} // namespace

juce::Rectangle<float> SpectrumView::plotArea (int width, int height)
{
    return { 36.0f, 10.0f, (float) juce::jmax (width - 72, 0), (float) juce::jmax (juce::jmax (height - 20, 0) - 14, 0) };
}

void SpectrumView::paint (juce::Graphics& g)
{
    g.setColour (Theme::background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), kCorner);

    const auto plot = plotArea (getWidth(), getHeight());
    drawFrequencyGrid (g, plot, kMinDb, kMaxDb, kStepDb);

    if (analyzer != nullptr)
    {
        const auto binHz = analyzer->sampleRate / SpectrumAnalyzer::kSize;
        if (showUnprocessed)
            drawSpectrumCurve (g, analyzer->unprocessedDb, binHz, plot, kMinDb, kMaxDb, Theme::textMuted, false);
        drawSpectrumCurve (g, analyzer->processedDb, binHz, plot, kMinDb, kMaxDb, Theme::accent, true);
    }

    const int right = (int) plot.getRight();
    g.setFont (uiFont (kLegendFontHeight));
    g.setColour (readableText (Theme::accent, Theme::background)); // the curve's colour, readable with every accent
    g.drawText (tr ("bearbeitet"), right - 150, 12, 70, 14, juce::Justification::centredRight);
    if (showUnprocessed)
    {
        g.setColour (Theme::textMuted);
        g.drawText (tr ("original"), right - 70, 12, 66, 14, juce::Justification::centredRight);
    }
}

} // namespace vlp::ui
