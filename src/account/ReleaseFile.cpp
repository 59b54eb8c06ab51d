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

} // namespace

std::string formatManifestFile (const std::string& manifestText, const std::string& signatureBase64)
{
    return manifestText + kLineEnd + signatureBase64 + kLineEnd;
}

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

int openRegularFile (const std::string& path, bool* notAFile)
{
    if (notAFile != nullptr)
        *notAFile = false;

    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        // A link at the name (ELOOP) or a socket (ENXIO) is no file, whatever it leads to.
        if (notAFile != nullptr)
            *notAFile = errno == ELOOP || errno == ENXIO;
        return -1;
    }

    struct stat info {};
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
    const auto result = checkAndCopy (fd, -1, size, sha256);
    ::close (fd);
    return result;
}

std::string checkAndCopy (int sourceFd, int targetFd, int64_t size, const std::string& sha256)
{
    Sha256 digest;
    int64_t total = 0;
    std::unique_ptr<unsigned char[]> block (new unsigned char[kReadBlockBytes]);
    for (;;)
    {
        const auto got = ::read (sourceFd, block.get(), kReadBlockBytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return "Heruntergeladene Datei nicht lesbar.";
        if (got == 0)
            break;
        digest.update (block.get(), (size_t)got);
        total += (int64_t)got;
        if (total > size)
            break; // longer than announced: nothing more is read or written

        for (ssize_t written = 0; targetFd >= 0 && written < got;)
        {
            const auto put = ::write (targetFd, block.get() + written, (size_t)(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return "Heruntergeladene Datei nicht lesbar.";
            written += put;
        }
    }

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
