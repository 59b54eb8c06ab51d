#pragma once

// What every fuzz target checks besides "no crash": a failed check aborts, so libFuzzer keeps the input.

#include "dsp/ChainParams.h"
#include "dsp/ParamFields.h"
#include "state/PresetFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vlp::fuzz
{

inline void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "check failed: %s\n", what);
        std::abort();
    }
}

/** Parameters that came through a reader are finite and already clamped. */
inline void requireSaneParams (const ChainParams& params)
{
    auto clamped = params;
    clamped.sanitize();
    const auto values = collectFieldMap (params);
    for (const auto& [key, value] : values)
        require (std::isfinite (value), "a parameter is not finite");
    require (values == collectFieldMap (clamped), "a parameter is out of its range");
}

/** A file name made from any preset name stays a plain, visible, short name inside the folder. */
inline void requireSafeFileName (const juce::String& presetName)
{
    const auto name = PresetFile::legalFileName (presetName);
    require (name.isNotEmpty(), "an empty file name");
    require (! name.containsAnyOf ("/\\"), "a separator in a file name");
    require (! name.startsWithChar ('.') && ! name.startsWithChar ('~'), "a hidden or home-relative file name");
    require (name.getNumBytesAsUTF8() <= (size_t)PresetFile::kMaxFileNameBytes, "a file name too long");
    require (name == name.trim(), "blanks around a file name");
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        require (! (c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069)),
                 "a control of the text direction in a file name");
    }

    const auto folder = juce::File ("/presets");
    require (PresetFile::fileFor (folder, presetName).getParentDirectory() == folder, "a file outside the folder");
}

} // namespace vlp::fuzz
