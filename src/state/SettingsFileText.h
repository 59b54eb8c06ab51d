#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace vlp
{

/**
    The settings file's XML layout (the framework's: a PROPERTIES element with one VALUE element per key, the value
    in its "val" attribute or, in files of older versions, as a child element), read and written in time linear in
    the file's size.

    The framework's own reader parses the file recursively (a deeply nested file overflows the stack) and inserts
    every key with a search through the keys read before (a file of many keys loads in quadratic time); its writer
    appends every element at the end of a linked list (quadratic too). The reader here walks the bytes once without
    recursion, refuses a document type declaration and any entity but the five XML ones and character references,
    and keeps every value that it read before a fault: a file cut short loses only its last value.
*/
namespace SettingsFileText
{
    constexpr size_t kMaxFileBytes = 16 * 1024 * 1024; ///< a larger file is refused as damaged
    constexpr int kMaxDepth = 32;                      ///< element nesting, PROPERTIES counted as 1

    /** What a read found. */
    struct Content
    {
        std::map<juce::String, juce::String> values; ///< later duplicates of a key win, as in the framework
        bool damaged = false;                        ///< the file was not whole (values holds what could be read)
        juce::String fault;                          ///< what was wrong, for the log; empty when not damaged
    };

    /** Reads the bytes of a settings file. */
    Content parse (const char* data, size_t numBytes);

    /** Reads the settings file; a missing file is empty and not damaged; a file that cannot be opened or is larger
        than kMaxFileBytes is damaged. */
    Content read (const juce::File& file);

    /** The file's text for these keys and values, in the given order, every value in a "val" attribute. */
    std::string write (const juce::StringArray& keys, const juce::StringArray& values);
} // namespace SettingsFileText

} // namespace vlp
