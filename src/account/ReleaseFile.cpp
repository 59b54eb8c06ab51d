/*
 * Reads, checks and copies downloaded files by descriptor, and joins or splits the text of a
 * manifest and its signature. Paths are opened through openRegularFile, which yields a descriptor
 * only for a regular file and leaves closing it to the caller. Copying and checking share one
 * block loop that starts at the source's current offset, so a caller who reads a descriptor twice
 * must rewind it in between. Checks report an empty string for success and a German error text
 * otherwise.
 */
#include "account/ReleaseFile.h"

#include "account/Sha256.h"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlp::account::ReleaseFile
{

namespace
{
constexpr size_t kReadBlockBytes = 65536;
const char* const kLineEnd = "\r\n";

/** Writes all n bytes, however many calls it takes; false when a write failed. */
bool writeAll (int fd, const unsigned char* bytes, size_t n)
{
    for (size_t written = 0; written < n;)
    {
        const auto put = ::write (fd, bytes + written, n - written);
        if (put < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too, since retrying without progress could loop forever.
        if (put <= 0)
            return false;
        written += (size_t) put;
    }
    return true;
}

enum class BlockWalk
{
    ended,      // the source gave all it has
    readFailed, // a read failed
    stopped     // take asked to stop
};

/** Reads the source from its current offset in blocks of kReadBlockBytes and hands each to take (bytes, count),
    which returns false to stop. */
template <typename Take>
BlockWalk readBlocks (int fd, Take&& take)
{
    // The one block is reused for each read, so take must not keep the pointer after it returns.
    std::unique_ptr<unsigned char[]> block (new unsigned char[kReadBlockBytes]);
    for (;;)
    {
        const auto got = ::read (fd, block.get(), kReadBlockBytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return BlockWalk::readFailed;
        if (got == 0)
            return BlockWalk::ended;
        if (! take (block.get(), (size_t) got))
            return BlockWalk::stopped;
    }
}

} // namespace

std::string formatManifestFile (const std::string& manifestText, const std::string& signatureBase64)
{
    return manifestText + kLineEnd + signatureBase64 + kLineEnd;
}

// Splits at the last inner line end, so the manifest may hold line ends itself but the signature
// may not. "abc\r\nSIG\r\n" loses its final two bytes, splits at 3 and gives "abc" and "SIG". On
// failure signatureBase64 may already be overwritten, while manifestText is untouched.
bool parseManifestFile (const std::string& bytes, std::string& manifestText, std::string& signatureBase64)
{
    if (bytes.size() < 4 || bytes.compare (bytes.size() - 2, 2, kLineEnd) != 0)
        return false;

    const auto body = bytes.substr (0, bytes.size() - 2);
    const auto split = body.rfind (kLineEnd);
    if (split == std::string::npos)
        return false;

    signatureBase64 = body.substr (split + 2);
    if (signatureBase64.empty() || signatureBase64.find_first_of ("\r\n") != std::string::npos)
        return false;

    manifestText = body.substr (0, split);
    return true;
}

int openRegularFile (const std::string& path, bool* notAFile, bool followLink)
{
    if (notAFile != nullptr)
        *notAFile = false;

    // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
    {
        // A link at the name (ELOOP) or a socket (ENXIO) is no file, whatever it leads to.
        if (notAFile != nullptr)
            *notAFile = errno == ELOOP || errno == ENXIO;
        return -1;
    }

    struct stat info {};
    // Asks the open descriptor rather than the path, so the file examined is the one that will be
    // read even if the name is replaced meanwhile.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        if (notAFile != nullptr)
            *notAFile = true;
        ::close (fd);
        return -1;
    }

    // A regular file: reads wait for the disk as usual.
    const int flags = ::fcntl (fd, F_GETFL);
    if (flags != -1)
        ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool copyAll (int sourceFd, int targetFd)
{
    return readBlocks (sourceFd, [targetFd] (const unsigned char* bytes, size_t count)
                       { return writeAll (targetFd, bytes, count); })
        == BlockWalk::ended;
}

const char* notAFileError()
{
    return "Heruntergeladene Datei ist keine gewöhnliche Datei – Update wurde verworfen.";
}

std::string check (const std::string& path, int64_t size, const std::string& sha256)
{
    bool notAFile = false;
    const int fd = openRegularFile (path, &notAFile);
    if (fd < 0)
        return notAFile ? notAFileError() : "Heruntergeladene Datei nicht lesbar.";
    // A target of -1 means hash and count only, with no copy.
    const auto result = checkAndCopy (fd, -1, size, sha256);
    ::close (fd);
    return result;
}

// Hashes and copies in one pass, so the digest covers the same bytes that were written. The target
// already holds data when a size or checksum error is returned; only an empty result makes it
// usable.
std::string checkAndCopy (int sourceFd, int targetFd, int64_t size, const std::string& sha256)
{
    Sha256 digest;
    int64_t total = 0;
    bool writeFailed = false;
    const auto walk = readBlocks (sourceFd, [&] (const unsigned char* bytes, size_t count)
    {
        digest.update (bytes, count);
        total += (int64_t) count;
        // Tested before the write, so the target never gets more than size bytes. With size 100000
        // and full blocks, 65536 bytes are written; a second block of 34465 makes 100001 and stops
        // the walk, which the size comparison below then reports.
        if (total > size)
            return false; // longer than announced: nothing more is read or written

        writeFailed = targetFd >= 0 && ! writeAll (targetFd, bytes, count);
        return ! writeFailed;
    });
    // An overlong source and a failed write both end the walk as stopped; writeFailed tells them
    // apart and must be tested before the size.
    if (walk == BlockWalk::readFailed || writeFailed)
        return "Heruntergeladene Datei nicht lesbar.";

    if (total != size)
        return "Dateigröße stimmt nicht – Download beschädigt oder manipuliert.";
    if (digest.finishHex() != sha256)
        return "Prüfsumme stimmt nicht – Update wurde verworfen.";
    return {};
}

bool readSmallFile (const std::string& path, size_t maxBytes, std::string& bytes)
{
    const int fd = openRegularFile (path);
    if (fd < 0)
        return false;

    bytes.clear();
    char block[4096];
    bool ok = true;
    for (;;)
    {
        const auto got = ::read (fd, block, sizeof (block));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            ok = got == 0;
            break;
        }
        // Tested before appending, so bytes never exceeds maxBytes; a file of exactly maxBytes is
        // accepted. After a failure here bytes keeps the part read so far.
        if (bytes.size() + (size_t)got > maxBytes)
        {
            ok = false;
            break;
        }
        bytes.append (block, (size_t)got);
    }
    ::close (fd);
    return ok;
}

} // namespace vlp::account::ReleaseFile
