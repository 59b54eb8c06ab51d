/*
 * Reads a file at a position kept in the object, not in the descriptor; if the open failed, the
 * length is -1 and reads give 0 bytes.
 */
#include "audio/DescriptorInputStream.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlp
{

DescriptorInputStream::DescriptorInputStream (const juce::File& file)
    : fd (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC))
{
}

DescriptorInputStream::~DescriptorInputStream()
{
    if (fd >= 0)
        ::close (fd);
}

juce::int64 DescriptorInputStream::getTotalLength()
{
    struct stat info {};
    return fd >= 0 && ::fstat (fd, &info) == 0 ? (juce::int64) info.st_size : -1;
}

bool DescriptorInputStream::isExhausted()
{
    // An unknown length is -1, which any position reaches, so a failed stream counts as exhausted.
    return position >= getTotalLength();
}

int DescriptorInputStream::read (void* destination, int bytes)
{
    int done = 0;
    while (fd >= 0 && done < bytes)
    {
        const auto got = ::pread (fd, static_cast<char*> (destination) + done, (size_t) (bytes - done), (off_t) (position + done));
        if (got < 0 && errno == EINTR)
            continue;
        // 0 is the file's end, below 0 an error; either way the bytes already read are kept and
        // counted.
        if (got <= 0)
            break;
        done += (int) got;
    }
    position += done;
    return done;
}

bool DescriptorInputStream::setPosition (juce::int64 newPosition)
{
    position = std::max<juce::int64> (newPosition, 0);
    return true;
}

} // namespace vlp
