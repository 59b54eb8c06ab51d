/*
 * Paints a card with a title and, per row, a label beside two stacked bars, before above after,
 * each with its value text to the right. The horizontal layout depends on the view's width alone,
 * through barX and barWidth. Rows are read afresh at each paint, so whoever changes them must also
 * call repaint.
 */
#include "ui/widgets/ImprovementView.h"

#include "dsp/GermanText.h"
#include "ui/Theme.h"
#include "ui/Translation.h"

#include <cmath>

namespace vlp::ui
{
namespace
{
    constexpr float kCorner = 8.0f;
    constexpr int kMaxLabelWidth = 230, kLabelGap = 22, kTextColumn = 150;
    constexpr int kFirstRowY = 51, kRowPitch = 46;
    constexpr int kBarHeight = 12;
    constexpr float kBarCorner = 6.0f, kTrackAlpha = 0.35f;
    constexpr float kTitleFontHeight = 13.5f, kLabelFontHeight = 13.0f, kValueFontHeight = 12.5f;
} // namespace

// The label takes a third of the width, at most 230 px: a 900 px view starts its bars at 230 + 22
// = 252.
int ImprovementView::barX (int width)
{
    return juce::jmin (width / 3, kMaxLabelWidth) + kLabelGap;
}

// What remains beside the text column: 900 - 252 - 150 = 498 px, but -12 px for a 240 px view.
int ImprovementView::barWidth (int width)
{
    return width - barX (width) - kTextColumn;
}

void ImprovementView::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.setColour (Theme::card);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), kCorner);

    g.setColour (Theme::text);
    g.setFont (uiFont (kTitleFontHeight, true));
    g.drawText (tr (utf8 ("Vorher → Nachher (gemessen an deiner Aufnahme)")), 14, 6, w - 28, 18,
                juce::Justification::centredLeft);

    const int labelWidth = juce::jmin (w / 3, kMaxLabelWidth);
    for (size_t k = 0; k < rows.size(); ++k)
    {
        const auto& row = rows[k];
        // The top of the lower bar. In row 0 the bars cover 33..45 and 51..63, and the label box
        // 30..66 is centred on the pair.
        const int y = kFirstRowY + kRowPitch * (int) k;

        g.setColour (Theme::textSecondary);
        g.setFont (uiFont (kLabelFontHeight));
        g.drawFittedText (tr (row.label), 14, y - 21, labelWidth, 36, juce::Justification::centredLeft, 2);

        drawBar (g, y - 18, row.before, Theme::textMuted, "vorher " + row.beforeText, false);
        drawBar (g, y, row.after, Theme::accent, "nachher " + row.afterText, true);
    }
}

void ImprovementView::drawBar (juce::Graphics& g, int y, float fraction, juce::Colour colour, const juce::String& text,
                               bool isAfter) const
{
    const int x = barX (getWidth());
    const int width = barWidth (getWidth());
    if (width < kMinimumFillPx)
        return; // no room for a track that can hold even the smallest fill

    g.setColour (Theme::border.withAlpha (kTrackAlpha));
    g.fillRoundedRectangle (juce::Rectangle<float> ((float) x, (float) y, (float) width, (float) kBarHeight), kBarCorner);

    // A fraction that is not finite counts as 0, and 0 still shows the 6 px minimum fill.
    const auto share = std::isfinite (fraction) ? juce::jlimit (0.0f, 1.0f, fraction) : 0.0f;
    const auto fill = juce::jmax ((float) width * share, (float) kMinimumFillPx);
    g.setColour (colour);
    g.fillRoundedRectangle (juce::Rectangle<float> ((float) x, (float) y, fill, (float) kBarHeight), kBarCorner);

    g.setColour (isAfter ? Theme::text : Theme::textSecondary);
    g.setFont (uiFont (kValueFontHeight, isAfter));
    g.drawText (tr (text), x + width + 10, y - 3, kTextColumn - 10, 18, juce::Justification::centredLeft, true);
}

} // namespace vlp::ui
