/*
 * Checks a target first and only then passes it to the virtual launch, so an implementation
 * receives nothing but existing folders, existing files and allowed addresses. Sound settings take
 * another path: the listed programs go to startProgram one after the other until one starts.
 * getCurrent chooses between an installed opener and the single XdgOpener.
 */
#include "DesktopOpener.h"

#include "XdgOpener.h"

namespace vlp
{

namespace
{
    DesktopOpener* installedOpener = nullptr;

    /** The host of an address after its "scheme://", without user part, port and path; "[::1]" keeps brackets. */
    juce::String hostOf (const juce::String& afterScheme)
    {
        // The path, query and fragment go before the "@" is looked for, because they may contain
        // one too: "example.org/@localhost" must give example.org. In full,
        // "user@localhost:8080/x" becomes "user@localhost:8080", then "localhost:8080", then
        // "localhost".
        auto authority = afterScheme.upToFirstOccurrenceOf ("/", false, false)
                             .upToFirstOccurrenceOf ("?", false, false)
                             .upToFirstOccurrenceOf ("#", false, false);
        authority = authority.fromLastOccurrenceOf ("@", false, false);

        // An IPv6 host has colons of its own, so it ends at the bracket: "[::1]:80" gives "[::1]".
        if (authority.startsWithChar ('['))
            return authority.upToFirstOccurrenceOf ("]", true, false);
        return authority.upToFirstOccurrenceOf (":", false, false);
    }

    bool hasControlOrBlank (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p <= 0x20 || *p == 0x7f)
                return true;
        return false;
    }
} // namespace

bool DesktopOpener::isAllowedWebAddress (const juce::String& address)
{
    if (address.isEmpty() || hasControlOrBlank (address))
        return false;

    if (address.startsWithIgnoreCase ("https://"))
        return hostOf (address.substring (8)).isNotEmpty();

    if (address.startsWithIgnoreCase ("http://"))
    {
        // Compared as a whole, so "localhost.example.org" does not pass as the local machine.
        const auto host = hostOf (address.substring (7)).toLowerCase();
        return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
    }
    return false;
}

bool DesktopOpener::openFolder (const juce::File& folder)
{
    return folder.isDirectory() && launch (folder.getFullPathName());
}

bool DesktopOpener::openFile (const juce::File& file)
{
    return file.existsAsFile() && launch (file.getFullPathName());
}

bool DesktopOpener::openWebPage (const juce::String& address)
{
    return isAllowedWebAddress (address) && launch (address);
}

const std::vector<juce::StringArray>& DesktopOpener::soundSettingsPrograms()
{
    // pavucontrol's tab 4 lists the input devices; then the panels of GNOME, KDE Plasma 6 and 5, and Xfce's mixer.
    static const std::vector<juce::StringArray> programs {
        { "pavucontrol", "--tab=4" },      { "pavucontrol-qt" },
        { "gnome-control-center", "sound" }, { "kcmshell6", "kcm_pulseaudio" },
        { "kcmshell5", "kcm_pulseaudio" }, { "xfce4-mixer" },
    };
    return programs;
}

bool DesktopOpener::openSoundSettings()
{
    for (const auto& program : soundSettingsPrograms())
        if (startProgram (program))
            return true;
    return false;
}

bool DesktopOpener::startProgram (const juce::StringArray&)
{
    return false;
}

DesktopOpener& DesktopOpener::getCurrent()
{
    static XdgOpener systemOpener;
    return installedOpener != nullptr ? *installedOpener : systemOpener;
}

void DesktopOpener::setCurrent (DesktopOpener* opener)
{
    installedOpener = opener;
}

} // namespace vlp
