#include "state/SafeFile.h"

#include "dsp/GermanText.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlp
{

namespace
{
juce::String describeFailure (const juce::File& target, int error)
{
    return utf8 ("Die Datei konnte nicht geschrieben werden: ") + target.getFullPathName() + " (" +
           juce::String::fromUTF8 (std::strerror (error)) + ")";
}

/** Writes every byte; false with errno set on a failure (a short write on a full disk counts as one). */
bool writeAll (int fd, const char* data, size_t numBytes)
{
    while (numBytes > 0)
    {
        const auto written = ::write (fd, data, numBytes);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0)
        {
            errno = ENOSPC;
            return false;
        }
        data += written;
        numBytes -= (size_t)written;
    }
    return true;
}
} // namespace

juce::String SafeFile::replaceContent (const juce::File& target, const void* data, size_t numBytes)
{
    return replaceContent (target, data, numBytes, -1);
}

juce::String SafeFile::replaceContent (const juce::File& target, const void* data, size_t numBytes, int fileMode)
{
    const auto folder = target.getParentDirectory();
    if (! folder.createDirectory())
        return describeFailure (target, errno != 0 ? errno : EACCES);

    // Hidden, so that a temporary file left by a crash never shows up among the files of its kind.
    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile
                                                     | juce::TemporaryFile::putNumbersInBrackets);
    const auto tempPath = temporary.getFile().getFullPathName();

    // -1: the usual permissions, narrowed by the umask. A given mode is the only one the file ever has: it is
    // created with no more than that and set exactly before the first byte is written.
    const auto createMode = fileMode < 0 ? 0644 : (fileMode & 0600);
    const int fd = ::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, createMode);
    if (fd < 0)
        return describeFailure (target, errno);

    bool ok = fileMode < 0 || ::fchmod (fd, (mode_t)fileMode) == 0;
    int error = ok ? 0 : errno;

    if (ok)
    {
        ok = writeAll (fd, static_cast<const char*> (data), numBytes);
        error = ok ? 0 : errno;
    }

    if (ok && ::fsync (fd) != 0)
    {
        ok = false;
        error = errno;
    }

    if (::close (fd) != 0 && ok)
    {
        ok = false;
        error = errno;
    }

    if (! ok)
        return describeFailure (target, error); // the temporary file deletes itself

    if (::rename (tempPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return describeFailure (target, errno);

    // The rename itself reaches the disk with the folder.
    if (const int dirFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0)
    {
        ::fsync (dirFd);
        ::close (dirFd);
    }

    return {};
}

juce::String SafeFile::replaceWithText (const juce::File& target, const juce::String& text)
{
    const auto utf8Text = text.toRawUTF8();
    return replaceContent (target, utf8Text, std::strlen (utf8Text));
}

bool SafeFile::readLimited (const juce::File& file, size_t maxBytes, juce::MemoryBlock& content)
{
    content.reset();

    // Non-blocking, so that opening a pipe that nobody writes returns at once; the type is checked before reading.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info {};
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && (uint64_t)info.st_size <= maxBytes;

    if (ok)
    {
        // The size may change while reading: never take more than the limit.
        content.setSize ((size_t)info.st_size);
        size_t total = 0;
        char extra = 0;

        while (ok)
        {
            const bool intoExtra = total >= content.getSize();
            auto* dest = intoExtra ? &extra : static_cast<char*> (content.getData()) + total;
            const auto wanted = intoExtra ? (size_t)1 : content.getSize() - total;
            const auto got = ::read (fd, dest, wanted);

            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 || (intoExtra && got > 0))
                ok = false; // an error, or the file grew beyond what was measured
            else if (got == 0)
                break;
            else
                total += (size_t)got;
        }

        content.setSize (total);
    }

    ::close (fd);

    if (! ok)
        content.reset();
    return ok;
}

} // namespace vlp
