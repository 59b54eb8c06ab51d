#include "PresetListCache.h"

#include "state/AppState.h"
#include "state/PresetFile.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlp
{

namespace
{
    // FNV-1a over the bytes that describe the folder.
    constexpr std::uint64_t kFnvOffset = 1469598103934665603ull;
    constexpr std::uint64_t kFnvPrime = 1099511628211ull;

    void mix (std::uint64_t& hash, const void* data, size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < size; ++i)
        {
            hash ^= bytes[i];
            hash *= kFnvPrime;
        }
    }

    template <typename T>
    void mixValue (std::uint64_t& hash, const T& value)
    {
        mix (hash, &value, sizeof (value));
    }

    void mixTimes (std::uint64_t& hash, const struct stat& info)
    {
        mixValue (hash, info.st_ino);
        mixValue (hash, info.st_size);
        mixValue (hash, info.st_mtim.tv_sec);
        mixValue (hash, info.st_mtim.tv_nsec);
        mixValue (hash, info.st_ctim.tv_sec);
        mixValue (hash, info.st_ctim.tv_nsec);
    }
} // namespace

PresetListCache::PresetListCache (AppState& state) : appState (state) {}

std::uint64_t PresetListCache::folderSignature (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;

    std::uint64_t hash = kFnvOffset;
    struct stat info {};
    if (::fstat (fd, &info) == 0)
        mixTimes (hash, info);

    // Every entry by name, with its own inode, size and times: a preset replaced through a temporary file gets a
    // new inode, one written in place new times; the coarse times of the folder alone can miss two quick changes.
    DIR* dir = ::fdopendir (fd);
    if (dir == nullptr)
    {
        ::close (fd);
        return hash;
    }

    while (const auto* entry = ::readdir (dir))
    {
        const auto nameLength = std::strlen (entry->d_name);
        mix (hash, entry->d_name, nameLength + 1);
        mixValue (hash, entry->d_ino);

        struct stat entryInfo {};
        if (::fstatat (::dirfd (dir), entry->d_name, &entryInfo, AT_SYMLINK_NOFOLLOW) == 0)
            mixTimes (hash, entryInfo);
    }
    ::closedir (dir); // closes fd too
    return hash == 0 ? 1 : hash;
}

const juce::Array<PresetEntry>& PresetListCache::get()
{
    const auto now = folderSignature (PresetFile::getFolder());
    if (! valid || now != signature)
    {
        presets = appState.listPresets();
        signature = now;
        valid = true;
        ++reads;
    }
    return presets;
}

} // namespace vlp
