#pragma once

#include <juce_core/juce_core.h>

namespace vlp
{

/**
    The user's folders that the desktop defines: where settings roam, where local data lives and where
    documents go. The program asks the current instance (the Linux one unless a test installed a fake);
    callers never include the Linux implementation.

    A folder that cannot be determined is never returned as an empty path: the implementations fall back
    to a folder below the home folder.
*/
class SystemFolders
{
public:
    virtual ~SystemFolders() = default;

    /** The roaming application-data folder (settings that follow the user). */
    virtual juce::File getRoamingAppDataFolder() const = 0;

    /** The local application-data folder (data that stays on this computer). */
    virtual juce::File getLocalAppDataFolder() const = 0;

    /** The user's documents folder. */
    virtual juce::File getDocumentsFolder() const = 0;

    /** The folders the program uses now. */
    static const SystemFolders& getCurrent();

    /** Installs other folders (tests); nullptr goes back to the system's. The caller keeps ownership and
        removes its instance before destroying it. Message thread only. */
    static void setCurrent (const SystemFolders* folders);
};

/** The folder "Vellora Pro" under the roaming application-data folder: the settings file, "Presets", the log and
    the account files live there. Creates nothing. */
juce::File getAppDataFolder();

} // namespace vlp
