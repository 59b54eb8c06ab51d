#include "AppLog.h"

#include "account/ReleaseFile.h"
#include "platform/SystemFolders.h"

#include <cstdio>

#include <unistd.h>

namespace vlp
{

juce::File getLogFile()
{
    return getAppDataFolder().getChildFile ("vellora.log");
}

bool trimLogFile (const juce::File& file, juce::int64 maxBytes)
{
    const auto size = file.getSize();
    if (size <= maxBytes)
        return true;

    juce::FileInputStream in (file);
    if (! in.openedOk() || maxBytes <= 0)
        return false;

    // One byte before the tail tells whether the tail starts at the beginning of a line.
    const auto tailStart = size - maxBytes;
    if (! in.setPosition (tailStart - 1))
        return false;

    juce::MemoryBlock tail;
    const auto wanted = (size_t) maxBytes + 1;
    tail.setSize (wanted);
    if (in.read (tail.getData(), (int) wanted) != (int) wanted)
        return false;

    const auto* bytes = static_cast<const char*> (tail.getData());
    size_t keepFrom = wanted; // nothing when no line starts inside the tail
    for (size_t i = 0; i + 1 < wanted; ++i)
    {
        if (bytes[i] == '\n')
        {
            keepFrom = i + 1;
            break;
        }
    }

    juce::TemporaryFile temporary (file);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || ! out.write (bytes + keepFrom, wanted - keepFrom))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

std::unique_ptr<juce::FileLogger> openLog (const juce::File& file, const juce::String& welcome)
{
    file.getParentDirectory().createDirectory();

    // Looked at without waiting: a pipe at the name would hold the start until some reader came.
    bool notAFile = false;
    if (const int fd = account::ReleaseFile::openRegularFile (file.getFullPathName().toStdString(), &notAFile, true); fd >= 0)
        ::close (fd);
    if (notAFile)
    {
        std::fputs ((juce::String::fromUTF8 ("Protokoll übersprungen: ") + file.getFullPathName()
                     + juce::String::fromUTF8 (" ist keine gewöhnliche Datei.\n"))
                        .toRawUTF8(),
                    stderr);
        return nullptr;
    }

    trimLogFile (file, kMaxInitialLogBytes);
    return std::make_unique<juce::FileLogger> (file, welcome, -1);
}

} // namespace vlp
