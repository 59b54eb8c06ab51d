/*
 * Carries SIGTERM, SIGINT and SIGHUP from the signal handler to a callback on the message thread.
 * The handler writes a byte into a pipe; the watcher thread wakes from poll(), empties the pipe
 * and posts the callback. A second pipe wakes the same thread to stop. One Installation owns the
 * pipes, the watcher and the previous handlers; install() builds it and remove() takes it down in
 * a fixed order.
 */
#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <utility>
#include <unistd.h>

namespace vlp
{

namespace
{
    std::atomic<int> signalWriteFd { -1 };

    extern "C" void onQuitSignal (int)
    {
        // write() may change errno, and the interrupted code could be about to read its own.
        const int savedErrno = errno;
        const int fd = signalWriteFd.load();
        if (fd >= 0)
            [[maybe_unused]] auto written = ::write (fd, "q", 1); // async-signal-safe; a full pipe merges requests
        errno = savedErrno;
    }

    /** Waits for bytes from the signal handler and posts the callback; stops when its stop pipe is written. */
    class SignalWatcher final : private juce::Thread
    {
    public:
        SignalWatcher (int signalFd, int stopFd, std::function<void()> callback)
            : juce::Thread ("Vellora Signals"), readFd (signalFd), stopReadFd (stopFd), onRequest (std::move (callback))
        {
            startThread();
        }

        ~SignalWatcher() override
        {
            // Calls already queued share this flag and do nothing once it is false. The stop byte
            // must be in its pipe before this destructor runs: poll() waits without limit, and
            // stopThread() kills the thread by force after 2000 ms.
            alive->store (false);
            signalThreadShouldExit();
            stopThread (2000);
        }

    private:
        void run() override
        {
            while (! threadShouldExit())
            {
                pollfd entries[2] = { { readFd, POLLIN, 0 }, { stopReadFd, POLLIN, 0 } };
                // A signal taken by this thread interrupts poll() even with SA_RESTART; the loop
                // then starts over.
                if (::poll (entries, 2, -1) <= 0)
                    continue;
                // Stop is looked at first, so a request arriving together with it is not posted.
                if ((entries[1].revents & POLLIN) != 0)
                    return;
                if ((entries[0].revents & POLLIN) == 0)
                    continue;

                char drained[64];
                // Three signals before this point leave three bytes and give one call. The read
                // end is non-blocking, so the loop ends at an empty pipe.
                while (::read (readFd, drained, sizeof (drained)) > 0) {}

                juce::MessageManager::callAsync ([flag = alive, callback = onRequest]
                                                 {
                                                     if (flag->load() && callback)
                                                         callback();
                                                 });
            }
        }

        int readFd, stopReadFd;
        std::function<void()> onRequest;
        std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    };

    struct Installation
    {
        int signalPipe[2] { -1, -1 };
        int stopPipe[2] { -1, -1 };
        struct sigaction previousTerm {}, previousInt {}, previousHup {};
        std::unique_ptr<SignalWatcher> watcher;
    };

    // A plain pointer, not an object with a destructor: nothing of it may run at process exit (a thread stopped
    // there is killed by force). remove() ends it; the application calls that on every way out.
    Installation* installation = nullptr;

    void closePipe (int (&fds)[2])
    {
        for (int& fd : fds)
        {
            if (fd >= 0)
                ::close (fd);
            fd = -1;
        }
    }
} // namespace

bool QuitSignals::install (std::function<void()> onRequest)
{
    remove();

    auto next = std::make_unique<Installation>();
    if (::pipe2 (next->signalPipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2 (next->stopPipe, O_CLOEXEC) != 0)
    {
        closePipe (next->signalPipe);
        closePipe (next->stopPipe);
        return false;
    }

    next->watcher = std::make_unique<SignalWatcher> (next->signalPipe[0], next->stopPipe[0], std::move (onRequest));
    // Set before the handlers go in, so the first signal already finds its pipe.
    signalWriteFd.store (next->signalPipe[1]);

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    const bool ok = ::sigaction (SIGTERM, &action, &next->previousTerm) == 0
                 && ::sigaction (SIGINT, &action, &next->previousInt) == 0
                 && ::sigaction (SIGHUP, &action, &next->previousHup) == 0;

    // Handed over even on failure, so that remove() can stop the thread and close the pipes.
    installation = next.release();
    if (! ok)
        remove();
    return ok;
}

void QuitSignals::remove()
{
    if (installation == nullptr)
        return;

    ::sigaction (SIGTERM, &installation->previousTerm, nullptr);
    ::sigaction (SIGINT, &installation->previousInt, nullptr);
    ::sigaction (SIGHUP, &installation->previousHup, nullptr);
    // Withdrawn before the pipe closes, since the number could soon belong to another file.
    signalWriteFd.store (-1);

    // Wakes poll() so that reset() can end the thread; the pipes it reads may be closed only after
    // that.
    [[maybe_unused]] auto written = ::write (installation->stopPipe[1], "s", 1);
    installation->watcher.reset();
    closePipe (installation->signalPipe);
    closePipe (installation->stopPipe);
    delete std::exchange (installation, nullptr);
}

} // namespace vlp
