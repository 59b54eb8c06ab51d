#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace vlp
{

/**
    Encodes a mono take (float samples, nominal range -1..1) as an MP3 file: 16-bit PCM handed to LAME,
    mono, 192 kbit/s constant bit rate. Takes at 32000, 44100 or 48000 Hz (rounded to the nearest
    whole Hz) keep their rate; any other rate is resampled to 48000 Hz by linear interpolation first.

    The file is written next to the target under a temporary name and replaces the target only when
    everything succeeded, so a failed export leaves an existing file as it was.

    Runs on the calling thread (the message thread). Returns a German error text, empty on success.
*/
juce::String exportMp3 (const float* samples, int count, double sampleRate, const juce::File& path);

/** Reads `count` samples from `start` into `destination`; false when they cannot be read. */
using Mp3SampleReader = std::function<bool (std::int64_t start, int count, float* destination)>;

/**
    The same for a take of any length read piece by piece (from its file): memory stays the same whatever the
    length. A read that fails, or `cancel` becoming true, ends the export with no file written (an existing one
    is kept); a cancelled export returns "Export abgebrochen.". Any thread.
*/
juce::String exportMp3 (const Mp3SampleReader& read, std::int64_t count, double sampleRate, const juce::File& path,
                        const std::atomic<bool>* cancel = nullptr);

/**
    Sets up a LAME encoder for one mono 192 kbit/s constant-rate stream at `rate` Hz (in and out
    at the same rate). Returns 0 on success, else the failure code that exportMp3 reports.
    `encoder` is a `lame_global_flags*`; kept opaque here so callers need not see LAME's header.
*/
std::uint32_t pickMp3OutputType (void* encoder, int rate);

/** The samples as exportMp3 hands them to the encoder: clamped to [-1, 1], scaled by 32767 and
    rounded to the nearest integer with halves away from zero; NaN becomes 0. */
std::int16_t mp3PcmSample (float x) noexcept;

} // namespace vlp
