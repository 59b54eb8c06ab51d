#include "ui/widgets/StatusTile.h"

#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/widgets/ChangedGlyphs.h"

#include <cmath>

namespace vlp::ui
{
namespace
{
    constexpr float kCorner = 8.0f;
    const juce::Rectangle<float> kDot { 12.0f, 14.0f, 8.0f, 8.0f };
    constexpr int kTitleX = 28, kTitleRightReserve = 8; // the title runs from x 28 to w - 8
    constexpr float kTitleFontHeight = 12.0f;
    constexpr float kValueFontHeight = 14.5f;

    /** The value text's box in a tile of this size. */
    juce::Rectangle<int> valueArea (int w, int h) { return { 12, 28, juce::jmax (0, w - 20), juce::jmax (0, h - 32) }; }

    /** What a new value redraws: its box and a pixel around it for the glyphs' edges, clear of the frame and title. */
    juce::Rectangle<int> valueRedrawArea (int w, int h) { return valueArea (w, h).expanded (1); }
} // namespace

StatusTile::StatusTile (const juce::String& titleText) : title (titleText), valueColour (Theme::textMuted) {}

int StatusTile::getWidthForTitle() const
{
    return juce::roundToInt (std::ceil (uiFont (kTitleFontHeight).getStringWidthFloat (tr (title)))) + kTitleX + kTitleRightReserve;
}

void StatusTile::setValue (const juce::String& text, juce::Colour colour)
{
    if (text == value && colour == valueColour)
        return;

    // A new text in the same colour redraws where its glyphs differ from the old ones: title, dot, frame and the
    // unchanged glyphs stay as they are.
    const bool sameColour = colour == valueColour;
    if (&layoutValue (value, spare) == &shown.glyphs)
        std::swap (spare, shown); // the old value's glyphs go to the spare layout either way
    shown.laidOut = false;

    value = text;
    valueColour = colour;
    if (! sameColour)
    {
        repaint();
        return;
    }

    const auto changed = changedGlyphsArea (spare.glyphs, layoutValue (value, shown))
                             .getIntersection (valueRedrawArea (getWidth(), getHeight()));
    if (! changed.isEmpty())
        repaint (changed);
}

const juce::GlyphArrangement& StatusTile::layoutValue (const juce::String& text, ValueLayout& layout)
{
    const auto english = isEnglish();
    const auto font = uiFont (kValueFontHeight, true);
    const auto box = valueArea (getWidth(), getHeight());
    if (shown.laidOut && shown.value == text && shown.english == english && shown.box == box && shown.font == font)
        return shown.glyphs;

    layout.laidOut = true;
    layout.value = text;
    layout.english = english;
    layout.font = font;
    layout.box = box;
    layout.glyphs.clear();
    if (! box.isEmpty())
        layout.glyphs.addFittedText (font, tr (text), (float) box.getX(), (float) box.getY(), (float) box.getWidth(),
                                     (float) box.getHeight(), juce::Justification::topLeft, 2, 0.8f);
    return layout.glyphs;
}

void StatusTile::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    if (w <= 0 || h <= 0)
        return;

    if (valueRedrawArea (w, h).contains (g.getClipBounds()))
    {
        g.fillAll (Theme::card); // inside the frame: the card's plain colour
        drawValue (g);
        return;
    }

    g.setColour (Theme::card);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, kCorner);
    g.setColour (Theme::border.withMultipliedAlpha (0.7f));
    g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, w - 1), (float) juce::jmax (0, h - 1), kCorner, 1.0f);

    g.setColour (valueColour);
    g.fillEllipse (kDot);

    const juce::Rectangle<int> titleArea (kTitleX, 8, juce::jmax (0, w - kTitleX - kTitleRightReserve), 18);
    g.setColour (Theme::textSecondary);
    g.setFont (uiFont (kTitleFontHeight));
    g.drawText (tr (title), titleArea, juce::Justification::centredLeft, true);

    drawValue (g);
}

void StatusTile::drawValue (juce::Graphics& g)
{
    // The glyphs the areas to redraw reach, each as the framework's fitted text draws it.
    g.setColour (Theme::text);
    drawGlyphsWhereRedrawn (g, layoutValue (value, shown));
}

} // namespace vlp::ui
