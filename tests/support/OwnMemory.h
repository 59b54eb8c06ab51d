#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vlp::test
{

/** The process's own memory in bytes: its resident anonymous pages (RssAnon: the heap), not the pages of files it
    maps or reads; -1 when it cannot be read. */
inline std::int64_t ownMemoryBytes()
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/self/status").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith ("RssAnon:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;
    return -1;
}

} // namespace vlp::test
