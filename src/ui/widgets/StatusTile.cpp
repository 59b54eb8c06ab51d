#include "ui/widgets/StatusTile.h"

#include "ui/Theme.h"
#include "ui/Translation.h"

#include <cmath>

namespace vlp::ui
{
namespace
{
    constexpr float kCorner = 8.0f;
    const juce::Rectangle<float> kDot { 12.0f, 14.0f, 8.0f, 8.0f };
    constexpr int kTitleX = 28, kTitleRightReserve = 8; // the title runs from x 28 to w - 8
    constexpr float kTitleFontHeight = 12.0f;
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

    value = text;
    valueColour = colour;
    repaint();
}

void StatusTile::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    if (w <= 0 || h <= 0)
        return;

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

    const juce::Rectangle<int> valueArea (12, 28, juce::jmax (0, w - 20), juce::jmax (0, h - 32));
    g.setColour (Theme::text);
    g.setFont (uiFont (14.5f, true));
    g.drawFittedText (tr (value), valueArea, juce::Justification::topLeft, 2, 0.8f);
}

} // namespace vlp::ui
