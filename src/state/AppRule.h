#pragma once

#include <juce_core/juce_core.h>

namespace vlp
{

/** One per-program rule: while the program runs, its preset is the current setting. */
struct AppRule
{
    bool enabled = true;  ///< takes part in matching
    juce::String process; ///< executable name, trimmed and in lower case, e.g. "discord.exe"
    juce::String preset;  ///< name of the preset to load, compared exactly

    bool operator== (const AppRule&) const = default;
};

} // namespace vlp
