/*
 * Runs the framework's typeface scan on a thread of its own and joins it on request or at
 * destruction.
 */
#include "ui/FontListWarmUp.h"

#include <juce_graphics/juce_graphics.h>

namespace vlp::ui
{

FontListWarmUp::FontListWarmUp() : reader ([] { juce::Font::findAllTypefaceNames(); })
{
}

FontListWarmUp::~FontListWarmUp()
{
    wait();
}

void FontListWarmUp::wait()
{
    if (reader.joinable())
        reader.join();
}

} // namespace vlp::ui
