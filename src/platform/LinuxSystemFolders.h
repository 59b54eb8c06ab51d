#pragma once

#include "platform/SystemFolders.h"

namespace vlp
{

/**
    The XDG base and user directories:
    - roaming application data: $XDG_CONFIG_HOME, else ~/.config;
    - local application data: $XDG_DATA_HOME, else ~/.local/share;
    - documents: XDG_DOCUMENTS_DIR of user-dirs.dirs in the roaming folder (what `xdg-user-dir DOCUMENTS` reads),
      else ~/Documents.
    A variable that is empty or not an absolute path is ignored, as the XDG rules require. Each call reads the
    environment afresh.
*/
class LinuxSystemFolders : public SystemFolders
{
public:
    juce::File getRoamingAppDataFolder() const override;
    juce::File getLocalAppDataFolder() const override;
    juce::File getDocumentsFolder() const override;

    /** The documents folder named by the text of a user-dirs.dirs file; an empty File when it names none.
        `$HOME` at the start of the value stands for home. */
    static juce::File parseDocumentsDir (const juce::String& userDirsText, const juce::File& home);

private:
    static juce::File getHome();
    static juce::File fromEnvironment (const char* variable, const juce::String& fallbackBelowHome);
};

} // namespace vlp
