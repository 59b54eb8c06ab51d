/*
 * Measures button captions and flows controls into rows. A caller can measure first, ask for the
 * height without placing, then place with the same arguments.
 */
#include "ui/ButtonRows.h"

#include "ui/Theme.h"
#include "ui/Translation.h"

namespace vlp::ui
{
namespace
{
    constexpr float kButtonFontHeight = 14.0f;
    constexpr int kButtonTextPadding = 16 + 4; // the look-and-feel's 8 px each side, and a little air
} // namespace

int buttonTextWidth (const juce::String& text)
{
    // Rounded up so that no fraction of a pixel is lost: a text 61.2 px wide gives 62 + 20 = 82.
    return juce::roundToIntAccurate (std::ceil (uiFont (kButtonFontHeight, true).getStringWidthFloat (tr (text))))
           + kButtonTextPadding;
}

int flowRows (juce::Rectangle<int> area, const std::vector<RowItem>& items, int rowHeight, int gap, int rowGap, bool place)
{
    if (items.empty())
        return 0;

    int x = 0, y = 0;

    for (const auto& item : items)
    {
        const int width = juce::jmin (item.width, area.getWidth());

        // An item at the start of a row never wraps, so no row stays empty. In an area of 100 with
        // gap 8, two items of 50 need 58 + 50 = 108, so the second wraps.
        if (x > 0 && x + width > area.getWidth())
        {
            x = 0;
            y += rowHeight + rowGap;
        }

        if (place)
            item.component->setBounds (area.getX() + x, area.getY() + y, width, rowHeight);

        x += width + gap;
    }

    return y + rowHeight;
}

} // namespace vlp::ui
