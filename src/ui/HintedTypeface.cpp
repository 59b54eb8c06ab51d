/*
 * Draws small upright glyphs from outlines that FreeType has hinted, and passes everything else on
 * to the framework's own typeface. create opens the font file a second time and accepts it only
 * when it matches that typeface. Metrics, positions and plain outlines are forwarded, so text
 * layout stays as it was. getEdgeTableForGlyph does the real work: it sets the size, loads the
 * hinted glyph, turns it into a path and rasterises that, going back to the plain typeface at any
 * step that fails.
 */
#include "ui/HintedTypeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>

namespace vlp::ui
{

struct HintedTypeface::Face
{
    // The face goes before the library that made it, and the data member is destroyed after this
    // body, so the font bytes outlive both. Either handle may still be null when create gave up
    // early.
    ~Face()
    {
        if (face != nullptr)
            FT_Done_Face (face);
        if (library != nullptr)
            FT_Done_FreeType (library);
    }

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    juce::MemoryBlock data; // the font file, which FreeType reads from memory for as long as the face lives
    // Starting at zero makes the first hinted glyph set the size.
    float pixelSize = 0.0f;  // of the em square the face is set to now
};

juce::Typeface::Ptr HintedTypeface::create (juce::Typeface::Ptr plain, const juce::File& file)
{
    if (plain == nullptr)
        return nullptr;

    auto face = std::make_unique<Face>();
    // The order matters: the bytes must be in their final buffer before FreeType is given its
    // address. Face index 0 takes the first face of the file. Any failure returns null, and the
    // unique_ptr releases what was opened so far.
    if (! file.loadFileAsData (face->data) || FT_Init_FreeType (&face->library) != 0
        || FT_New_Memory_Face (face->library, static_cast<const FT_Byte*> (face->data.getData()),
                               (FT_Long) face->data.getSize(), 0, &face->face)
               != 0)
        return nullptr;

    // Only the face the framework's typeface was made from: another would draw other letters.
    const auto* f = face->face;
    // The last test also keeps the height that getEdgeTableForGlyph later divides by above zero.
    if (f->family_name == nullptr || f->style_name == nullptr || plain->getName() != f->family_name
        || plain->getStyle() != f->style_name || ! FT_IS_SCALABLE (f) || f->ascender - f->descender <= 0)
        return nullptr;

    return new HintedTypeface (plain, std::move (face));
}

HintedTypeface::HintedTypeface (juce::Typeface::Ptr plainTypeface, std::unique_ptr<Face> hintedFace)
    : juce::Typeface (plainTypeface->getName(), plainTypeface->getStyle()), plain (plainTypeface),
      face (std::move (hintedFace))
{
}

HintedTypeface::~HintedTypeface() = default;

float HintedTypeface::getAscent() const { return plain->getAscent(); }
float HintedTypeface::getDescent() const { return plain->getDescent(); }
float HintedTypeface::getHeightToPointsFactor() const { return plain->getHeightToPointsFactor(); }
float HintedTypeface::getStringWidth (const juce::String& text) { return plain->getStringWidth (text); }

void HintedTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets)
{
    plain->getGlyphPositions (text, glyphs, xOffsets);
}

bool HintedTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    return plain->getOutlineForGlyph (glyphNumber, path);
}

// The caller owns the returned table. Only fontHeight decides about hinting, and both limits are
// included.
juce::EdgeTable* HintedTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform,
                                                      float fontHeight)
{
    // Hinting fits rows of pixels: only for small text drawn upright, unrotated and unsheared.
    const bool upright = transform.mat01 == 0.0f && transform.mat10 == 0.0f && transform.mat11 > 0.0f;
    if (! upright || fontHeight < kMinimumHintedHeight || fontHeight > kMaximumHintedHeight)
        return plain->getEdgeTableForGlyph (glyphNumber, transform, fontHeight);

    // The framework's glyph numbers are the characters (its FreeType typefaces are custom typefaces).
    auto* f = face->face;
    const auto index = FT_Get_Char_Index (f, (FT_ULong) glyphNumber);
    // Index 0 is FreeType's answer for a character the font lacks.
    if (index == 0)
        return plain->getEdgeTableForGlyph (glyphNumber, transform, fontHeight);

    // The framework's height is ascent plus descent: the em square is that much smaller.
    const auto unitsHigh = (float) (f->ascender - f->descender);
    // With ascender 1900, descender -500 and 2048 units per em, a height of 14 gives 14 * 2048 /
    // 2400 = 11.95 pixels. At 72 dpi a point is a pixel, so FreeType gets 765 in its 1/64 units.
    const auto emPixels = fontHeight * (float) f->units_per_EM / unitsHigh;
    if (emPixels != face->pixelSize)
    {
        if (FT_Set_Char_Size (f, 0, (FT_F26Dot6) std::lround (emPixels * 64.0f), 72, 72) != 0)
            return plain->getEdgeTableForGlyph (glyphNumber, transform, fontHeight);
        // Stored only after success, so a refused size is tried again with the next glyph.
        face->pixelSize = emPixels;
    }

    if (FT_Load_Glyph (f, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0
        || f->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return plain->getEdgeTableForGlyph (glyphNumber, transform, fontHeight);

    // The hinted outline in pixels, y down from the baseline, then in the framework's units of the font height.
    struct Builder
    {
        juce::Path path;
        // FreeType's coordinates are in 1/64 pixel: 96 means 1.5.
        static float x (const FT_Vector* v) { return (float) v->x / 64.0f; }
        static float y (const FT_Vector* v) { return (float) -v->y / 64.0f; }
        static int moveTo (const FT_Vector* to, void* user)
        {
            auto& p = static_cast<Builder*> (user)->path;
            // FreeType announces the start of a contour but not its end, so each new one closes
            // the one before; the last is closed after the decomposition.
            if (! p.isEmpty())
                p.closeSubPath();
            p.startNewSubPath (x (to), y (to));
            return 0;
        }
        static int lineTo (const FT_Vector* to, void* user)
        {
            static_cast<Builder*> (user)->path.lineTo (x (to), y (to));
            return 0;
        }
        static int conicTo (const FT_Vector* c, const FT_Vector* to, void* user)
        {
            static_cast<Builder*> (user)->path.quadraticTo (x (c), y (c), x (to), y (to));
            return 0;
        }
        static int cubicTo (const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
        {
            static_cast<Builder*> (user)->path.cubicTo (x (c1), y (c1), x (c2), y (c2), x (to), y (to));
            return 0;
        }
    } builder;

    // Zeroed shift and delta leave the coordinates as they are.
    FT_Outline_Funcs funcs {};
    funcs.move_to = &Builder::moveTo;
    funcs.line_to = &Builder::lineTo;
    funcs.conic_to = &Builder::conicTo;
    funcs.cubic_to = &Builder::cubicTo;
    if (FT_Outline_Decompose (&f->glyph->outline, &funcs, &builder) != 0 || builder.path.isEmpty())
        return plain->getEdgeTableForGlyph (glyphNumber, transform, fontHeight);
    builder.path.closeSubPath();
    builder.path.setUsingNonZeroWinding ((f->glyph->outline.flags & FT_OUTLINE_EVEN_ODD_FILL) == 0);
    // The transform expects a glyph of font height 1, so at height 14 a point 7 pixels across
    // becomes 0.5.
    builder.path.applyTransform (juce::AffineTransform::scale (1.0f / fontHeight));

    return new juce::EdgeTable (builder.path.getBoundsTransformed (transform).getSmallestIntegerContainer().expanded (1, 0),
                                builder.path, transform);
}

} // namespace vlp::ui
