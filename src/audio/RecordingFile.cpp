#include "audio/RecordingFile.h"

#include "audio/WavLayout.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vlp
{

namespace
{
    constexpr size_t kCopyChunkBytes = 1 << 20;

    /** The whole file, as one lock of its open file description (not of the process: a reader of the same
        program that opens and closes the file leaves it in place). */
    struct flock wholeFile (short type)
    {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;
        return lock;
    }

    bool writeAll (int fd, const char* data, size_t size)
    {
        for (size_t done = 0; done < size;)
        {
            const auto written = ::write (fd, data + done, size - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            done += (size_t) written;
        }
        return true;
    }
} // namespace

RecordingFile::~RecordingFile()
{
    release();
}

bool RecordingFile::create (const juce::File& target)
{
    release();
    const auto path = target.getFullPathName();
    const int created = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (created < 0)
        return false;

    auto lock = wholeFile (F_WRLCK);
    if (::fcntl (created, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES))
    {
        ::close (created);
        ::unlink (path.toRawUTF8());
        return false;
    }

    fd = created;
    file = target;
    return true;
}

void RecordingFile::release()
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    file = juce::File();
}

bool RecordingFile::isReachable() const
{
    if (fd < 0)
        return true;

    struct stat open {}, named {};
    if (::fstat (fd, &open) != 0 || open.st_nlink == 0)
        return false;
    if (::stat (file.getFullPathName().toRawUTF8(), &named) != 0)
        return false;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool RecordingFile::copyTo (const juce::File& target) const
{
    if (fd < 0)
        return false;

    const auto path = target.getFullPathName();
    const int out = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0)
        return false;

    std::vector<char> buffer (kCopyChunkBytes);
    bool written = true;
    for (off_t at = 0; written;)
    {
        const auto got = ::pread (fd, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // the end, or a disk that gives nothing more: what was read is kept
        written = writeAll (out, buffer.data(), (size_t) got);
        at += got;
    }

    written = ::fsync (out) == 0 && written;
    written = ::close (out) == 0 && written;
    if (! written)
        ::unlink (path.toRawUTF8());
    return written;
}

bool RecordingFile::isBeingRecorded (const juce::File& file)
{
    // Only a regular file is opened: a pipe or a device never blocks the caller.
    if (! isRegularFile (file))
        return false;

    const int probe = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (probe < 0)
        return false;

    auto lock = wholeFile (F_RDLCK);
    const bool held = ::fcntl (probe, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close (probe);
    return held;
}

} // namespace vlp
