#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace vlp
{

/**
    Removes the hidden temporary files that the program's own writes leave behind when the process is killed in the
    middle of one (an export, a preset save, a restore, a backup): a write goes to a temporary file beside its
    target that replaces the target only when complete, so a kill leaves the temporary file, and file choosers do
    not show hidden files.

    Only the exact names the program's writers give are touched:
    - ".<stem>_temp<hex><extension>", the framework's hidden temporary file beside "<stem><extension>" (SafeFile,
      juce::TemporaryFile), with the number in brackets the framework adds when the name is taken ("(2)"), the hex
      part being one to eight lower-case hexadecimal digits;
    - ".<stem>.tmp-<hex>.mp3", the MP3 export's own temporary file.
    Only regular files of this user, never through a link, and only those last changed before the sweep's start:
    a write of this run is never touched.

    The work runs on a thread of its own, so that a slow or large folder never holds up the window. A folder that
    is gone or cannot be read is skipped with a log line.
*/
class LeftoverSweep
{
public:
    /** One folder and what of it is the program's. */
    struct Place
    {
        juce::File folder;
        /** Extensions (with the dot, "" for none) of the program's files in a folder of its own: every stem counts. */
        juce::StringArray extensions;
        /** Names of files the program wrote to a folder that is the user's: only their temporaries count. */
        juce::StringArray targets;
    };

    /** True when `fileName` is one of the names the program's temporaries get for the place's files. */
    static bool isOwnTemporary (const juce::String& fileName, const Place& place);

    /** Removes the place's own temporaries last changed before `startedNs` (nanoseconds since 1970, wall clock);
        stops early when `stop` becomes true. Returns how many were removed; -1 when the folder could not be read. */
    static int sweep (const Place& place, std::int64_t startedNs, const std::atomic<bool>* stop = nullptr);

    /** The wall clock now as the file system reads it for new files, in nanoseconds since 1970 (the measure of
        `sweep`). */
    static std::int64_t nowNs();

    /** Starts sweeping the places on a thread of its own; what is older than this moment goes. */
    explicit LeftoverSweep (std::vector<Place> places);

    /** Stops after the file at hand and waits for the thread. */
    ~LeftoverSweep();

    /** Waits until every place was swept. */
    void waitUntilDone();

    /** Files removed so far. */
    int getRemoved() const noexcept { return removed.load(); }

private:
    void run (const std::vector<Place>& places);

    const std::int64_t startedNs;
    std::atomic<bool> stopping { false };
    std::atomic<int> removed { 0 };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (LeftoverSweep)
};

} // namespace vlp
