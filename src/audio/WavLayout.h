#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vlp
{

/**
    Where a RIFF or RF64 WAVE file keeps its samples, read from its chunk list. The header's length is only a claim:
    a file cut short (a full disk, a copy broken off) holds fewer bytes than its data chunk says, and a damaged or
    hostile one may claim any length. framesPresent gives what the file really holds.
*/
struct WavLayout
{
    bool valid = false;                 // a WAVE file with a format and a data chunk
    bool rf64 = false;                  // lengths in a "ds64" chunk
    int bytesPerFrame = 0;              // all channels of one sample
    std::int64_t dataOffset = 0;        // bytes from the file's start to the first sample
    std::int64_t claimedDataBytes = 0;  // the data chunk's length as the header gives it
    std::int64_t dataSizeField = 0;     // position of the data chunk's 32-bit length
    std::int64_t ds64Body = 0;          // RF64: position of the 64-bit RIFF length, data length follows; else 0
    std::int64_t junkBody = 0;          // RIFF: a "JUNK" chunk first after "WAVE" that holds room for a ds64 chunk
    std::uint32_t junkSize = 0;         // its length
    bool claimStale = false;            // the header claims fewer samples than follow it, and nothing but samples:
                                        // a recording whose writer never closed it (a crash); see framesRecorded

    /** Reads the chunk list (at most a few thousand chunks, never past the stream's end). */
    static WavLayout read (juce::InputStream& stream);
    static WavLayout read (const juce::File& file);

    /** Whole frames the header claims. */
    std::int64_t claimedFrames() const noexcept;

    /** Whole frames really in a file of fileBytes bytes: the smaller of the claim and the bytes present. */
    std::int64_t framesPresent (std::int64_t fileBytes) const noexcept;

    /** Whole frames written: framesPresent, but for a stale claim every whole frame the file holds after the data
        chunk's start. */
    std::int64_t framesRecorded (std::int64_t fileBytes) const noexcept;
};

/** Cuts a WAV file to its first `frames` frames (at most framesRecorded: a stale claim grows to what was written)
    and writes the new lengths into its header in place; a RIFF file whose lengths no longer fit in 32 bits becomes
    RF64 when its header has the room (a "JUNK" chunk first). Appends no byte, so that it works on a full disk.
    False when the file is no WAV file or cannot be changed. */
bool cutWavFile (const juce::File& file, std::int64_t frames);

/** True for a regular file (links followed); false for folders, pipes, devices, sockets, dangling links and link
    loops. Never opens the file, so it never blocks. */
bool isRegularFile (const juce::File& file);

} // namespace vlp
