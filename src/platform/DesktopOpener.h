#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vlp
{

/** Hands folders, files and web pages to the desktop, which opens each with the user's chosen program (file
    manager, viewer, browser).

    The target always travels as one argument of its own, never through a shell, so that no character of a folder
    name or of a web address can run a command. Web addresses are accepted only with "https:", or with "http:" to
    the local machine (127.0.0.1, [::1], localhost). Failures are silent for the user: each call only says whether
    the opener was started. Message thread. */
class DesktopOpener
{
public:
    virtual ~DesktopOpener() = default;

    /** Opens an existing folder; false when it is no folder or the opener could not be started. */
    bool openFolder (const juce::File& folder);

    /** Opens an existing file with its program; false when it is no file or the opener could not be started. */
    bool openFile (const juce::File& file);

    /** Opens a web page in the browser; false for an address that is not allowed or when the opener could not be
        started. */
    bool openWebPage (const juce::String& address);

    /** Opens the desktop's sound settings: the first of soundSettingsPrograms that starts; false when none could be
        started (none is installed). */
    bool openSoundSettings();

    /** The programs that show the sound settings, in the order of trial, each with its arguments: pavucontrol on
        its input-devices tab, pavucontrol-qt, GNOME's sound panel, KDE's audio module, Xfce's mixer. */
    static const std::vector<juce::StringArray>& soundSettingsPrograms();

    /** True for "https://host..." and for "http://" to 127.0.0.1, [::1] or localhost (any port, any path). */
    static bool isAllowedWebAddress (const juce::String& address);

    /** The opener the program uses now: xdg-open unless a test installed another. */
    static DesktopOpener& getCurrent();

    /** Installs another opener (tests); nullptr goes back to the system's. The caller keeps ownership and removes
        its instance before destroying it. Message thread only. */
    static void setCurrent (DesktopOpener* opener);

protected:
    /** Starts the desktop's opener with this one argument (an absolute path or an allowed address); true when it
        started. */
    virtual bool launch (const juce::String& target) = 0;

    /** Starts a program found on PATH with these arguments (the first names the program), never through a shell;
        true when it started. Starts nothing here. */
    virtual bool startProgram (const juce::StringArray& arguments);
};

} // namespace vlp
