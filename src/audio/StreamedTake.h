#pragma once

#include "audio/WavLayout.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vlp
{

/**
    A take played straight from its WAV file (first channel) with ordinary reads, never through a mapping: the
    read-ahead thread reads the next seconds from the play position into a ring, and the monitor thread plays from
    the ring and the take's first second, which is read at the opening. The monitor thread thus never touches the
    file: a sample the ring does not hold yet (just after a seek) plays as silence. A file another program shortens
    meanwhile only falls silent past its new end; a deleted one plays on from the open file.

    Threads: open and limitLength on the message thread before the take is shared; readNextChunk on the
    read-ahead thread only; sample, holds and the lengths on any thread. Memory: a few seconds of the take, whatever its length.
*/
class StreamedTake
{
public:
    StreamedTake() = default;
    ~StreamedTake();

    /** Opens a WAV file (RIFF or RF64): its length is what it really holds, whatever its header claims. False when
        it is no readable WAV file, has more than kMaxChannels channels or holds no sample. */
    bool open (const juce::File& file);

    /** Plays at most `samples` samples (silent beyond). */
    void limitLength (std::int64_t samples) noexcept;

    /** The samples the file held at the opening (after limitLength). */
    std::int64_t getLength() const noexcept { return length; }

    /** The samples it holds now: less than getLength once the file was shortened. */
    std::int64_t getHeldNow() const noexcept { return heldNow.load (std::memory_order_relaxed); }

    double getSampleRate() const noexcept { return sampleRate; }

    /** Monitor thread: sample k, or 0 when the take does not hold it or it has not been read yet. Never waits. */
    float sample (std::uint64_t k) const noexcept;

    /** True when every sample in [from, to) that the take holds can be played now (tests and benchmarks wait for it). */
    bool holds (std::int64_t from, std::int64_t to) const noexcept;

    /** Read-ahead thread: reads the next chunk of the kAheadSeconds from the play position on that is not in memory
        yet (from the new position after a jump). False when there was nothing to read. */
    bool readNextChunk (const std::atomic<double>& position);

    static constexpr double kHeadSeconds = 1.0;  // read at the opening: a loop or a seek to the start plays at once
    static constexpr double kAheadSeconds = 2.0; // read ahead of the play position
    static constexpr double kRingSeconds = 3.0;  // the ring: the seconds ahead and one behind the position
    static constexpr int kChunkSamples = 4096;   // one read
    static constexpr int kMaxChannels = 64;      // more are refused

private:
    bool readInto (std::int64_t start, int count, float* destination);
    void restartRingAt (std::int64_t start) noexcept;
    void noteFileSize();

    juce::InputStream* stream = nullptr;             // owned by reader
    std::unique_ptr<juce::AudioFormatReader> reader; // read-ahead thread (and open)
    WavLayout layout;
    double sampleRate = 0.0;
    std::int64_t length = 0;
    std::atomic<std::int64_t> heldNow{0}; // written by the read-ahead thread

    std::vector<float> head; // the first samples, read at the opening; never written again
    std::unique_ptr<std::atomic<float>[]> ring;
    std::int64_t ringSize = 0;
    std::int64_t aheadSamples = 0;
    std::vector<float> scratch; // read-ahead thread: one chunk

    // The ring holds sample k at k % ringSize for every k in [ringStart, ringEnd). The read-ahead thread moves
    // ringStart on before it overwrites a slot and ringEnd after it wrote one; a jump elsewhere makes ringGeneration
    // odd while both move. The monitor thread checks all three around its read.
    std::atomic<std::int64_t> ringStart{0}, ringEnd{0};
    std::atomic<std::uint64_t> ringGeneration{0};

    JUCE_DECLARE_NON_COPYABLE (StreamedTake)
};

} // namespace vlp
