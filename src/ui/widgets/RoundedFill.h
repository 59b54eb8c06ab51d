#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vlp::ui
{

/** Fills a rounded rectangle with the context's present colour or gradient as `juce::Graphics::fillRoundedRectangle`
    does, pixel for pixel, but draws only what the areas to redraw reach: the rows between the rounded ends as the
    plain rectangle they are there, and each rounded end through an outline of its own only when its rows are
    redrawn. A bar whose end moves thus costs one small outline per refresh instead of the whole bar's. (At a pixel
    scale other than 1 the rows are not the screen's, and the whole rectangle is filled as the framework does.) */
void fillRoundedRectangleWhereRedrawn (juce::Graphics&, juce::Rectangle<float> area, float cornerSize);

} // namespace vlp::ui
