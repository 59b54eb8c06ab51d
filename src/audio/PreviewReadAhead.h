#pragma once

#include "audio/StreamedTake.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace vlp
{

/**
    Reads the preview player's takes from their files just ahead of the play position on a thread of its own, so
    that the monitor thread finds the samples in memory and never reads a file itself: every few milliseconds (and
    at once after a seek) it reads each take's next seconds from the position on. Message thread: setTakes, wake.
    The thread only reads the takes it was handed.
*/
class PreviewReadAhead final : private juce::Thread
{
public:
    explicit PreviewReadAhead (const std::atomic<double>& playPosition)
        : juce::Thread ("Vellora Preview Reader"), position (playPosition)
    {
    }

    ~PreviewReadAhead() override { stopThread (kStopWaitMs); }

    /** The takes to read ahead in (the same take may be given twice); none stops the reading. */
    void setTakes (std::shared_ptr<StreamedTake> a, std::shared_ptr<StreamedTake> b)
    {
        {
            const juce::ScopedLock sl (lock);
            takes[0] = std::move (a);
            takes[1] = takes[0] == b ? nullptr : std::move (b);
        }
        takesChanged.store (true);
        if ((takes[0] != nullptr || takes[1] != nullptr) && ! isThreadRunning())
            startThread();
        notify();
    }

    /** The position jumped: read ahead from there now. */
    void wake() { notify(); }

    static constexpr int kIntervalMs = 10;

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            std::shared_ptr<StreamedTake> snapshot[2];
            takesChanged.store (false);
            {
                const juce::ScopedLock sl (lock);
                snapshot[0] = takes[0];
                snapshot[1] = takes[1];
            }

            // Both takes a chunk in turn, so that after a jump each has its first samples soon (the source may
            // change at any time); each chunk starts from the position as it is then.
            for (bool busy = true; busy && ! threadShouldExit() && ! takesChanged.load();)
            {
                busy = false;
                for (const auto& take : snapshot)
                    if (take != nullptr)
                        busy = take->readNextChunk (position) || busy;
            }

            wait (kIntervalMs);
        }
    }

    static constexpr int kStopWaitMs = 2000;

    const std::atomic<double>& position;
    std::atomic<bool> takesChanged{false};
    juce::CriticalSection lock;
    std::shared_ptr<StreamedTake> takes[2];
};

} // namespace vlp
