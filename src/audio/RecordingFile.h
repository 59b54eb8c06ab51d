#pragma once

#include <juce_core/juce_core.h>

namespace vlp
{

/**
    One file of a recording as the recorder holds it: made anew (never an existing file) and kept open for the whole
    recording with a lock on it, which tells every reader, in this program or another, that the take is being
    recorded (isBeingRecorded): nothing repairs, cuts or exports it meanwhile. The open file also outlives its name:
    when the name no longer leads to it (its folder deleted, its disk unmounted) what was written can still be read
    and copied elsewhere. Message thread only.
*/
class RecordingFile
{
public:
    RecordingFile() = default;
    ~RecordingFile();

    /** Makes the file (which must not exist yet) and locks it. False when it cannot be made or locked; a file
        system without locks records all the same. */
    bool create (const juce::File& file);

    /** Lets go of the file and its lock. */
    void release();

    bool isOpen() const noexcept { return fd >= 0; }

    /** True while the file's name still leads to the open file: false once it was deleted, its folder deleted or
        moved, or its disk unmounted. Asks the file system: never on an audio thread. */
    bool isReachable() const;

    /** Copies what the open file holds into target, which must not exist yet. A read that fails part-way (a disk
        pulled out) keeps what was read before it; false, and no target left, when the target cannot be written. */
    bool copyTo (const juce::File& target) const;

    /** True while a recorder, of this program or another, holds its lock on the file. */
    static bool isBeingRecorded (const juce::File& file);

private:
    int fd = -1;
    juce::File file;

    JUCE_DECLARE_NON_COPYABLE (RecordingFile)
};

} // namespace vlp
