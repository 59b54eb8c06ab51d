#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vlp
{

/** Copies an opaque picture (every pixel fully opaque, placed at the context's origin, one picture pixel per
    component pixel) into the context's target within the area and the context's clip, row by row, rather than
    blending it in pixel by pixel as the framework's drawImage does: the same pixels for an opaque picture.
    Done only where the context is the framework's software renderer drawing into an ARGB or RGB image, moved by
    whole pixels only (no scale, no rotation, full opacity), clipped to a list of rectangles; then returns true
    (also when the clip leaves nothing to copy). Elsewhere (a scaled display, a clip along a path, another kind
    of context or picture) it copies nothing and returns false: the caller draws the picture itself. */
bool copyOpaquePicture (juce::Graphics& g, const juce::Image& picture, juce::Rectangle<int> area);

} // namespace vlp
