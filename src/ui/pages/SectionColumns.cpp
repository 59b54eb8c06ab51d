/*
 * Stacks the sections in list order, keeping a running next y per column, so reordering the list
 * can move sections to other columns.
 */
#include "ui/pages/SectionColumns.h"

namespace vlp::ui
{
namespace
{
    constexpr int kLeft = 20;
    constexpr int kGap = 16;
    constexpr int kOuterReserve = 24;
    constexpr int kTwoColumnsAbove = 1150; // px of content width
} // namespace

int layoutSectionColumns (const std::vector<Section*>& sections, int contentWidth, int startY, int columns)
{
    const int count = columns > 0 ? columns : (contentWidth > kTwoColumnsAbove ? 2 : 1);
    // Leaves 20 px free at the right edge too: at width 1200, two columns of 572 px start at x 20
    // and 608 and end at 1180.
    const int columnWidth = (contentWidth - kGap * count - kOuterReserve) / count;
    std::vector<int> nextY ((size_t) count, startY);

    for (auto* section : sections)
    {
        if (section == nullptr)
            continue;

        size_t column = 0;
        for (size_t c = 1; c < nextY.size(); ++c)
            if (nextY[c] < nextY[column])
                column = c;

        const int height = section->getPreferredHeight (columnWidth);
        section->setBounds (kLeft + (int) column * (columnWidth + kGap), nextY[column], columnWidth, height);
        nextY[column] += height + kGap;
    }

    // With no sections, or only null ones, the result is startY.
    int bottom = startY;
    for (const auto y : nextY)
        bottom = juce::jmax (bottom, y);
    return bottom;
}

} // namespace vlp::ui
