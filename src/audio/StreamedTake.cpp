/*
 * Plays a WAV file from memory that one thread fills and another reads without locks. open works
 * out the usable length, reads the head and sets up an empty ring behind it. readNextChunk then
 * adds one chunk per call near the play position, and sample takes its value from the head or the
 * ring, checking the ring's bounds and generation around the read. Anything not held at that
 * moment comes out as 0.
 */
#include "audio/StreamedTake.h"

#include "audio/DescriptorInputStream.h"

#include <algorithm>
#include <cmath>

namespace vlp
{

StreamedTake::~StreamedTake() = default;

bool StreamedTake::open (const juce::File& file)
{
    if (! isRegularFile (file))
        return false;

    auto owned = std::make_unique<DescriptorInputStream> (file);
    if (! owned->isOpen())
        return false;
    // The reader takes ownership below and deletes the stream even when it cannot be made, so this
    // pointer is only borrowed and is cleared on that path.
    stream = owned.get();
    layout = WavLayout::read (*stream);
    stream->setPosition (0);
    juce::WavAudioFormat wav;
    reader.reset (wav.createReaderFor (owned.release(), true));
    if (reader == nullptr)
    {
        stream = nullptr;
        return false;
    }

    sampleRate = reader->sampleRate > 0.0 && std::isfinite (reader->sampleRate) ? reader->sampleRate : 48000.0;
    length = std::max<std::int64_t> (reader->lengthInSamples, 0);
    // A stale claim is replaced by the count worked out from the file's size; otherwise the
    // header's length holds, cut to the frames present.
    if (layout.valid)
        length = layout.claimStale ? layout.framesRecorded (stream->getTotalLength())
                                   : std::min (length, layout.framesPresent (stream->getTotalLength()));
    reader->lengthInSamples = length; // a recording never closed holds more than its header claims
    // The framework's reader never ends a read of frames wider than its buffer: such a file is refused.
    if (reader->numChannels < 1 || reader->numChannels > (unsigned int) kMaxChannels || length <= 0)
        return false;
    heldNow.store (length);

    // The head is read now; the ring is filled by the read-ahead thread.
    const auto rate = std::min (sampleRate, 768000.0);
    // The capped rate bounds this memory, since the rate comes from the file: the head never
    // exceeds 768000 samples.
    head.resize ((size_t) std::min<std::int64_t> (length, (std::int64_t) (kHeadSeconds * rate)));
    for (std::int64_t done = 0; done < (std::int64_t) head.size();)
    {
        const int count = (int) std::min<std::int64_t> (kChunkSamples * 16, (std::int64_t) head.size() - done);
        if (! readInto (done, count, head.data() + done))
            return false;
        done += count;
    }

    aheadSamples = std::max<std::int64_t> (kChunkSamples, (std::int64_t) (kAheadSeconds * rate));
    // At 48000 Hz this gives 96000 samples ahead in a ring of 144000. At 1000 Hz the chunk size
    // decides instead: 4096 ahead in a ring of 12288.
    ringSize = std::max<std::int64_t> (aheadSamples + 2 * kChunkSamples, (std::int64_t) (kRingSeconds * rate));
    ring.reset (new std::atomic<float>[(size_t) ringSize]);
    scratch.resize ((size_t) kChunkSamples);
    restartRingAt ((std::int64_t) head.size());
    return true;
}

void StreamedTake::limitLength (std::int64_t samples) noexcept
{
    // Can only shorten the take; a negative limit leaves it empty.
    length = std::clamp<std::int64_t> (samples, 0, length);
    heldNow.store (std::min (heldNow.load(), length));
}

bool StreamedTake::readInto (std::int64_t start, int count, float* destination)
{
    // A single destination channel is passed, so just the first channel of the file is kept.
    float* channels[] = { destination };
    return reader->read (channels, 1, start, count);
}

float StreamedTake::sample (std::uint64_t k) const noexcept
{
    if (k >= (std::uint64_t) heldNow.load (std::memory_order_relaxed))
        return 0.0f;
    // The head is not rewritten after the opening, so it needs none of the ring's checks.
    if (k < head.size())
        return head[(size_t) k];

    const auto generation = ringGeneration.load (std::memory_order_acquire);
    // The acquire pairs with the release store of ringEnd in readNextChunk: whoever sees the new
    // end also sees the samples before it.
    if ((generation & 1) != 0 || (std::int64_t) k >= ringEnd.load (std::memory_order_acquire))
        return 0.0f;

    const float value = ring[(size_t) (k % (std::uint64_t) ringSize)].load (std::memory_order_relaxed);
    // A slot the read-ahead thread overwrote meanwhile moved ringStart past k or changed the generation first.
    std::atomic_thread_fence (std::memory_order_acquire);
    if ((std::int64_t) k < ringStart.load (std::memory_order_relaxed)
        || ringGeneration.load (std::memory_order_relaxed) != generation)
        return 0.0f;
    return value;
}

bool StreamedTake::holds (std::int64_t from, std::int64_t to) const noexcept
{
    // The head and whatever lies past the held length need no ring, so a range wholly within them
    // counts as held. The generation is read twice so that both bounds belong to the same ring.
    from = std::max (from, (std::int64_t) head.size());
    to = std::min (to, heldNow.load());
    if (from >= to)
        return true;
    const auto generation = ringGeneration.load();
    return (generation & 1) == 0 && ringStart.load() <= from && to <= ringEnd.load() && ringGeneration.load() == generation;
}

void StreamedTake::restartRingAt (std::int64_t start) noexcept
{
    ringGeneration.fetch_add (1); // odd: the ring holds nothing while it moves
    std::atomic_thread_fence (std::memory_order_release);
    ringStart.store (start, std::memory_order_relaxed);
    ringEnd.store (start, std::memory_order_relaxed);
    // Even again, but two higher than before: a reader that began at 4 finds 6 and discards its
    // value. With start and end equal, the ring is empty until the next chunk.
    ringGeneration.fetch_add (1);
}

void StreamedTake::noteFileSize()
{
    // A file shortened by another program holds less now: what lies past its new end is silence.
    if (! layout.valid)
        return;
    const auto bytes = stream->getTotalLength();
    // The held length only goes down here; a file that grows again does not get it back.
    if (bytes >= 0)
        heldNow.store (std::min (heldNow.load(), layout.framesRecorded (bytes)));
}

bool StreamedTake::readNextChunk (const std::atomic<double>& position)
{
    if (reader == nullptr)
        return false;

    noteFileSize();
    const auto at = std::isfinite (position.load()) ? (std::int64_t) std::max (position.load(), 0.0) : 0;
    // While the position is inside the head, reading ahead starts at the head's end: at 48000 Hz,
    // position 0 asks for samples 48000 to 96000.
    const auto from = std::max (at, (std::int64_t) head.size());
    const auto to = std::min (heldNow.load(), at + aheadSamples);
    if (from >= to)
        return false;

    auto end = ringEnd.load();
    // A position still within the ring, or exactly at its end, keeps what was read; only one
    // outside starts over.
    if (from < ringStart.load() || from > end)
    {
        restartRingAt (from);
        end = from;
    }
    if (end >= to)
        return false;

    const int count = (int) std::min<std::int64_t> (kChunkSamples, to - end);
    if (! readInto (end, count, scratch.data()))
        return false;

    // Slots of samples a ring behind are reused: the start moves past them before they are written.
    const auto newEnd = end + count;
    // With a ring of 144000 begun at 48000, a chunk ending at 195456 overwrites the slots of
    // samples below 51456, so the start moves there.
    if (newEnd - ringSize > ringStart.load())
        ringStart.store (newEnd - ringSize);
    // Pairs with the acquire fence in sample: a reader that picked up a value written below also
    // sees the moved start and returns silence instead of the wrong sample.
    std::atomic_thread_fence (std::memory_order_release);
    for (int i = 0; i < count; ++i)
        ring[(size_t) ((end + i) % ringSize)].store (scratch[(size_t) i], std::memory_order_relaxed);
    ringEnd.store (newEnd, std::memory_order_release);
    return true;
}

} // namespace vlp
