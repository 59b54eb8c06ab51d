/*
 * Matches and filters program names, treating "name" and "name.exe" as one program. The list
 * functions work on the arrays passed in and keep nothing between calls. getCurrent() hands out
 * the lister that takes the snapshots: the one given to setCurrent(), else the /proc scan.
 */
#include "RunningPrograms.h"

#include "ProcRunningPrograms.h"

namespace vlp
{

namespace
{
    RunningPrograms* installedPrograms = nullptr;

    constexpr const char* kWindowsExtension = ".exe";

    juce::String withoutExtension (const juce::String& name)
    {
        // The match is case-sensitive: "editor.exe" becomes "editor", while "Editor.EXE" stays
        // whole.
        return name.endsWith (kWindowsExtension) ? name.dropLastCharacters (4) : name;
    }
} // namespace

bool RunningPrograms::isRunning (const juce::StringArray& running, const juce::String& program)
{
    if (program.isEmpty())
        return false;

    const auto bare = withoutExtension (program);
    // The name ".exe" alone leaves nothing, and a search for the empty text could match an empty
    // entry, so it is compared as it stands.
    if (bare.isEmpty())
        return running.contains (program, false);

    // Both spellings of one program: "name" and "name.exe".
    return running.contains (bare, false) || running.contains (bare + kWindowsExtension, false);
}

RunningPrograms& RunningPrograms::getCurrent()
{
    // Built on the first call and kept until the program ends, so the reference stays valid.
    static ProcRunningPrograms systemPrograms;
    return installedPrograms != nullptr ? *installedPrograms : systemPrograms;
}

void RunningPrograms::setCurrent (RunningPrograms* programs)
{
    installedPrograms = programs;
}

bool RunningPrograms::isSessionHelper (const juce::String& name)
{
    // Beginnings of the names: the Windows service hosts, the desktop session's and the sound server's helpers,
    // the portals, input methods and shells. What the user starts by hand is never among them.
    static const char* const beginnings[] = { "svchost", "runtimebroker", "systemd", "(sd-pam)", "sd-pam", "dbus-",
                                              "at-spi", "gvfs", "gsd-", "xdg-", "ibus", "dconf", "pipewire",
                                              "wireplumber", "pulseaudio", "gnome-keyring", "gnome-session",
                                              "gnome-shell", "evolution-", "tracker-", "goa-", "kded", "kglobalaccel",
                                              "ksmserver", "xfce4-session", "xfconfd", "xfsettingsd", "ssh-agent",
                                              "gpg-agent", "openbox", "xvfb" };
    static const char* const wholeNames[] = { "sh", "bash", "dash", "zsh", "fish", "login", "sshd", "tmux", "screen" };

    // Only the comparison uses the trimmed lower-case form. "SvcHost.exe" matches by its
    // beginning, so its ending need not be removed.
    const auto lower = name.trim().toLowerCase();
    for (const auto* beginning : beginnings)
        if (lower.startsWith (beginning))
            return true;
    // Compared whole: as a beginning, "sh" would also hide a program called "shelf".
    for (const auto* whole : wholeNames)
        if (lower == whole)
            return true;
    return false;
}

juce::StringArray RunningPrograms::programsToOffer (const juce::StringArray& running, const juce::StringArray& own)
{
    juce::StringArray offered;
    // From `running` only names ending in ".exe", in any case, are taken; a native name must come
    // through `own`.
    for (const auto& name : running)
        if (name.endsWithIgnoreCase (kWindowsExtension))
            offered.add (name);
    offered.addArray (own);

    juce::StringArray result;
    for (const auto& name : offered)
        if (name.trim().isNotEmpty() && ! isSessionHelper (name))
            result.add (name);

    result.sort (false);
    // A Windows program of this user can be in both lists and would then appear twice.
    result.removeDuplicates (false);
    return result;
}

juce::StringArray RunningPrograms::withNativeNames (const juce::StringArray& windowsNames)
{
    juce::StringArray result;
    for (const auto& name : windowsNames)
    {
        result.add (name);
        const auto bare = withoutExtension (name);
        // "editor.exe" yields "editor.exe" and "editor"; "editor" yields itself alone, and so does
        // ".exe".
        if (bare.isNotEmpty() && bare != name)
            result.add (bare);
    }
    return result;
}

} // namespace vlp
