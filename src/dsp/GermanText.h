#pragma once

#include <juce_core/juce_core.h>

namespace vlp
{

/** A UTF-8 literal as a juce::String: every text with umlauts, dashes or other non-ASCII characters goes through it. */
inline juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

} // namespace vlp
