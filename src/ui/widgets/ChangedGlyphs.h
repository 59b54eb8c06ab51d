#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vlp::ui
{

/** Where a laid-out glyph may put ink: its advance box and the overhang and antialiasing beside it. */
juce::Rectangle<int> glyphInkArea (const juce::PositionedGlyph&);

/** Where two layouts of a text differ: the ink areas of the glyphs, taken in order, that are not the same glyph at
    the same place in both (empty when the layouts draw the same). */
juce::Rectangle<int> changedGlyphsArea (const juce::GlyphArrangement& before, const juce::GlyphArrangement& after);

/** Draws the glyphs of a layout that the areas to redraw reach, each as the framework draws laid-out text, in the
    present colour. */
void drawGlyphsWhereRedrawn (juce::Graphics&, const juce::GlyphArrangement&);

} // namespace vlp::ui
