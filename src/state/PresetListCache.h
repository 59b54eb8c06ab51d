#pragma once

#include "state/PresetEntry.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vlp
{

class AppState;

/**
    The preset list of AppState::listPresets, read again only when the folder "Presets" changed since the last
    read: a file added, removed, renamed, replaced or written. Reading the list parses every preset file (tens of
    milliseconds for hundreds of own presets); looking at the folder costs one directory listing, so a page may ask
    for the list at every parameter change. Message thread only.
*/
class PresetListCache
{
public:
    explicit PresetListCache (AppState& state);

    /** The list as AppState::listPresets gives it now. */
    const juce::Array<PresetEntry>& get();

    /** How often the list was read from the files. */
    int getReadCount() const noexcept { return reads; }

    /** A number that changes whenever the folder or one of its entries changes (0 when the folder is missing). */
    static std::uint64_t folderSignature (const juce::File& folder);

private:
    AppState& appState;
    juce::Array<PresetEntry> presets;
    std::uint64_t signature = 0;
    bool valid = false;
    int reads = 0;

    JUCE_DECLARE_NON_COPYABLE (PresetListCache)
};

} // namespace vlp
