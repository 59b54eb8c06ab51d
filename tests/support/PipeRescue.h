#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace vlp::test
{

/**
    A pipe put where a file is expected must never be waited on. Should something open it all the same, this
    releases it after a bound far beyond any answer that does not wait (a reader gets the end of the data, a
    writer a reader that takes what it writes), so that a test of it fails instead of hanging; wasNeeded says
    whether it had to.
*/
class PipeRescue
{
public:
    static constexpr int kBoundMs = 20000;

    explicit PipeRescue (const juce::File& pipe)
        : path (pipe.getFullPathName().toStdString()), thread ([this] { run(); })
    {
    }

    ~PipeRescue()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stop = true;
        }
        wake.notify_all();
        thread.join();
        if (readEnd >= 0)
            ::close (readEnd);
    }

    bool wasNeeded() const { return needed.load(); }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (wake.wait_for (lock, std::chrono::milliseconds (kBoundMs), [this] { return stop; }))
            return;
        needed = true;
        readEnd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (const int writeEnd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writeEnd >= 0)
            ::close (writeEnd);
    }

    const std::string path;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::atomic<bool> needed { false };
    int readEnd = -1;
    std::thread thread;
};

} // namespace vlp::test
