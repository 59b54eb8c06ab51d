#include "ProcRunningPrograms.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlp
{

namespace
{
    // A command line is read only this far: the program path comes first and is rarely longer.
    constexpr size_t kReadLimitBytes = 4096;

    bool isProcessFolder (const char* name) noexcept
    {
        if (*name == 0)
            return false;
        for (; *name != 0; ++name)
            if (*name < '0' || *name > '9')
                return false;
        return true;
    }

    /** Reads the start of a small file below `folder`; returns the byte count, 0 when it cannot be read. */
    size_t readStart (int folder, const std::string& relativePath, char* buffer, size_t size) noexcept
    {
        const int fd = ::openat (folder, relativePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 0;

        size_t total = 0;
        while (total < size)
        {
            const auto got = ::read (fd, buffer + total, size - total);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            total += (size_t) got;
        }
        ::close (fd);
        return total;
    }

    void addLowerCase (std::vector<std::string>& names, const char* begin, const char* end)
    {
        if (begin == end)
            return;
        std::string name (begin, end);
        for (auto& c : name)
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');
        names.push_back (std::move (name));
    }

    /** The base name of the first argument of a NUL-separated command line (nothing for an empty one). */
    void addProgramName (std::vector<std::string>& names, const char* cmdline, size_t length)
    {
        const auto* end = std::find (cmdline, cmdline + length, '\0');
        if (end == cmdline + length && length == kReadLimitBytes)
            return; // the first argument goes on beyond what was read: its end is unknown

        const auto* start = end;
        while (start != cmdline && start[-1] != '/' && start[-1] != '\\')
            --start;
        addLowerCase (names, start, end);
    }

    void addShortName (std::vector<std::string>& names, const char* comm, size_t length)
    {
        while (length > 0 && (comm[length - 1] == '\n' || comm[length - 1] == '\0'))
            --length;
        addLowerCase (names, comm, comm + length);
    }
} // namespace

ProcRunningPrograms::ProcRunningPrograms (std::string folder) : procFolder (std::move (folder)) {}

bool ProcRunningPrograms::listRunningProcesses (std::vector<std::string>& names)
{
    return scan (names, false);
}

bool ProcRunningPrograms::listOwnPrograms (std::vector<std::string>& names)
{
    return scan (names, true);
}

bool ProcRunningPrograms::scan (std::vector<std::string>& names, bool ownOnly)
{
    names.clear();
    const auto user = ::geteuid();

    DIR* dir = ::opendir (procFolder.c_str());
    if (dir == nullptr)
        return false;

    const int folder = ::dirfd (dir);
    std::array<char, kReadLimitBytes> buffer;
    std::string path;

    while (const auto* entry = ::readdir (dir))
    {
        if (! isProcessFolder (entry->d_name))
            continue;

        if (ownOnly)
        {
            // The folder belongs to the process's user; a kernel thread has an empty command line.
            struct stat info {};
            if (::fstatat (folder, entry->d_name, &info, 0) != 0 || info.st_uid != user)
                continue;

            path.assign (entry->d_name).append ("/cmdline");
            addProgramName (names, buffer.data(), readStart (folder, path, buffer.data(), buffer.size()));
            continue;
        }

        path.assign (entry->d_name).append ("/cmdline");
        addProgramName (names, buffer.data(), readStart (folder, path, buffer.data(), buffer.size()));

        path.assign (entry->d_name).append ("/comm");
        addShortName (names, buffer.data(), readStart (folder, path, buffer.data(), buffer.size()));
    }
    ::closedir (dir);

    std::sort (names.begin(), names.end());
    names.erase (std::unique (names.begin(), names.end()), names.end());
    return true;
}

} // namespace vlp
