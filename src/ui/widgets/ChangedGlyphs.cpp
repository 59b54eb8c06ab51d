/*
 * Keeps the redraw of a changed text small. Two layouts are compared glyph by glyph to get one
 * rectangle to repaint, and drawing then skips the glyphs that the clip region misses. Both steps
 * measure a glyph by the same ink area, so the two agree on its extent.
 */
#include "ui/widgets/ChangedGlyphs.h"

namespace vlp::ui
{

juce::Rectangle<int> glyphInkArea (const juce::PositionedGlyph& glyph)
{
    return glyph.getBounds().getSmallestIntegerContainer().expanded (2, 1);
}

juce::Rectangle<int> changedGlyphsArea (const juce::GlyphArrangement& before, const juce::GlyphArrangement& after)
{
    juce::Rectangle<int> changed;
    const auto add = [&changed] (const juce::PositionedGlyph& glyph)
    {
        if (! glyph.isWhitespace())
            changed = changed.isEmpty() ? glyphInkArea (glyph) : changed.getUnion (glyphInkArea (glyph));
    };

    const auto* b = before.begin();
    const auto* a = after.begin();
    while (b != before.end() || a != after.end())
    {
        const bool inBefore = b != before.end(), inAfter = a != after.end();
        const bool same = inBefore && inAfter && b->getCharacter() == a->getCharacter()
                          && b->getBounds() == a->getBounds() && b->getBaselineY() == a->getBaselineY();
        if (! same)
        {
            // Both places count: the old glyph has to be erased and the new one drawn.
            if (inBefore)
                add (*b);
            if (inAfter)
                add (*a);
        }
        // A layout that has run out stays at its end, so the longer one's remaining glyphs all
        // count as changed.
        b += inBefore ? 1 : 0;
        a += inAfter ? 1 : 0;
    }
    return changed;
}

void drawGlyphsWhereRedrawn (juce::Graphics& g, const juce::GlyphArrangement& glyphs)
{
    for (const auto& glyph : glyphs)
        if (! glyph.isWhitespace() && g.clipRegionIntersects (glyphInkArea (glyph)))
            glyph.draw (g);
}

} // namespace vlp::ui
