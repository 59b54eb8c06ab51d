/*
 * Gives the program its folders through one replaceable instance: getAppDataFolder() asks
 * getCurrent() on each call, so an instance passed to setCurrent() counts from the next call on.
 */
#include "platform/SystemFolders.h"

#include "platform/LinuxSystemFolders.h"

namespace vlp
{

namespace
{
const SystemFolders* installedFolders = nullptr;
}

const SystemFolders& SystemFolders::getCurrent()
{
    static const LinuxSystemFolders systemFolders;
    return installedFolders != nullptr ? *installedFolders : systemFolders;
}

void SystemFolders::setCurrent (const SystemFolders* folders)
{
    installedFolders = folders;
}

juce::File getAppDataFolder()
{
    return SystemFolders::getCurrent().getRoamingAppDataFolder().getChildFile ("Vellora Pro");
}

} // namespace vlp
