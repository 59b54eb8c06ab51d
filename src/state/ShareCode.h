#pragma once

#include "dsp/ChainParams.h"

#include <juce_core/juce_core.h>

namespace vlp
{

/**
    Share codes: one preset as a single line of text, "VLP1-" and the Base64 text (standard alphabet, with
    padding) of a zlib stream (level 9) that holds the one-line JSON {"n": name, "d": description, "p": the
    parameters that differ from the default voice, rounded to three decimals} followed by one 0 byte.

    Codes are pasted from chats and e-mails, so decoding is bounded everywhere: the code text, the inflated
    bytes (a small code could otherwise inflate to gigabytes) and the nesting of the JSON.
*/
namespace ShareCode
{
    constexpr const char* kPrefix = "VLP1-";

    /** Base64 characters after the prefix; a real code has a few hundred to a few thousand. */
    constexpr size_t kMaxCodeChars = 128 * 1024;

    /** Inflated bytes; a real code inflates to a few KB (all parameters changed take about 4 KB). */
    constexpr size_t kMaxInflatedBytes = 64 * 1024;

    constexpr int kMaxDepth = 16;

    /** The code of a preset. */
    juce::String make (const juce::String& name, const juce::String& description, const ChainParams& params);

    /** The message for text without the prefix. */
    juce::String noPrefixMessage();

    /** The message for a code that cannot be read. */
    juce::String brokenCodeMessage();

    /**
        Reads a pasted code: blanks, tabs and line ends anywhere are ignored, and so is text before the first
        "VLP1-". Returns the no-prefix or the broken-code message, or an empty text when `decoded` holds the
        code's JSON object, whose "p" is an object too.
    */
    juce::String decode (const juce::String& pasted, juce::var& decoded);

    /**
        The preset object (preset file format) of a decoded code: "p" over the default voice without "input."
        keys, clamped; the name trimmed and cut to 60 characters ("Geteiltes Preset" when empty, " (geteilt)"
        added to a factory preset's name); the description cut to 200 characters. `name` receives the name.
    */
    juce::var makePresetObject (const juce::var& decoded, juce::String& name);
} // namespace ShareCode

} // namespace vlp
