#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace vlp::ui
{

/** A control for a row and the width it asks for. */
struct RowItem
{
    juce::Component* component;
    int width; // px
};

/** The width a text button needs to show its (translated) caption on one line, unsqueezed. */
int buttonTextWidth (const juce::String& text);

/**
    Places the items from the top left of `area` side by side, `gap` apart, each as wide as it asks (never wider
    than the area). An item that does not fit beside the ones before it starts a new row, `rowGap` below. Returns
    the height the rows take; with `place` false nothing moves, so that a layout can ask first how tall its rows
    will be at this width.
*/
int flowRows (juce::Rectangle<int> area, const std::vector<RowItem>& items, int rowHeight, int gap, int rowGap,
              bool place = true);

} // namespace vlp::ui
