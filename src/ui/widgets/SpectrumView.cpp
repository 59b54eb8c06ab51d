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
    drawnSpans.fill (juce::Range<float> (-1.0e6f, 1.0e6f));
    addAndMakeVisible (plot);
}

void SpectrumView::resized()
{
    plot.setBounds (plotArea (getWidth(), getHeight()).getSmallestIntegerContainer());
    drawnSpans.fill (juce::Range<float> (-1.0e6f, 1.0e6f)); // the next spectrum redraws every strip whole
}

void SpectrumView::curvesChanged()
{
    const auto area = plotArea (getWidth(), getHeight());
    if (area.isEmpty())
        return;

    // The rows the curves pass through in each strip (none without a curve); a line from one point to the next
    // belongs to both strips.
    std::array<std::optional<juce::Range<float>>, kStrips> spans;
    const auto stripOf = [&] (float x)
    { return juce::jlimit (0, kStrips - 1, (int) ((x - area.getX()) * (float) kStrips / area.getWidth())); };
    if (analyzer != nullptr)
    {
        const auto binHz = analyzer->sampleRate / SpectrumAnalyzer::kSize;
        for (const auto* spectrum : { &analyzer->processedDb, &analyzer->unprocessedDb })
        {
            if (spectrum == &analyzer->unprocessedDb && ! showUnprocessed)
                continue;
            const auto path = spectrumCurvePath (*spectrum, binHz, area, kMinDb, kMaxDb);
            juce::Point<float> previous;
            bool first = true;
            for (juce::Path::Iterator i (path); i.next();)
            {
                const juce::Point<float> point (i.x1, i.y1);
                for (const auto& p : { point, first ? point : previous })
                    for (const auto s : { stripOf (point.x), stripOf (p.x) })
                    {
                        auto& span = spans[(size_t) s];
                        span = span ? span->getUnionWith (p.y) : juce::Range<float> (p.y, p.y);
                    }
                previous = point;
                first = false;
            }
        }
    }

    // Around a point the stroke reaches up to three widths beyond it (a mitred corner), and a steep line half its width
    // to either side, with antialiasing. Above the curves lies the background, below them the fill: both the same
    // wherever the curves were not and are not.
    constexpr float kLineMargin = 6.0f;
    for (int s = 0; s < kStrips; ++s)
    {
        const auto& now = spans[(size_t) s];
        const auto& before = drawnSpans[(size_t) s];
        if (! now && ! before)
            continue; // no curve there, then or now
        const auto both = now && before ? now->getUnionWith (*before) : now ? *now : *before;
        const auto rows = both.expanded (kLineMargin).getIntersectionWith ({ area.getY(), area.getBottom() });
        const auto left = area.getX() + area.getWidth() * (float) s / kStrips;
        const auto right = area.getX() + area.getWidth() * (float) (s + 1) / kStrips;
        if (! rows.isEmpty())
            plot.repaint (juce::Rectangle<float> (left - kLineMargin, rows.getStart(), right - left + 2.0f * kLineMargin,
                                                  rows.getLength())
                              .getSmallestIntegerContainer()
                              .translated (-plot.getX(), -plot.getY()));
    }
    drawnSpans = spans;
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
    g.setColour (readableText (Theme::accent, Theme::background)); // the curve's colour, readable with every accent
    g.drawText (tr ("bearbeitet"), right - 150, 12, 70, 14, juce::Justification::centredRight);
    if (view.showUnprocessed)
    {
        g.setColour (Theme::textMuted);
        g.drawText (tr ("original"), right - 70, 12, 66, 14, juce::Justification::centredRight);
    }
}

} // namespace vlp::ui
