/*
 * Lays out and paints a card: a title and optional subtitle on top, then an optional full-width
 * component, then rows of items with an optional component at their right. getPreferredHeight()
 * forecasts for a given width what resized() then places, so their wrapping rules and header
 * heights must change together. The subtitle's line count feeds the forecast, the layout and the
 * painting alike. The items, fullWidthComponent and sideComponent are borrowed pointers that must
 * outlive their use here.
 */
#include "ui/widgets/Section.h"

#include "ui/Theme.h"
#include "ui/Translation.h"

namespace vlp::ui
{
namespace
{
    const juce::Rectangle<int> kToggleBounds { 0, 10, 96, 24 }; // x is counted from the right edge: w - 110
    constexpr int kToggleRightOffset = 110;
    constexpr float kCardCorner = 10.0f;
    // Sums of the parts getContentBounds() takes off: 40 + 38 + 12 with a subtitle, 40 + 12
    // without.
    constexpr int kHeaderWithSubtitle = 90, kHeaderWithoutSubtitle = 52;
    constexpr int kMinimumRowsWithSide = 120;
    constexpr int kMinimumRowWidth = 100;
    constexpr int kSideGap = 12;
    constexpr int kMinimumSideHeight = 100;
} // namespace

Section::Section (const juce::String& titleText, const juce::String& subtitleText, bool withToggle)
    : title (titleText), subtitle (subtitleText), hasToggle (withToggle)
{
    if (hasToggle)
    {
        activeToggle.setButtonText ("Aktiv");
        addAndMakeVisible (activeToggle);
    }
}

// Does not lay out: the item gets its bounds at the next resized().
void Section::addItem (juce::Component* component, int width)
{
    items.emplace_back (component, width);
    addAndMakeVisible (component);
}

int Section::getSubtitleLines (int width) const
{
    if (subtitle.isEmpty())
        return 0;

    // Counted as the framework breaks the text when it draws it.
    juce::GlyphArrangement glyphs;
    // Font and wrapping width must match those in paint(), or the count differs from the lines
    // drawn.
    glyphs.addJustifiedText (uiFont ((float) kSubtitleLineHeight), tr (subtitle), 0.0f, 0.0f,
                             (float) juce::jmax (1, width - 2 * kPadding), juce::Justification::topLeft);
    const auto bounds = glyphs.getBoundingBox (0, -1, true);
    return juce::jmax (2, juce::roundToInt (bounds.getHeight() / (float) kSubtitleLineHeight));
}

namespace
{
    /** The px a subtitle of more than two lines adds to the header. */
    int extraSubtitleHeight (const Section& section, int width)
    {
        // An empty subtitle counts 0 lines, so the floor of two keeps this from going negative;
        // three lines give 13.
        return (juce::jmax (2, section.getSubtitleLines (width)) - 2) * Section::kSubtitleLineHeight;
    }
} // namespace

juce::Rectangle<int> Section::getContentBounds() const
{
    const auto h = juce::jmax (getHeight(), 0);
    auto y = juce::jmin (h, kTitleRowHeight);
    auto rest = h - y;

    if (subtitle.isNotEmpty())
    {
        const auto subtitleRow = juce::jmin (rest, kSubtitleRowHeight + extraSubtitleHeight (*this, getWidth()));
        y += subtitleRow;
        rest -= subtitleRow;
    }

    // Each part is clamped to the height left. A 190 px card with a two-line subtitle starts its
    // content at y = 78 and keeps 100 px, one row pitch.
    rest -= juce::jmin (rest, kBottomReserve);
    return { kPadding, y, juce::jmax (0, getWidth() - 2 * kPadding), rest };
}

int Section::getPreferredHeight (int width) const
{
    const auto header = subtitle.isNotEmpty() ? kHeaderWithSubtitle + extraSubtitleHeight (*this, width)
                                              : kHeaderWithoutSubtitle;
    // Counted from fullWidthHeight alone, while resized() goes by the pointer: set both together.
    const auto full = fullWidthHeight > 0 ? fullWidthHeight + kItemGap : 0;
    const auto side = sideComponent != nullptr ? sideWidth + kSideGap : 0;
    const auto rowWidth = juce::jmax (width - side - 2 * kPadding, kMinimumRowWidth);

    int rows = items.empty() ? 0 : 1;
    int run = 0;

    for (const auto& [component, itemWidth] : items)
    {
        // The gap after an item counts only if another follows: in 368 px two items of 180 fit
        // exactly (188 + 180), a third wraps. An item wider than the row stays on a row of its
        // own, without an empty one before it.
        if (run + itemWidth > rowWidth && run > 0)
        {
            ++rows;
            run = 0;
        }

        run += itemWidth + kItemGap;
    }

    auto rowsHeight = kRowPitch * rows;
    if (sideComponent != nullptr)
        rowsHeight = juce::jmax (rowsHeight, kMinimumRowsWithSide);

    return header + full + rowsHeight;
}

void Section::resized()
{
    const auto w = getWidth();

    if (hasToggle)
        activeToggle.setBounds (kToggleBounds.withX (w - kToggleRightOffset));

    const auto content = getContentBounds();
    auto y = content.getY();
    auto rest = content.getHeight();
    auto contentWidth = content.getWidth();

    if (fullWidthComponent != nullptr)
    {
        const auto height = juce::jmin (fullWidthHeight, rest);
        fullWidthComponent->setBounds (kPadding, y, contentWidth, height);
        // The gap shrinks with the space left, so rest never drops below 0.
        const auto gap = juce::jmin (rest - height, kItemGap);
        y += height + gap;
        rest -= height + gap;
    }

    if (sideComponent != nullptr)
    {
        const auto s = juce::jlimit (0, contentWidth, sideWidth);
        contentWidth -= s;
        sideComponent->setBounds (kPadding + contentWidth, y, s, juce::jmax (rest, kMinimumSideHeight));
    }

    auto x = kPadding;

    for (const auto& [component, itemWidth] : items)
    {
        // The same test as in getPreferredHeight(), with x starting at the padding. Height is not
        // checked, so on a card that is too low the rows run on past the content.
        if (x + itemWidth > kPadding + contentWidth && x > kPadding)
        {
            x = kPadding;
            y += kRowPitch;
        }

        component->setBounds (x, y, itemWidth, kItemHeight);
        x += itemWidth + kItemGap;
    }
}

void Section::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    if (w <= 0 || h <= 0)
        return;

    g.setColour (Theme::card);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, kCardCorner);

    g.setColour (Theme::border.withMultipliedAlpha (0.7f));
    // The half-pixel inset keeps the 1 px stroke inside the card's edge.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (w - 1, 0), (float) juce::jmax (h - 1, 0), kCardCorner, 1.0f);

    g.setColour (Theme::text);
    g.setFont (uiFont (16.0f, true));
    // Ends at w - 144, clear of the switch, which starts at w - 110.
    g.drawText (tr (title), juce::Rectangle<int> (kPadding, 10, juce::jmax (0, w - 160), 22),
                juce::Justification::centredLeft, true);

    if (subtitle.isNotEmpty())
    {
        g.setColour (Theme::textSecondary);
        g.setFont (uiFont (13.0f));
        const auto lines = getSubtitleLines (w);
        // Two lines end at y = 70, 8 px above the content at 78; each further line moves both down
        // by 13.
        g.drawFittedText (tr (subtitle),
                          juce::Rectangle<int> (kPadding, kSubtitleTop, juce::jmax (0, w - 2 * kPadding),
                                                34 + (lines - 2) * kSubtitleLineHeight),
                          juce::Justification::topLeft, lines, 1.0f);
    }
}

} // namespace vlp::ui
