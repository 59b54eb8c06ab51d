#include "ui/widgets/SpectrumView.h"

#include "ui/SpectrumAnalyzer.h"
#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/widgets/FrequencyPlot.h"

#include <cmath>
#include <cstring>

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
    for (auto& curve : drawnSpans)
        curve.fill (juce::Range<float> (-1.0e6f, 1.0e6f));
    addAndMakeVisible (plot);
}

void SpectrumView::resized()
{
    plot.setBounds (plotArea (getWidth(), getHeight()).getSmallestIntegerContainer());
    for (auto& curve : drawnSpans)
        curve.fill (juce::Range<float> (-1.0e6f, 1.0e6f)); // the next spectrum redraws every strip whole
}

void SpectrumView::curvesChanged()
{
    const auto area = plotArea (getWidth(), getHeight());
    if (area.isEmpty())
        return;

    // The rows each curve passes through in each strip (none without a curve); a line from one point to the next
    // belongs to both strips.
    CurveSpans spans;
    const auto stripOf = [&] (float x)
    { return juce::jlimit (0, kStrips - 1, (int) ((x - area.getX()) * (float) kStrips / area.getWidth())); };
    if (analyzer != nullptr)
    {
        const auto binHz = analyzer->sampleRate / SpectrumAnalyzer::kSize;
        for (size_t curve = 0; curve < spans.size(); ++curve)
        {
            auto& points = curve == 0 ? processedPoints : unprocessedPoints;
            const auto& spectrum = curve == 0 ? analyzer->processedDb : analyzer->unprocessedDb;
            points.clear();
            if (curve == 1 && ! showUnprocessed)
                continue;
            spectrumCurvePoints (spectrum, binHz, area, kMinDb, kMaxDb, points);
            for (size_t i = 0; i < points.size(); ++i)
            {
                const auto point = points[i];
                const auto previous = i == 0 ? point : points[i - 1];
                for (const auto& p : { point, previous })
                    for (const auto s : { stripOf (point.x), stripOf (p.x) })
                    {
                        auto& span = spans[curve][(size_t) s];
                        span = span ? span->getUnionWith (p.y) : juce::Range<float> (p.y, p.y);
                    }
            }
        }
    }

    // Around a point the stroke reaches up to three widths beyond it (a mitred corner), and a steep line half its width
    // to either side, with antialiasing. Above a curve lies what was there without it, below the processed one its
    // fill: both the same wherever that curve was not and is not. So each curve's rows are redrawn, and between the
    // two curves nothing (the unprocessed line lies under the fill, which changes only where the processed line moved).
    constexpr float kLineMargin = 6.0f;
    for (int s = 0; s < kStrips; ++s)
    {
        std::array<juce::Range<float>, 2> rows;
        for (size_t curve = 0; curve < spans.size(); ++curve)
        {
            const auto& now = spans[curve][(size_t) s];
            const auto& before = drawnSpans[curve][(size_t) s];
            if (! now && ! before)
                continue; // no curve there, then or now
            const auto both = now && before ? now->getUnionWith (*before) : now ? *now : *before;
            rows[curve] = both.expanded (kLineMargin).getIntersectionWith ({ area.getY(), area.getBottom() });
        }
        if (! rows[0].isEmpty() && ! rows[1].isEmpty() && rows[0].intersects (rows[1].expanded (1.0f)))
            rows = { rows[0].getUnionWith (rows[1]), {} }; // one area where they meet

        const auto left = area.getX() + area.getWidth() * (float) s / kStrips;
        const auto right = area.getX() + area.getWidth() * (float) (s + 1) / kStrips;
        for (const auto& r : rows)
        {
            if (r.isEmpty())
                continue;
            const auto inPlot = juce::Rectangle<float> (left - kLineMargin, r.getStart(), right - left + 2.0f * kLineMargin,
                                                        r.getLength())
                                    .getSmallestIntegerContainer()
                                    .translated (-plot.getX(), -plot.getY())
                                    .getIntersection (plot.getLocalBounds());
            stale.add (inPlot);
            plot.repaint (inPlot);
        }
    }
    drawnSpans = spans;
    announcedProcessed = processedPoints;
    announcedUnprocessed = unprocessedPoints;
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
    // The picture has one pixel per component pixel; a scaled display gets the plot drawn at its own resolution.
    if (std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) > 1.0e-3f)
    {
        g.fillAll (Theme::background);
        g.setOrigin (-getPosition()); // drawn where the view's plot lies
        view.drawPlot (g);
        view.stale.clear(); // the picture is not kept up to date meanwhile: drawn whole when it is used again
        view.redrawnInPicture.clear();
        view.pictureWhole = false;
        return;
    }

    view.drawPicture();

    // The areas just drawn into the picture are copied one by one; whatever else is to be redrawn (an area the X
    // server reports exposed, say) strip by strip, the strips that hold some of it only. An image copied into areas
    // it is not cut to is clipped through an edge table as large as the image, against every area to redraw, which
    // for the whole picture costs more than the copy itself (and a pattern fill divides for every pixel it copies).
    const auto copy = [&] (juce::Rectangle<int> r)
    { g.drawImage (view.picture, r.getX(), r.getY(), r.getWidth(), r.getHeight(), r.getX(), r.getY(), r.getWidth(), r.getHeight()); };
    for (const auto& r : view.redrawnInPicture)
    {
        if (! g.clipRegionIntersects (r))
            continue;
        const juce::Graphics::ScopedSaveState inside (g);
        g.reduceClipRegion (r);
        copy (r);
    }

    const juce::Graphics::ScopedSaveState rest (g);
    for (const auto& r : view.redrawnInPicture)
        g.excludeClipRegion (r);
    if (g.isClipEmpty())
        return;
    const auto redrawn = g.getClipBounds();
    const int w = getWidth();
    for (int s = 0; s < kStrips; ++s)
    {
        const auto strip = juce::Rectangle<int> (w * s / kStrips, 0, w * (s + 1) / kStrips - w * s / kStrips, getHeight())
                               .getIntersection (redrawn);
        if (g.clipRegionIntersects (strip))
            copy (strip);
    }
}

void SpectrumView::drawPlot (juce::Graphics& g)
{
    const auto area = plotArea (getWidth(), getHeight());
    drawFrequencyGrid (g, area, kMinDb, kMaxDb, kStepDb, GridParts::lines);

    if (analyzer != nullptr)
    {
        const auto binHz = analyzer->sampleRate / SpectrumAnalyzer::kSize;
        if (showUnprocessed)
            drawSpectrumCurve (g, analyzer->unprocessedDb, binHz, area, kMinDb, kMaxDb, Theme::textMuted, false);
        drawSpectrumCurve (g, analyzer->processedDb, binHz, area, kMinDb, kMaxDb, Theme::accent, true);
    }
    drawLegend (g, area);
}

void SpectrumView::drawLegend (juce::Graphics& g, juce::Rectangle<float> area) const
{
    const int right = (int) area.getRight();
    g.setFont (uiFont (kLegendFontHeight));
    g.setColour (readableSmallText (Theme::accent, Theme::background)); // the curve's colour, readable with every accent
    g.drawText (tr ("bearbeitet"), right - 150, 12, 70, 14, juce::Justification::centredRight);
    if (showUnprocessed)
    {
        g.setColour (readableSmallText (Theme::textMuted, Theme::background));
        g.drawText (tr ("original"), right - 70, 12, 66, 14, juce::Justification::centredRight);
    }
}

void SpectrumView::drawPicture()
{
    const auto area = plotArea (getWidth(), getHeight());
    const auto origin = plot.getPosition();
    const int w = plot.getWidth(), h = plot.getHeight();
    if (w <= 0 || h <= 0)
        return;

    // Background and grid change only with the size and the palette.
    const std::array<juce::uint32, 4> colours { Theme::background.getARGB(), Theme::border.getARGB(),
                                                Theme::accent.getARGB(), Theme::textMuted.getARGB() };
    if (backdrop.getWidth() != w || backdrop.getHeight() != h || colours != pictureColours)
    {
        backdrop = juce::Image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
        picture = juce::Image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
        pictureWhole = false;
        juce::Graphics g (backdrop);
        g.fillAll (Theme::background);
        g.setOrigin (-origin);
        drawFrequencyGrid (g, area, kMinDb, kMaxDb, kStepDb, GridParts::lines);
        pictureColours = colours;

        const auto gradient = spectrumFillGradient (Theme::accent, area); // its alphas, the same for every colour
        rowAlphas.resize ((size_t) h);
        rowWeights.resize ((size_t) h);
        for (int y = 0; y < h; ++y)
        {
            rowAlphas[(size_t) y] = gradient.getColourAtPosition ((double) y / area.getHeight()).getFloatAlpha();
            rowWeights[(size_t) y] = juce::roundToInt (rowAlphas[(size_t) y] * 256.0f);
        }
    }

    processedPoints.clear();
    unprocessedPoints.clear();
    if (analyzer != nullptr)
    {
        const auto binHz = analyzer->sampleRate / SpectrumAnalyzer::kSize;
        spectrumCurvePoints (analyzer->processedDb, binHz, area, kMinDb, kMaxDb, processedPoints);
        if (showUnprocessed)
            spectrumCurvePoints (analyzer->unprocessedDb, binHz, area, kMinDb, kMaxDb, unprocessedPoints);
    }

    // The areas curvesChanged redrew hold every pixel in which its curves differ from the picture's; curves it did
    // not see (or a picture never drawn whole) are drawn everywhere.
    if (! pictureWhole || processedPoints != announcedProcessed || unprocessedPoints != announcedUnprocessed)
    {
        stale = juce::RectangleList<int> (juce::Rectangle<int> (w, h));
        announcedProcessed = processedPoints;
        announcedUnprocessed = unprocessedPoints;
    }
    redrawnInPicture.swapWith (stale); // what this paint copies area by area
    stale.clear();
    if (redrawnInPicture.isEmpty())
        return;

    {
        const juce::Image::BitmapData from (backdrop, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData to (picture, juce::Image::BitmapData::writeOnly);
        for (const auto& r : redrawnInPicture)
            for (int y = r.getY(); y < r.getBottom(); ++y)
                std::memcpy (to.getPixelPointer (r.getX(), y), from.getPixelPointer (r.getX(), y),
                             (size_t) (r.getWidth() * from.pixelStride));
    }

    // In the order the curves are drawn: the unprocessed line, the processed fill over it, the processed line; the
    // strokes clipped to the areas drawn again.
    juce::Graphics g (picture);
    g.reduceClipRegion (redrawnInPicture);
    g.setOrigin (-origin);
    const auto stroke = [&] (const std::vector<juce::Point<float>>& points, juce::Colour colour)
    {
        if (points.size() < 2)
            return; // a single point is no line
        line.clear();
        line.startNewSubPath (points.front());
        for (size_t i = 1; i < points.size(); ++i)
            line.lineTo (points[i]);
        g.setColour (colour);
        g.strokePath (line, juce::PathStrokeType (kSpectrumLineWidth));
    };
    stroke (unprocessedPoints, Theme::textMuted);
    if (processedPoints.size() >= 2)
        for (const auto& r : redrawnInPicture)
            fillUnderProcessedLine (area, r);
    stroke (processedPoints, Theme::accent);
    drawLegend (g, area);

    pictureWhole = true;
}

void SpectrumView::fillUnderProcessedLine (juce::Rectangle<float> area, juce::Rectangle<int> within)
{
    // The fill's outline: the line, then down to the plot's bottom right corner.
    const auto origin = plot.getPosition().toFloat();
    const int w = picture.getWidth(), h = picture.getHeight();
    const auto yAt = [&] (float x) // the outline's height over x (plot pixels), x within the line's extent
    {
        auto i = (size_t) juce::jlimit (0, (int) processedPoints.size() - 1, (int) (x / 2.0f));
        auto a = processedPoints[i] - origin;
        auto b = i + 1 < processedPoints.size() ? processedPoints[i + 1] - origin
                                                 : juce::Point<float> (area.getRight(), area.getBottom()) - origin;
        if (! (b.x > a.x))
            return a.y;
        return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
    };
    const auto extent = juce::jmin ((float) w, area.getRight() - origin.x); // beyond the last point: down to the corner

    // The share of a pixel row [0, 1) under the outline, for t = row bottom - outline height at the column's edges.
    const auto integral = [] (float t) { return t <= 0.0f ? 0.0f : t < 1.0f ? 0.5f * t * t : t - 0.5f; };
    const auto coverage = [&] (float t0, float t1)
    {
        if (std::abs (t1 - t0) < 1.0e-4f)
            return juce::jlimit (0.0f, 1.0f, 0.5f * (t0 + t1));
        return (integral (t1) - integral (t0)) / (t1 - t0);
    };

    const auto colour = Theme::accent;
    const int red = colour.getRed(), green = colour.getGreen(), blue = colour.getBlue();
    within = within.getIntersection ({ w, h });
    const int rowsFrom = within.getY(), rowsTo = within.getBottom();
    juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readWrite);
    for (int x = within.getX(); x < within.getRight() && (float) x < extent; ++x)
    {
        const auto left = (float) x, right = juce::jmin ((float) x + 1.0f, extent);
        const auto width = right - left; // the last column may be cut by the plot's edge
        const auto y0 = yAt (left), y1 = yAt (right); // straight across the column: the points lie 2 px apart
        const auto top = juce::jmax (rowsFrom, (int) std::floor (juce::jmin (y0, y1)));
        const auto fullFrom = juce::jmin (rowsTo, (int) std::ceil (juce::jmax (y0, y1)));
        const auto blend = [&] (juce::uint8* pixel, int weight) // weight 0..256 of the colour over the pixel
        {
            auto* p = reinterpret_cast<juce::PixelARGB*> (pixel); // opaque: the backdrop is
            p->setARGB (255, (juce::uint8) (p->getRed() + (((red - p->getRed()) * weight) >> 8)),
                        (juce::uint8) (p->getGreen() + (((green - p->getGreen()) * weight) >> 8)),
                        (juce::uint8) (p->getBlue() + (((blue - p->getBlue()) * weight) >> 8)));
        };
        for (int y = top; y < fullFrom; ++y) // the rows the outline crosses in this column
        {
            const auto share = coverage ((float) y + 1.0f - y0, (float) y + 1.0f - y1);
            if (const auto weight = juce::roundToInt (share * width * rowAlphas[(size_t) y] * 256.0f); weight > 0)
                blend (pixels.getPixelPointer (x, y), weight);
        }
        const bool wholeColumn = width >= 1.0f;
        auto* pixel = pixels.getPixelPointer (x, juce::jmax (top, fullFrom));
        for (int y = juce::jmax (top, fullFrom); y < rowsTo; ++y, pixel += pixels.lineStride) // wholly under the outline
            if (const auto weight = wholeColumn ? rowWeights[(size_t) y]
                                                : juce::roundToInt (width * rowAlphas[(size_t) y] * 256.0f);
                weight > 0)
                blend (pixel, weight);
    }
}

} // namespace vlp::ui
