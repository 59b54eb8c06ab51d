#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vlp
{

/**
    Writes the settings file on a thread of its own, so that the message thread never waits for the disk.

    The message thread hands over a snapshot of all keys and values (submit returns at once); the writer turns the
    newest snapshot into the file's text and replaces the file through SafeFile. Snapshots are written in the order
    they were handed over; one that is superseded before the writer reaches it is skipped, since the next holds
    everything it held. flush waits until the newest snapshot is on disk (used at exit and where a caller must know
    the outcome).
*/
class SettingsWriter
{
public:
    explicit SettingsWriter (juce::File target);

    /** Writes what is still waiting, then ends the thread. */
    ~SettingsWriter();

    const juce::File& getTarget() const noexcept { return target; }

    /** Hands over the whole content; returns at once. */
    void submit (const juce::StringArray& keys, const juce::StringArray& values);

    /** Waits until everything handed over is written; returns the outcome of the last write (a German error
        text, empty on success or when nothing was ever written). */
    juce::String flush();

    /** The outcome of the newest finished write; empty on success or before the first write. */
    juce::String getLastError() const;

    /** True while the newest snapshot handed over is not yet written. */
    bool isBusy() const;

private:
    void run();

    const juce::File target;

    mutable std::mutex lock;
    std::condition_variable wake, written;
    juce::StringArray pendingKeys, pendingValues; // the newest snapshot not yet taken by the writer
    uint64_t submitted = 0;                       // snapshots handed over
    uint64_t taken = 0;                           // the snapshot number the writer took last
    uint64_t finished = 0;                        // the snapshot number whose write ended last
    juce::String lastError;
    bool quitting = false;

    std::thread thread; // last: starts after every member above exists

    JUCE_DECLARE_NON_COPYABLE (SettingsWriter)
};

} // namespace vlp
