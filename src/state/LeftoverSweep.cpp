#include "state/LeftoverSweep.h"

#include "platform/StrictUtf8.h"
#include "platform/SystemErrorText.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlp
{

namespace
{
/** One to eight lower-case hexadecimal digits: juce::String::toHexString of a random int. */
bool isRandomHex (const juce::String& text)
{
    return text.length() >= 1 && text.length() <= 8 && text.containsOnly ("0123456789abcdef");
}

/** The stem when `core` is "<stem>" + separator + random hex, else empty. */
juce::String stemBefore (const juce::String& core, const char* separator)
{
    const int at = core.lastIndexOf (separator);
    if (at < 1 || ! isRandomHex (core.substring (at + (int) std::strlen (separator))))
        return {};
    return core.substring (0, at);
}

/**
    The stems a temporary file's name between its leading dot and its extension can stand for. SafeFile's temporary
    file is the framework's "<stem>_temp<hex>", and when that name was taken the framework adds a number in brackets
    ("(2)"; SafeFile asks for brackets). The MP3 export's is "<stem>.tmp-<hex>" and has no number.
*/
juce::StringArray temporaryStems (const juce::String& body, const juce::String& extension)
{
    juce::StringArray cores { body };
    if (body.endsWithChar (')'))
        if (const int open = body.lastIndexOfChar ('('); open > 0)
            if (const auto number = body.substring (open + 1, body.length() - 1); number.isNotEmpty() && number.containsOnly ("0123456789"))
                cores.add (body.substring (0, open));

    juce::StringArray stems;
    for (const auto& core : cores)
        if (const auto stem = stemBefore (core, "_temp"); stem.isNotEmpty())
            stems.addIfNotAlreadyThere (stem);

    if (extension.equalsIgnoreCase (".mp3"))
        if (const auto stem = stemBefore (body, ".tmp-"); stem.isNotEmpty())
            stems.addIfNotAlreadyThere (stem);
    return stems;
}

std::int64_t modificationNs (const struct stat& info)
{
    return (std::int64_t) info.st_mtim.tv_sec * 1000000000 + (std::int64_t) info.st_mtim.tv_nsec;
}
} // namespace

bool LeftoverSweep::isOwnTemporary (const juce::String& fileName, const Place& place)
{
    if (! fileName.startsWithChar ('.'))
        return false;

    // As the framework splits a name: the extension runs from the last dot (a leading dot alone starts none here).
    const int dot = fileName.lastIndexOfChar ('.');
    const auto extension = dot > 0 ? fileName.substring (dot) : juce::String();
    const auto body = fileName.substring (1, dot > 0 ? dot : fileName.length());

    for (const auto& stem : temporaryStems (body, extension))
    {
        if (! place.targets.isEmpty())
        {
            if (place.targets.contains (stem + extension))
                return true;
        }
        else if (place.extensions.contains (extension, true))
        {
            return true;
        }
    }
    return false;
}

int LeftoverSweep::sweep (const Place& place, std::int64_t startedNs, const std::atomic<bool>* stop)
{
    DIR* folder = ::opendir (place.folder.getFullPathName().toRawUTF8());
    if (folder == nullptr)
        return -1;

    const int folderFd = ::dirfd (folder);
    const auto user = ::getuid();
    int count = 0;
    while (const auto* entry = ::readdir (folder))
    {
        if (stop != nullptr && stop->load())
            break;

        // The program's names are valid UTF-8; any other name is not one of them (and no text to look into).
        const auto length = std::strlen (entry->d_name);
        if (! isStrictUtf8 (entry->d_name, length))
            continue;
        if (! isOwnTemporary (juce::String::fromUTF8 (entry->d_name, (int) length), place))
            continue;

        // Never through a link, only this user's regular files, and nothing a write of this run may be making.
        struct stat info {};
        if (::fstatat (folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISREG (info.st_mode)
            || info.st_uid != user || modificationNs (info) >= startedNs)
            continue;

        if (::unlinkat (folderFd, entry->d_name, 0) == 0)
            ++count;
    }
    ::closedir (folder);
    return count;
}

std::int64_t LeftoverSweep::nowNs()
{
    // The clock the file system stamps files with: the kernel's coarse one, which may lag the precise clock by a
    // few milliseconds. Measured by the precise clock, a file written just after the start could look older.
    timespec now {};
    ::clock_gettime (CLOCK_REALTIME_COARSE, &now);
    return (std::int64_t) now.tv_sec * 1000000000 + (std::int64_t) now.tv_nsec;
}

LeftoverSweep::LeftoverSweep (std::vector<Place> places)
    : startedNs (nowNs()), thread ([this, toSweep = std::move (places)] { run (toSweep); })
{
}

LeftoverSweep::~LeftoverSweep()
{
    stopping.store (true);
    waitUntilDone();
}

void LeftoverSweep::waitUntilDone()
{
    if (thread.joinable())
        thread.join();
}

void LeftoverSweep::run (const std::vector<Place>& places)
{
    for (const auto& place : places)
    {
        if (stopping.load())
            return;

        errno = 0;
        const int count = sweep (place, startedNs, &stopping);
        if (count < 0)
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Aufräumen übersprungen: ") + place.folder.getFullPathName()
                                      + " (" + systemErrorText (errno) + ")");
        else if (count > 0)
            juce::Logger::writeToLog ("Verwaiste Zwischendateien entfernt: " + juce::String (count) + " in "
                                      + place.folder.getFullPathName());
        removed.fetch_add (std::max (count, 0));
    }
}

} // namespace vlp
