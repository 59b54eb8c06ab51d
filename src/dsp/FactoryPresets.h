#pragma once

#include "ChainParams.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace vlp
{

/** One built-in voice preset. */
struct FactoryPreset
{
    juce::String id;          // stable lower-case identifier with hyphens
    juce::String name;        // display name
    juce::String description; // one German sentence, translated at display time
    ChainParams params;
};

/** The default voice, adjusted in place by `adjust`, sanitized. */
FactoryPreset makeFactoryPreset (const juce::String& id, const juce::String& name, const juce::String& description,
                                 const std::function<void (ChainParams&)>& adjust);

/** The twelve built-in presets; built on the first call, read only afterwards, any thread. */
const std::vector<FactoryPreset>& factoryPresets();

} // namespace vlp
