#pragma once

#include <juce_core/juce_core.h>

namespace vlp
{

/**
    Replacing a file's whole content so that the old content survives anything that goes wrong: the new
    content goes into a temporary file beside the target, every byte is checked as written and flushed to the
    disk, and only then does the temporary file take the target's place in one rename. A full disk, a
    read-only folder or a process killed at any moment leaves either the old or the new file, never a mix.

    (The framework's own temporary-file write ignores a short write, so a full disk can leave a truncated
    file in place of a good one.)
*/
namespace SafeFile
{
    /** Writes the bytes as the target's new content; creates missing parent folders. Returns a German error
        text, empty on success; on failure the target is untouched and no temporary file remains. */
    juce::String replaceContent (const juce::File& target, const void* data, size_t numBytes);

    /** The same with the new file's permission bits set exactly to fileMode (for example 0600 for a file only
        its owner may read), whatever the process's umask; the file never exists with wider permissions. */
    juce::String replaceContent (const juce::File& target, const void* data, size_t numBytes, int fileMode);

    /** The same for text, written as UTF-8 without a byte-order mark. */
    juce::String replaceWithText (const juce::File& target, const juce::String& text);

    /** Reads a whole regular file of at most maxBytes bytes. False for anything else: a missing file, a folder,
        a device or pipe (which could block or never end), a larger file. Never reads more than maxBytes + 1. */
    bool readLimited (const juce::File& file, size_t maxBytes, juce::MemoryBlock& content);
} // namespace SafeFile

} // namespace vlp
