#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vlp::ui
{

/**
    A typeface that draws small text with its outlines fitted to the pixel rows, as the font's own hinting fits them
    (FreeType's light hinting: rows only, so that letters keep their widths and places). The framework draws every
    size from one unhinted outline; at 13 to 14 px a bold "i" then blurs its dot into its stem ("Kalibrierung" reads
    "Kallbrlerung"). Widths, kerning and large sizes are the framework's typeface's, unchanged: only the rows a
    glyph covers at a small size differ. Message thread (the framework's glyph cache) only.
*/
class HintedTypeface final : public juce::Typeface
{
public:
    /** The hinted twin of `plain` (the framework's typeface of the same face), drawn from the font file `file`;
        nullptr when FreeType cannot read that file as the same face. */
    static juce::Typeface::Ptr create (juce::Typeface::Ptr plain, const juce::File& file);

    ~HintedTypeface() override;

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight) override;

    /** Heights (the framework's font height, ascent plus descent, in physical pixels) drawn hinted. */
    static constexpr float kMinimumHintedHeight = 6.0f, kMaximumHintedHeight = 20.0f;

private:
    struct Face;
    HintedTypeface (juce::Typeface::Ptr plain, std::unique_ptr<Face> face);

    juce::Typeface::Ptr plain;
    std::unique_ptr<Face> face;
};

} // namespace vlp::ui
