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

SpectrumView::SpectrumView (SpectrumAnalyzer* pageAnalyzer) : analyzer (pageAnalyzer)
{
    addAndMakeVisible (plot);
}

void SpectrumView::resized()
{
    plot.setBounds (plotArea (getWidth(), getHeight()).getSmallestIntegerContainer());
}

void SpectrumView::paint (juce::Graphics& g)
{
    g.setColour (Theme::background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), kCorner);
    drawFrequencyGrid (g, plotArea (getWidth(), getHeight()), kMinDb, kMaxDb, kStepDb, GridParts::labels);
}

SpectrumView::Plot::Plot (SpectrumView& owner) : view (owner)
{
    setOpaque (true); // it lies inside the view's rounded background, clear of its corners
    setInterceptsMouseClicks (false, false);
}

void SpectrumView::Plot::paint (juce::Graphics& g)
{
    g.fillAll (Theme::background);
    g.setOrigin (-getPosition()); // drawn where the view's plot lies

    const auto area = plotArea (view.getWidth(), view.getHeight());
    drawFrequencyGrid (g, area, kMinDb, kMaxDb, kStepDb, GridParts::lines);

    if (const auto* analyzer = view.analyzer; analyzer != nullptr)
    {
        const auto binHz = analyzer->sampleRate / SpectrumAnalyzer::kSize;
        if (view.showUnprocessed)
            drawSpectrumCurve (g, analyzer->unprocessedDb, binHz, area, kMinDb, kMaxDb, Theme::textMuted, false);
        drawSpectrumCurve (g, analyzer->processedDb, binHz, area, kMinDb, kMaxDb, Theme::accent, true);
    }

    const int right = (int) area.getRight();
    g.setFont (uiFont (kLegendFontHeight));
    g.setColour (Theme::accent);
    g.drawText (tr ("bearbeitet"), right - 150, 12, 70, 14, juce::Justification::centredRight);
    if (view.showUnprocessed)
    {
        g.setColour (Theme::textMuted);
        g.drawText (tr ("original"), right - 70, 12, 66, 14, juce::Justification::centredRight);
    }
}

} // namespace vlp::ui
