#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace vlp
{

/**
    Replacing a file's whole content so that the old content survives anything that goes wrong: the new
    content goes into a temporary file beside the target, every byte is checked as written and flushed to the
    disk, and only then does the temporary file take the target's place in one rename. A full disk, a
    read-only folder or a process killed at any moment leaves either the old or the new file, never a mix.
    A target that is a symbolic link keeps the link: the file it points to is the one replaced.

    (The framework's own temporary-file write ignores a short write, so a full disk can leave a truncated
    file in place of a good one.)
*/
namespace SafeFile
{
    /** What a write does when the target's folder does not exist. The program's own files (settings, account,
        sync state) create it; a file the user placed (an export, a backup) fails instead, since a folder that
        is gone is a mistake to report rather than to paper over. */
    enum class MissingFolder
    {
        create,
        fail
    };

    /** Writes the bytes as the target's new content; creates missing parent folders unless told to fail.
        Returns a German error text, empty on success; on failure the target is untouched and no temporary file
        remains. */
    juce::String replaceContent (const juce::File& target, const void* data, size_t numBytes,
                                 MissingFolder missingFolder = MissingFolder::create);

    /** The same with the new file's permission bits set exactly to fileMode (for example 0600 for a file only
        its owner may read), whatever the process's umask; the file never exists with wider permissions. */
    juce::String replaceContent (const juce::File& target, const void* data, size_t numBytes, int fileMode,
                                 MissingFolder missingFolder = MissingFolder::create);

    /** The same for text, written as UTF-8 without a byte-order mark. */
    juce::String replaceWithText (const juce::File& target, const juce::String& text,
                                  MissingFolder missingFolder = MissingFolder::create);

    /** The same for content that a writer produces as a stream (an audio file, say). `write` gets a seekable
        stream on a temporary file beside the target and returns false when it failed; every write, seek, flush
        and the close are checked as well. Only when all succeeded does the file replace the target. The stream
        must not be kept beyond the call (a writer that owns it is deleted inside `write`). */
    juce::String replaceWithStream (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write,
                                    MissingFolder missingFolder = MissingFolder::create);

    /** A stream for a writer that deletes its stream (the framework's audio writers do): forwards everything to
        the stream of replaceWithStream, which outlives it. */
    class NonOwningStream final : public juce::OutputStream
    {
    public:
        explicit NonOwningStream (juce::OutputStream& target) : inner (target) {}
        void flush() override { inner.flush(); }
        bool setPosition (juce::int64 newPosition) override { return inner.setPosition (newPosition); }
        juce::int64 getPosition() override { return inner.getPosition(); }
        bool write (const void* data, size_t numBytes) override { return inner.write (data, numBytes); }

    private:
        juce::OutputStream& inner;
    };

    /** Deletes the hidden temporary files that writes of this target left behind when the process was killed
        in the middle (".<name>_temp<hex><extension>" beside it). Only for a target that no other process writes
        at the same time. Returns how many were removed. */
    int removeLeftTemporaries (const juce::File& target);

    /** Reads a whole regular file of at most maxBytes bytes. False for anything else: a missing file, a folder,
        a device or pipe (which could block or never end), a larger file. Never reads more than maxBytes + 1. */
    bool readLimited (const juce::File& file, size_t maxBytes, juce::MemoryBlock& content);
} // namespace SafeFile

} // namespace vlp
