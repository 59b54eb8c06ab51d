#include "ui/widgets/SpectrumView.h"

#include "platform/PictureCopy.h"
#include "ui/SpectrumAnalyzer.h"
#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/widgets/FrequencyPlot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace vlp::ui
{
namespace
{
    constexpr float kCorner = 8.0f;
    constexpr float kLegendFontHeight = 11.0f;
    constexpr int kLegendMarginPx = 8; // around the legend's text boxes, more than its glyphs reach beyond them

    /** Blends a colour with a weight of 0..256 over an opaque pixel (the picture's backdrop is opaque). */
    inline void blendOver (juce::uint8* pixel, int red, int green, int blue, int weight)
    {
        auto* p = reinterpret_cast<juce::PixelARGB*> (pixel);
        p->setARGB (255, (juce::uint8) (p->getRed() + (((red - p->getRed()) * weight) >> 8)),
                    (juce::uint8) (p->getGreen() + (((green - p->getGreen()) * weight) >> 8)),
                    (juce::uint8) (p->getBlue() + (((blue - p->getBlue()) * weight) >> 8)));
    }

    /** The largest integer not above x, for x well within the range of int. */
    inline int floorToInt (float x)
    {
        const auto i = (int) x;
        return (float) i > x ? i - 1 : i;
    }

    /** The smallest integer not below x, for x well within the range of int. */
    inline int ceilToInt (float x)
    {
        const auto i = (int) x;
        return (float) i < x ? i + 1 : i;
    }

    /** The rows from..to whose pixel centres (y + 0.5) lie in the range: from its start up to its end, the end
        itself included when asked. */
    inline std::pair<int, int> rowsWithCentresIn (juce::Range<float> range, int from, int to, bool withEnd = false)
    {
        const auto holds = [&] (int y)
        {
            const auto centre = (float) y + 0.5f;
            return range.getStart() <= centre && (withEnd ? centre <= range.getEnd() : centre < range.getEnd());
        };
        int first = juce::jlimit (from, to, floorToInt (range.getStart()) - 1);
        int end = juce::jlimit (first, to, floorToInt (range.getEnd()) + 2);
        while (first < end && ! holds (first))
            ++first;
        while (end > first && ! holds (end - 1))
            --end;
        return { first, end };
    }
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

void SpectrumView::findCurvePoints (juce::Rectangle<float> area)
{
    processedPoints.clear();
    unprocessedPoints.clear();
    if (analyzer != nullptr)
    {
        const auto binHz = analyzer->sampleRate / SpectrumAnalyzer::kSize;
        spectrumCurvePoints (analyzer->processedDb, binHz, area, kMinDb, kMaxDb, processedPoints, columns);
        if (showUnprocessed)
            spectrumCurvePoints (analyzer->unprocessedDb, binHz, area, kMinDb, kMaxDb, unprocessedPoints, columns);
    }
}

SpectrumView::CurveSpans SpectrumView::curveSpans (juce::Rectangle<float> area) const
{
    // The rows each curve passes through in each strip (none without a curve); a line from one point to the next
    // belongs to both strips.
    CurveSpans spans;
    const auto stripOf = [&] (float x)
    { return juce::jlimit (0, kStrips - 1, (int) ((x - area.getX()) * (float) kStrips / area.getWidth())); };
    for (size_t curve = 0; curve < spans.size(); ++curve)
    {
        const auto& points = curve == 0 ? processedPoints : unprocessedPoints;
        // Each strip holds its points and the ones before them.
        for (size_t i = 0; i < points.size(); ++i)
        {
            const auto y = points[i].y, before = points[i == 0 ? 0 : i - 1].y;
            const auto rows = juce::Range<float> (juce::jmin (y, before), juce::jmax (y, before));
            auto& span = spans[curve][(size_t) stripOf (points[i].x)];
            span = span ? span->getUnionWith (rows) : rows;
        }
    }
    return spans;
}

void SpectrumView::curvesChanged()
{
    const auto area = plotArea (getWidth(), getHeight());
    if (area.isEmpty())
        return;

    findCurvePoints (area);
    const auto spans = curveSpans (area);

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

    // The picture is opaque: copied into the window's picture row by row wherever this is to be redrawn.
    if (copyOpaquePicture (g, view.picture, getLocalBounds()))
        return;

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

        // What a pixel of the backdrop becomes under the fill where a column lies wholly under the line.
        filledBackdrop = backdrop.createCopy();
        const juce::Image::BitmapData pixels (filledBackdrop, juce::Image::BitmapData::readWrite);
        const auto colour = Theme::accent;
        for (int y = 0; y < h; ++y)
            if (const auto weight = rowWeights[(size_t) y]; weight > 0)
                for (int x = 0; x < w; ++x)
                    blendOver (pixels.getPixelPointer (x, y), colour.getRed(), colour.getGreen(), colour.getBlue(), weight);
    }

    findCurvePoints (area);

    // The areas curvesChanged redrew hold every pixel in which its curves differ from the picture's; curves it did
    // not see (or a picture never drawn whole) are drawn everywhere.
    if (! pictureWhole || processedPoints != announcedProcessed || unprocessedPoints != announcedUnprocessed)
    {
        stale = juce::RectangleList<int> (juce::Rectangle<int> (w, h));
        announcedProcessed = processedPoints;
        announcedUnprocessed = unprocessedPoints;
        // The next spectrum announced moves the curves from these in the picture, and from the ones announced before
        // wherever the window still shows those.
        const auto drawn = curveSpans (area);
        for (size_t curve = 0; curve < drawn.size(); ++curve)
            for (size_t s = 0; s < (size_t) kStrips; ++s)
                if (const auto& rows = drawn[curve][s])
                {
                    auto& before = drawnSpans[curve][s];
                    before = before ? before->getUnionWith (*rows) : *rows;
                }
    }
    redrawnInPicture.swapWith (stale); // what this paint copies area by area
    stale.clear();
    if (redrawnInPicture.isEmpty())
        return;

    // The areas start as the backdrop, or where a column lies wholly under the processed fill, as the backdrop under
    // the fill, row by row.
    findFillOutline (area);
    {
        const juce::Image::BitmapData from (backdrop, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData filled (filledBackdrop, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData to (picture, juce::Image::BitmapData::writeOnly);
        // (Separate rows of separate images: a loop the compiler can run on vectors.)
        const auto composeRow = [] (juce::uint32* __restrict toRow, const juce::uint32* __restrict fromRow,
                                    const juce::uint32* __restrict filledRow, const int* __restrict underFrom, int y,
                                    int count)
        {
            for (int x = 0; x < count; ++x)
            {
                const auto under = (juce::uint32) 0 - (juce::uint32) (y >= underFrom[x]); // every bit set or none
                toRow[x] = (filledRow[x] & under) | (fromRow[x] & ~under);
            }
        };
        for (const auto& r : redrawnInPicture)
            for (int y = r.getY(); y < r.getBottom(); ++y)
                composeRow (reinterpret_cast<juce::uint32*> (to.getPixelPointer (r.getX(), y)),
                            reinterpret_cast<const juce::uint32*> (from.getPixelPointer (r.getX(), y)),
                            reinterpret_cast<const juce::uint32*> (filled.getPixelPointer (r.getX(), y)),
                            wholeUnderFrom.data() + r.getX(), y, r.getWidth());
    }

    // In the order the curves are drawn: the unprocessed line, the processed fill over it, the processed line; all
    // within the areas drawn again.
    strokeLine (unprocessedPoints, Theme::textMuted, redrawnInPicture, true);
    if (processedPoints.size() >= 2)
        for (const auto& r : redrawnInPicture)
            fillUnderProcessedLine (r);
    strokeLine (processedPoints, Theme::accent, redrawnInPicture);

    // The legend's text lies top right, where the curves seldom reach: laid out only when an area drawn again holds
    // some of its boxes (with room for the glyphs' edges).
    const auto legendRight = (int) area.getRight();
    const auto legendBoxes = juce::Rectangle<int> (legendRight - 150, 12, 146, 14).expanded (kLegendMarginPx);
    if (redrawnInPicture.intersects (legendBoxes.translated (-origin.x, -origin.y)))
    {
        juce::Graphics g (picture);
        g.reduceClipRegion (redrawnInPicture);
        g.setOrigin (-origin);
        drawLegend (g, area);
    }

    pictureWhole = true;
}

void SpectrumView::findFillOutline (juce::Rectangle<float> area)
{
    // The fill's outline: the line, then down to the plot's bottom right corner.
    const auto origin = plot.getPosition().toFloat();
    const int w = picture.getWidth(), h = picture.getHeight();
    fillEdges.clear();
    wholeUnderFrom.assign ((size_t) w, h);
    if (processedPoints.size() < 2)
        return;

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
    for (int x = 0; x < w && (float) x < extent; ++x)
    {
        const auto left = (float) x, right = juce::jmin ((float) x + 1.0f, extent);
        const FillEdge edge { yAt (left), yAt (right), right - left }; // straight across: the points lie 2 px apart
        fillEdges.push_back (edge);
        if (edge.width >= 1.0f)
            wholeUnderFrom[(size_t) x] = (int) std::ceil (juce::jmax (edge.y0, edge.y1));
    }
}

void SpectrumView::fillUnderProcessedLine (juce::Rectangle<int> within)
{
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
    within = within.getIntersection ({ picture.getWidth(), picture.getHeight() });
    const int rowsFrom = within.getY(), rowsTo = within.getBottom();
    juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readWrite);
    for (int x = within.getX(); x < within.getRight() && x < (int) fillEdges.size(); ++x)
    {
        const auto [y0, y1, width] = fillEdges[(size_t) x];
        const auto top = juce::jmax (rowsFrom, (int) std::floor (juce::jmin (y0, y1)));
        const auto fullFrom = juce::jmin (rowsTo, (int) std::ceil (juce::jmax (y0, y1)));
        const auto blend = [&] (juce::uint8* pixel, int weight) { blendOver (pixel, red, green, blue, weight); };
        for (int y = top; y < fullFrom; ++y) // the rows the outline crosses in this column
        {
            const auto share = coverage ((float) y + 1.0f - y0, (float) y + 1.0f - y1);
            if (const auto weight = juce::roundToInt (share * width * rowAlphas[(size_t) y] * 256.0f); weight > 0)
                blend (pixels.getPixelPointer (x, y), weight);
        }
        if (width >= 1.0f)
            continue; // wholly under the outline: the filled backdrop the area started with
        auto* pixel = pixels.getPixelPointer (x, juce::jmax (top, fullFrom));
        for (int y = juce::jmax (top, fullFrom); y < rowsTo; ++y, pixel += pixels.lineStride) // a cut column
            if (const auto weight = juce::roundToInt (width * rowAlphas[(size_t) y] * 256.0f); weight > 0)
                blend (pixel, weight);
    }
}

void SpectrumView::strokeLine (const std::vector<juce::Point<float>>& points, juce::Colour colour,
                               const juce::RectangleList<int>& areas, bool underFill)
{
    if (points.size() < 2)
        return; // a single point is no line

    // Each pixel takes the colour by the signed distance of its centre from the stroke's outline: fully within half a
    // pixel inside it, fading out over one pixel across it. That is the share of the pixel a straight edge covers.
    // The stroke is what the framework makes of the path: a band of the width along each segment, cut square at its
    // points, and at each corner the joint on its outer side: the mitre (the wedge from the point to where the two
    // bands' outer edges meet), or the blunt triangle between the edges' ends where the mitre would reach farther
    // than three widths beyond them. The points lie 2 px apart from the plot's left edge, so a column meets only the
    // segments and corners around it.
    const auto origin = plot.getPosition().toFloat();
    const int w = picture.getWidth(), h = picture.getHeight();

    constexpr float halfWidth = kSpectrumLineWidth * 0.5f;
    constexpr float bandReach = halfWidth + 0.5f; // a pixel centre farther from a band than this gets nothing from it
    constexpr float maxMitreSquared = 9.0f * kSpectrumLineWidth * kSpectrumLineWidth; // as the framework limits it
    const int count = (int) points.size();
    const auto pointAt = [&] (int i) { return points[(size_t) i] - origin; };

    // Each segment's band, and the joint of each corner: the point, the end of the first band's outer edge, the
    // mitre's tip (if mitred) and the start of the second band's outer edge.
    bands.resize (points.size());
    joints.resize (points.size());
    columnDistances.resize ((size_t) h + 4);
    float jointReach = 0.0f; // how far a joint reaches sideways from its point
    for (int i = 0; i < count; ++i)
    {
        auto& m = joints[(size_t) i];
        m.count = 0;
        if (i + 1 < count)
        {
            const auto along = pointAt (i + 1) - pointAt (i);
            const auto length = std::sqrt (along.getDotProduct (along));
            bands[(size_t) i] = { (pointAt (i) + pointAt (i + 1)) * 0.5f,
                                  length > 0.0f ? along / length : juce::Point<float> (1.0f, 0.0f), 0.5f * length };
        }
        if (i == 0 || i == count - 1)
            continue;
        const auto v = pointAt (i);
        const auto d1 = bands[(size_t) i - 1].direction, d2 = bands[(size_t) i].direction;
        const auto turn = d1.x * d2.y - d1.y * d2.x;
        if (std::abs (turn) < 1.0e-6f)
            continue; // straight on: no corner
        const auto side = turn > 0.0f ? -1.0f : 1.0f; // the outer side, away from the turn
        const auto e1 = v + juce::Point<float> (-d1.y, d1.x) * (side * halfWidth);
        const auto e2 = v + juce::Point<float> (-d2.y, d2.x) * (side * halfWidth);
        const auto gap = e2 - e1;
        const auto beyond = (gap.x * d2.y - gap.y * d2.x) / turn; // along d1 from e1 to where the edges meet
        const bool mitred = beyond > 0.0f && beyond * beyond < maxMitreSquared;
        m.count = mitred ? 4 : 3;
        m.corners = { v, e1, mitred ? e1 + d1 * beyond : e2, e2 };
        const auto tip = m.corners[2];
        // (Not a union of rectangles: that drops the flat ones.)
        m.bounds = juce::Rectangle<float>::leftTopRightBottom (
                       juce::jmin (v.x, e1.x, e2.x, tip.x), juce::jmin (v.y, e1.y, e2.y, tip.y),
                       juce::jmax (v.x, e1.x, e2.x, tip.x), juce::jmax (v.y, e1.y, e2.y, tip.y))
                       .expanded (0.5f);
        jointReach = juce::jmax (jointReach, m.bounds.getRight() - v.x, v.x - m.bounds.getX());
        // Between the two outer edges' normals: the edges' ends lie at the half width along each, the mitre's tip
        // beyond them. Unknown where the line turns back on itself.
        const auto between = (juce::Point<float> (-d1.y, d1.x) + juce::Point<float> (-d2.y, d2.x)) * side;
        const auto betweenLength = std::sqrt (between.getDotProduct (between));
        m.outward = betweenLength > 0.1f ? between / betweenLength : juce::Point<float>();
    }

    // The signed distance (negative inside) from a point to a segment's band, cut square at its ends, taken into
    // `distance` (per row from fromY) where it is nearer, for the rows of fromY..toY whose centres lie in `rows`.
    // Four rows at a time where the processor has vectors: the same operations on each, so the same values.
    const auto bandDistances = [] (const Band& b, juce::Range<float> rows, float cx, int fromY, int toY, float* distance)
    {
        const int first = juce::jmax (fromY, floorToInt (rows.getStart()) - 1);
        const int end = juce::jmin (toY, floorToInt (rows.getEnd()) + 2);
        const auto toPx = cx - b.centre.x;
#if defined(__SSE2__)
        const auto abs = [] (__m128 v) { return _mm_and_ps (v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))); };
        const auto select = [] (__m128 mask, __m128 ifTrue, __m128 ifFalse)
        { return _mm_or_ps (_mm_and_ps (mask, ifTrue), _mm_andnot_ps (mask, ifFalse)); };
        const auto zero = _mm_setzero_ps();
        const auto alongX = _mm_set1_ps (toPx * b.direction.x), acrossX = _mm_set1_ps (toPx * b.direction.y);
        const auto dirX = _mm_set1_ps (b.direction.x), dirY = _mm_set1_ps (b.direction.y);
        const auto centreY = _mm_set1_ps (b.centre.y), halfLength = _mm_set1_ps (b.halfLength);
        const auto halfWidths = _mm_set1_ps (halfWidth);
        const auto from = _mm_set1_ps (rows.getStart()), to = _mm_set1_ps (rows.getEnd());
        auto centres = _mm_add_ps (_mm_cvtepi32_ps (_mm_setr_epi32 (first, first + 1, first + 2, first + 3)),
                                   _mm_set1_ps (0.5f));
        for (int y = first; y < end; y += 4, centres = _mm_add_ps (centres, _mm_set1_ps (4.0f)))
        {
            const auto toPy = _mm_sub_ps (centres, centreY);
            const auto qx = _mm_sub_ps (abs (_mm_add_ps (alongX, _mm_mul_ps (toPy, dirY))), halfLength);
            const auto qy = _mm_sub_ps (abs (_mm_sub_ps (acrossX, _mm_mul_ps (toPy, dirX))), halfWidths);
            const auto edge = _mm_or_ps (_mm_cmple_ps (qx, zero), _mm_cmple_ps (qy, zero));
            const auto d = select (edge, _mm_max_ps (qx, qy),
                                   _mm_sqrt_ps (_mm_add_ps (_mm_mul_ps (qx, qx), _mm_mul_ps (qy, qy))));
            const auto inRows = _mm_and_ps (_mm_cmple_ps (from, centres), _mm_cmplt_ps (centres, to));
            auto* at = distance + (y - fromY); // up to three rows past toY: the buffer has room for them
            const auto before = _mm_loadu_ps (at);
            _mm_storeu_ps (at, select (inRows, _mm_min_ps (before, d), before));
        }
#else
        for (int y = first; y < end; ++y)
        {
            const auto centreY = (float) y + 0.5f;
            if (! rows.contains (centreY))
                continue;
            const auto toPy = centreY - b.centre.y;
            const auto qx = std::abs (toPx * b.direction.x + toPy * b.direction.y) - b.halfLength;
            const auto qy = std::abs (toPx * b.direction.y - toPy * b.direction.x) - halfWidth;
            const auto d = qx <= 0.0f || qy <= 0.0f ? juce::jmax (qx, qy) // beside the band or across it
                                                    : std::sqrt (qx * qx + qy * qy); // beyond a corner
            distance[y - fromY] = juce::jmin (distance[y - fromY], d);
        }
#endif
    };
    // The signed distance (negative inside) from a point to a joint, a convex polygon.
    const auto toJoint = [] (juce::Point<float> p, const Joint& m)
    {
        float nearestSquared = 1.0e18f;
        int positive = 0, negative = 0;
        for (int k = 0; k < m.count; ++k)
        {
            const auto a = m.corners[(size_t) k], b = m.corners[(size_t) ((k + 1) % m.count)];
            const auto along = b - a, toP = p - a;
            const auto lengthSquared = along.getDotProduct (along);
            const auto t = lengthSquared > 0.0f ? juce::jlimit (0.0f, 1.0f, toP.getDotProduct (along) / lengthSquared)
                                                : 0.0f;
            const auto off = toP - along * t;
            nearestSquared = juce::jmin (nearestSquared, off.getDotProduct (off));
            const auto cross = along.x * toP.y - along.y * toP.x;
            positive += cross > 0.0f ? 1 : 0;
            negative += cross < 0.0f ? 1 : 0;
        }
        const auto nearest = std::sqrt (nearestSquared);
        return positive == 0 || negative == 0 ? -nearest : nearest;
    };

    const auto first = pointAt (0).x, last = pointAt (count - 1).x;
    const auto step = (last - first) / (float) (count - 1);
    const auto segmentAt = [&] (float x) { return juce::jlimit (0, count - 2, floorToInt ((x - first) / step)); };
    const auto weightScale = (float) colour.getAlpha() * (256.0f / 255.0f); // a full share's weight, 0..256
    const int red = colour.getRed(), green = colour.getGreen(), blue = colour.getBlue();
    const int fillRed = Theme::accent.getRed(), fillGreen = Theme::accent.getGreen(), fillBlue = Theme::accent.getBlue();
    juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData backdropPixels (backdrop, juce::Image::BitmapData::readOnly);

    const auto reach = juce::jmax (bandReach, jointReach);
    for (auto within : areas)
    {
        within = within.getIntersection ({ w, h });
        const int fromX = juce::jmax (within.getX(), (int) std::floor (first - reach));
        const int toX = juce::jmin (within.getRight(), (int) std::ceil (last + reach) + 1);
        std::array<const Joint*, 16> near {};
        for (int x = fromX; x < toX; ++x)
        {
            const auto left = (float) x, right = left + 1.0f;
            const auto cx = left + 0.5f;
            // The bands that reach this column's pixel centres, each over the rows it can reach there: those of its
            // centre line within its half width (plus half a pixel) sideways, and as far up and down.
            const int lo = segmentAt (cx - bandReach), hi = segmentAt (cx + bandReach);
            float top = 1.0e9f, bottom = -1.0e9f;
            std::array<juce::Range<float>, 4> bandRows;
            for (int i = lo; i <= hi && i - lo < (int) bandRows.size(); ++i)
            {
                const auto a = pointAt (i), b = pointAt (i + 1);
                const auto yAt = [&] (float atX)
                { return a.y + (b.y - a.y) * (juce::jlimit (a.x, b.x, atX) - a.x) / (b.x - a.x); };
                const auto y0 = yAt (cx - bandReach), y1 = yAt (cx + bandReach);
                bandRows[(size_t) (i - lo)] = { juce::jmin (y0, y1) - bandReach, juce::jmax (y0, y1) + bandReach };
                top = juce::jmin (top, bandRows[(size_t) (i - lo)].getStart());
                bottom = juce::jmax (bottom, bandRows[(size_t) (i - lo)].getEnd());
            }
            const int bandsTo = juce::jmin (hi, lo + (int) bandRows.size() - 1);
            size_t nearCount = 0;
            const int jointsTo = juce::jmin (count - 2, segmentAt (right + jointReach) + 1);
            for (int i = juce::jmax (1, segmentAt (left - jointReach)); i <= jointsTo && nearCount < near.size(); ++i)
            {
                const auto& m = joints[(size_t) i];
                if (m.count == 0 || m.bounds.getRight() < cx || m.bounds.getX() > cx)
                    continue;
                near[nearCount++] = &m;
                top = juce::jmin (top, m.bounds.getY());
                bottom = juce::jmax (bottom, m.bounds.getBottom());
            }
            const int fromY = juce::jmax (within.getY(), floorToInt (top));
            const int toY = juce::jmin (within.getBottom(), ceilToInt (bottom) + 1);

            if (fromY >= toY)
                continue;

            // Each pixel's signed distance, taken band by band over the rows each band reaches, then joint by joint
            // over the rows of its bounds where no band has covered the pixel wholly yet.
            auto* distance = columnDistances.data(); // per row from fromY
            std::fill (distance, distance + (toY - fromY), 1.0e9f);
            for (int i = lo; i <= bandsTo; ++i)
                bandDistances (bands[(size_t) i], bandRows[(size_t) (i - lo)], cx, fromY, toY, distance);
            for (size_t j = 0; j < nearCount; ++j)
            {
                const auto& joint = *near[j];
                const auto [y0, y1] = rowsWithCentresIn (joint.bounds.getVerticalRange(), fromY, toY, true);
                for (int y = y0; y < y1; ++y)
                {
                    auto& d = distance[y - fromY];
                    if (d <= -0.5f)
                        continue; // wholly inside already
                    // The joint lies ahead of its point along `outward`: a centre that far behind it lies at least
                    // that far from the joint, too far to change what the bands gave (with room for rounding).
                    const juce::Point<float> centre (cx, (float) y + 0.5f);
                    const auto behind = -(centre - joint.corners[0]).getDotProduct (joint.outward);
                    if (joint.outward.isOrigin() || behind < juce::jmin (d, 0.5f) + 1.0e-3f)
                        d = juce::jmin (d, toJoint (centre, joint));
                }
            }

            auto* pixel = pixels.getPixelPointer (x, fromY);
            for (int y = fromY; y < toY; ++y, pixel += pixels.lineStride)
            {
                const auto d = distance[y - fromY];
                if (d >= 0.5f)
                    continue; // outside
                const auto share = juce::jmin (1.0f, 0.5f - d);
                const auto weight = (int) (share * weightScale + 0.5f);
                if (weight <= 0)
                    continue;
                if (underFill && y >= wholeUnderFrom[(size_t) x])
                {
                    std::memcpy (pixel, backdropPixels.getPixelPointer (x, y), sizeof (juce::PixelARGB));
                    blendOver (pixel, red, green, blue, weight);
                    if (const auto fillWeight = rowWeights[(size_t) y]; fillWeight > 0)
                        blendOver (pixel, fillRed, fillGreen, fillBlue, fillWeight);
                }
                else
                {
                    blendOver (pixel, red, green, blue, weight);
                }
            }
        }
    }
}

} // namespace vlp::ui
