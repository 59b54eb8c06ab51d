#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace vlp
{

/**
    Reads the preview player's mapped takes just ahead of the play position on a thread of its own, so that the
    monitor thread finds their pages in memory instead of waiting for the disk: every few milliseconds (and at once
    after a seek) it touches one byte a page over the next seconds of each take, from the start again near the end
    for a loop. Message thread: setTakes, wake. The thread only reads the takes it was handed.
*/
class PreviewReadAhead final : private juce::Thread
{
public:
    using Reader = juce::MemoryMappedAudioFormatReader;

    PreviewReadAhead (const std::atomic<double>& playPosition, const std::atomic<bool>& playing)
        : juce::Thread ("Vellora Preview Reader"), position (playPosition), isPlaying (playing)
    {
    }

    ~PreviewReadAhead() override { stopThread (kStopWaitMs); }

    /** The takes to read ahead in, each with the samples it holds; none stops the reading. */
    void setTakes (std::shared_ptr<Reader> a, std::int64_t heldA, std::shared_ptr<Reader> b, std::int64_t heldB)
    {
        {
            const juce::ScopedLock sl (lock);
            takes[0] = { std::move (a), heldA };
            takes[1] = { std::move (b), heldB };
        }
        if (takes[1].reader != nullptr && ! isThreadRunning())
            startThread();
        notify();
    }

    /** The position jumped: read ahead from there now. */
    void wake() { notify(); }

    static constexpr double kAheadSeconds = 2.0;
    static constexpr int kIntervalMs = 10;

private:
    struct Take
    {
        std::shared_ptr<Reader> reader;
        std::int64_t held = 0;
    };

    void run() override
    {
        while (! threadShouldExit())
        {
            Take snapshot[2];
            {
                const juce::ScopedLock sl (lock);
                snapshot[0] = takes[0];
                snapshot[1] = takes[1];
            }

            if (isPlaying.load())
                for (const auto& take : snapshot)
                    touchAhead (take, (std::int64_t) std::max (position.load(), 0.0));

            wait (kIntervalMs);
        }
    }

    void touchAhead (const Take& take, std::int64_t from) const
    {
        if (take.reader == nullptr || take.held <= 0)
            return;

        const auto bytesPerFrame = std::max<std::int64_t> (1, (std::int64_t) take.reader->numChannels * take.reader->bitsPerSample / 8);
        const auto step = std::max<std::int64_t> (1, 4096 / bytesPerFrame);
        const auto ahead = (std::int64_t) (kAheadSeconds * std::max (take.reader->sampleRate, 1.0));
        const auto touch = [&] (std::int64_t start, std::int64_t end)
        {
            for (auto s = start; s < end && ! threadShouldExit(); s += step)
                take.reader->touchSample (s);
            if (end > start)
                take.reader->touchSample (end - 1);
        };

        from = std::min (from, take.held);
        touch (from, std::min (from + ahead, take.held));
        if (from + ahead > take.held) // a loop goes on from the start
            touch (0, std::min (from + ahead - take.held, take.held));
    }

    static constexpr int kStopWaitMs = 2000;

    const std::atomic<double>& position;
    const std::atomic<bool>& isPlaying;
    juce::CriticalSection lock;
    Take takes[2];
};

} // namespace vlp
