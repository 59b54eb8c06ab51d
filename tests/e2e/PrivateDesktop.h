#pragma once

// A desktop of the test's own: an X server (Xvfb) of a chosen screen size, a window manager (openbox) and, when
// asked, a real notification area (trayer or tint2), with the programs that tests start on it.

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <string>
#include <vector>

namespace vlp::test
{

/** A process started with an argument list and the test's environment plus some variables of its own; its output
    goes to a file. Ended with SIGKILL when it is destroyed and still runs. */
class SpawnedProcess
{
public:
    SpawnedProcess (const std::vector<std::string>& arguments, const std::map<std::string, std::string>& variables,
                    const juce::File& output, int passedFd = -1);
    ~SpawnedProcess();

    bool started() const noexcept { return pid > 0; }
    int getPid() const noexcept { return pid; }
    void signal (int number) const;

    /** The exit code; -1 when it did not end in time, -2 - n when it ended by signal n. */
    int waitForExit (int timeoutMs);

private:
    int pid = -1;
};

/** Polls a condition every 50 ms until it holds or the time is up. */
bool waitUntil (const std::function<bool()>& condition, int timeoutMs);

class PrivateDesktop
{
public:
    enum class TrayHost
    {
        trayer,
        tint2
    };

    /** Starts Xvfb with a screen of this size on a free display, then openbox when windowManager is true. */
    PrivateDesktop (int width, int height, bool windowManager, const juce::File& logFolder);
    ~PrivateDesktop();

    bool isRunning() const { return server != nullptr && display.isNotEmpty(); }

    /** Whether openbox, when asked for, took over the screen in time (a window mapped before it is not managed). */
    bool isWindowManagerReady() const noexcept { return windowManagerReady; }
    const juce::String& getDisplay() const noexcept { return display; }

    /** Starts a notification area and waits until it owns the tray selection. */
    bool startTrayHost (TrayHost host);
    void stopTrayHost();
    bool hasTray() const;

    /** Ends the X server at once (SIGKILL), as at a log-out. */
    void killServer();

    //==============================================================================
    // What is on the screen, asked with a connection of its own for each question.

    struct WindowInfo
    {
        unsigned long id = 0, parent = 0;
        bool parentIsRoot = false;
        juce::Rectangle<int> bounds; // absolute, the client area
        bool viewable = false;
        int depth = 0;
        int wmState = 0; // 1 normal, 3 iconic, 0 none
        juce::String title;
    };

    /** The windows whose WM_CLASS class is `windowClass` and (when not empty) whose instance name is `instance`. */
    std::vector<WindowInfo> findWindows (const juce::String& windowClass, const juce::String& instance = {}) const;

    /** The tray's "_NET_SYSTEM_TRAY_VISUAL" depth (0 when it names none), and the depth of the screen. */
    int trayVisualDepth() const;

    /** Asks a window to close, as its close button does (WM_DELETE_WINDOW). */
    void sendClose (unsigned long window) const;

    /** A press and release of a mouse button in the middle of a window. */
    void click (unsigned long window, int button) const;

    /** Moves the pointer to a place on the screen with xdotool, as a user's mouse does (the X server sends the
        windows it leaves and enters their crossing events). True when xdotool did it. */
    bool movePointer (juce::Point<int> where) const;

private:
    juce::String display;
    juce::File logs;
    std::unique_ptr<SpawnedProcess> server, windowManager, trayHost;
    bool windowManagerReady = false;
};

} // namespace vlp::test
