#include "state/SafeFile.h"

#include "dsp/GermanText.h"

#include <array>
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

/** A buffered stream on a file descriptor that remembers its first failure (errno), so that a writer which
    ignores what its stream returns cannot hide a short write. It neither owns nor closes the descriptor. */
class CheckedFdStream final : public juce::OutputStream
{
public:
    explicit CheckedFdStream (int descriptor) : fd (descriptor) {}

    void flush() override
    {
        if (error == 0 && used > 0 && ! writeAll (fd, buffer.data(), used))
            error = errno != 0 ? errno : EIO;
        used = 0;
    }

    bool setPosition (juce::int64 newPosition) override
    {
        flush();
        if (error == 0 && ::lseek (fd, (off_t)newPosition, SEEK_SET) < 0)
            error = errno;
        if (error == 0)
            position = newPosition;
        return error == 0;
    }

    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t numBytes) override
    {
        if (error != 0)
            return false;

        if (numBytes >= buffer.size())
        {
            flush();
            if (error == 0 && ! writeAll (fd, static_cast<const char*> (data), numBytes))
                error = errno != 0 ? errno : EIO;
        }
        else
        {
            if (used + numBytes > buffer.size())
                flush();
            std::memcpy (buffer.data() + used, data, numBytes);
            used += numBytes;
        }

        if (error == 0)
            position += (juce::int64)numBytes;
        return error == 0;
    }

    int error = 0; // the first failure's errno, 0 while none

private:
    int fd;
    std::array<char, 65536> buffer {};
    size_t used = 0;
    juce::int64 position = 0;
};

/** The file a write really replaces: a symbolic link (a dotfile manager's, say) is followed to the file it names,
    so that the link stays a link and its target gets the new content. */
juce::File followLinks (const juce::File& file)
{
    constexpr int kMaxLinks = 40; // as the kernel's own limit for a path
    auto resolved = file;
    for (int i = 0; i < kMaxLinks && resolved.isSymbolicLink(); ++i)
        resolved = resolved.getLinkedTarget();
    return resolved;
}

/** The hidden temporary files of a target, as juce::TemporaryFile names them. */
juce::String temporaryPattern (const juce::File& target)
{
    return "." + target.getFileNameWithoutExtension() + "_temp*" + target.getFileExtension();
}

/** The common road of every replacement: temporary file beside the target, content, fsync, close, rename. */
juce::String replaceThroughTemporary (const juce::File& requestedTarget, int fileMode,
                                      SafeFile::MissingFolder missingFolder, const std::function<int (int fd)>& produce)
{
    const auto target = followLinks (requestedTarget);
    const auto folder = target.getParentDirectory();
    if (missingFolder == SafeFile::MissingFolder::fail && ! folder.isDirectory())
        return describeFailure (target, ENOENT);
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

    int error = fileMode < 0 || ::fchmod (fd, (mode_t)fileMode) == 0 ? 0 : errno;

    if (error == 0)
        error = produce (fd);

    if (error == 0 && ::fsync (fd) != 0)
        error = errno;

    if (::close (fd) != 0 && error == 0)
        error = errno;

    if (error != 0)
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
} // namespace

juce::String SafeFile::replaceContent (const juce::File& target, const void* data, size_t numBytes,
                                       MissingFolder missingFolder)
{
    return replaceContent (target, data, numBytes, -1, missingFolder);
}

juce::String SafeFile::replaceContent (const juce::File& target, const void* data, size_t numBytes, int fileMode,
                                       MissingFolder missingFolder)
{
    return replaceThroughTemporary (target, fileMode, missingFolder, [data, numBytes] (int fd)
    {
        return writeAll (fd, static_cast<const char*> (data), numBytes) ? 0 : errno;
    });
}

juce::String SafeFile::replaceWithText (const juce::File& target, const juce::String& text, MissingFolder missingFolder)
{
    const auto utf8Text = text.toRawUTF8();
    return replaceContent (target, utf8Text, std::strlen (utf8Text), missingFolder);
}

juce::String SafeFile::replaceWithStream (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write,
                                          MissingFolder missingFolder)
{
    return replaceThroughTemporary (target, -1, missingFolder, [&write] (int fd)
    {
        CheckedFdStream stream (fd);
        const bool written = write (stream);
        stream.flush();
        if (stream.error != 0)
            return stream.error;
        return written ? 0 : EIO;
    });
}

int SafeFile::removeLeftTemporaries (const juce::File& target)
{
    const auto file = followLinks (target);
    int removed = 0;
    for (const auto& temporary : file.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                                            temporaryPattern (file),
                                                                            juce::File::FollowSymlinks::no))
        if (! temporary.isSymbolicLink() && temporary.deleteFile())
            ++removed;
    return removed;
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
