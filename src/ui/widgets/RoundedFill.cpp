#include "ui/widgets/RoundedFill.h"

#include <cmath>

namespace vlp::ui
{
namespace
{
    /** The outline of one rounded end of a rounded rectangle, cut off flat at the whole row `cut`: the top end (rows
        above the cut) or the bottom end (rows from the cut down). Its segments are those of the framework's own
        rounded rectangle, taken in the same order (the flat cut is horizontal and adds no edge), so that every row
        on its side of the cut is rasterised exactly as the whole outline would be. */
    juce::Path roundedEnd (juce::Rectangle<float> r, float corner, bool top, float cut)
    {
        const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
        const auto csx = juce::jmin (corner, w * 0.5f), csy = juce::jmin (corner, h * 0.5f);
        const auto cs45x = csx * 0.45f, cs45y = csy * 0.45f;
        const auto x2 = x + w, y2 = y + h;

        juce::Path p;
        if (top)
        {
            p.startNewSubPath (x, y + csy);
            p.cubicTo (x, y + cs45y, x + cs45x, y, x + csx, y);
            p.lineTo (x2 - csx, y);
            p.cubicTo (x2 - cs45x, y, x2, y + cs45y, x2, y + csy);
            p.lineTo (x2, cut);
            p.lineTo (x, cut);
        }
        else
        {
            p.startNewSubPath (x2, cut);
            p.lineTo (x2, y2 - csy);
            p.cubicTo (x2, y2 - cs45y, x2 - cs45x, y2, x2 - csx, y2);
            p.lineTo (x + csx, y2);
            p.cubicTo (x + cs45x, y2, x, y2 - cs45y, x, y2 - csy);
            p.lineTo (x, cut);
        }
        p.closeSubPath();
        return p;
    }
} // namespace

void fillRoundedRectangleWhereRedrawn (juce::Graphics& g, juce::Rectangle<float> r, float corner)
{
    if (r.isEmpty())
        return;

    const auto columns = r.getSmallestIntegerContainer().getHorizontalRange();
    const auto reaches = [&] (int fromRow, int toRow)
    {
        return toRow > fromRow
               && g.clipRegionIntersects ({ columns.getStart(), fromRow, columns.getLength(), toRow - fromRow });
    };

    const auto csy = juce::jmin (corner, r.getHeight() * 0.5f);
    const auto topCut = (int) std::ceil (r.getY() + csy), bottomCut = (int) std::floor (r.getBottom() - csy);
    const auto firstRow = (int) std::floor (r.getY()), endRow = (int) std::ceil (r.getBottom());

    // Rows split only where they are the screen's rows; a short rectangle has no straight stretch.
    if (topCut >= bottomCut || std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) > 1.0e-3f)
    {
        if (reaches (firstRow, endRow))
            g.fillRoundedRectangle (r, corner);
        return;
    }

    // Both ends redrawn (a short patch, a whole paint): one outline is cheaper than two and the stretch between.
    const bool top = reaches (firstRow, topCut), bottom = reaches (bottomCut, endRow);
    if (top && bottom)
    {
        g.fillRoundedRectangle (r, corner);
        return;
    }

    if (top)
        g.fillPath (roundedEnd (r, corner, true, (float) topCut));
    if (reaches (topCut, bottomCut))
        g.fillRect (r.withTop ((float) topCut).withBottom ((float) bottomCut));
    if (bottom)
        g.fillPath (roundedEnd (r, corner, false, (float) bottomCut));
}

} // namespace vlp::ui
