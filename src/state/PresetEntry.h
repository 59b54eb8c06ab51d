#pragma once

#include "dsp/ChainParams.h"

#include <juce_core/juce_core.h>

namespace vlp
{

/** One row of the preset list: the twelve factory presets come first, then the user's preset files. */
struct PresetEntry
{
    juce::String name;        // as shown and compared
    juce::String description; // free text, may be empty
    bool isFactory = false;   // one of the twelve built-in presets
    juce::File file;          // the preset file; no path for a factory preset
    ChainParams params;
};

} // namespace vlp
