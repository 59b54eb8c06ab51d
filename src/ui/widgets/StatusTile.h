#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vlp::ui
{

/** A dashboard tile: a title, a coloured status dot and a value text. Message thread only. */
class StatusTile : public juce::Component
{
public:
    explicit StatusTile (const juce::String& title);

    /** Stores the value and the dot colour and repaints: everything when the colour changed; when only the text
        changed, the part of the value's box where its glyphs differ from those shown (a load going from 12,3 % to
        12,4 % redraws the last digit); nothing when both are unchanged. */
    void setValue (const juce::String& text, juce::Colour colour);

    void paint (juce::Graphics&) override;

    /** The narrowest width that shows the translated title whole. */
    int getWidthForTitle() const;

    juce::String title, value;
    juce::Colour valueColour;

private:
    /** The value as laid out for its box: what it was laid out from (the value, the language, the font and the
        box), and its glyphs. Laid out again whenever any of these differs from what a paint would use. */
    struct ValueLayout
    {
        bool laidOut = false;
        juce::String value;
        bool english = false;
        juce::Font font;
        juce::Rectangle<int> box;
        juce::GlyphArrangement glyphs;
    };
    ValueLayout shown, spare; // the spare one holds the value before a change, and keeps its storage for the next

    /** The glyphs of a value in the value's box at the present size, language and font: those of `shown` when it
        holds them, else laid out into `layout`. */
    const juce::GlyphArrangement& layoutValue (const juce::String& text, ValueLayout& layout);

    void drawValue (juce::Graphics&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusTile)
};

} // namespace vlp::ui
