#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace vlp
{

/**
    The program's icon in the desktop's notification area (a system tray). Many Linux desktops and a bare X server
    have none, and a panel may come and go while the program runs; an icon that is not really in a notification
    area is invisible, so nothing may rely on it unless `isAvailable` says so. Message thread.
*/
class SystemTray
{
public:
    virtual ~SystemTray() = default;

    /** True only while the icon sits, shown and with a size, in a notification area: checked with the desktop at
        the moment of the call, not assumed from a request sent earlier. */
    virtual bool isAvailable() = 0;

    /** The picture, drawn at whatever size the notification area gives the icon, and its tooltip. Nothing is put
        anywhere before the first call. */
    virtual void setIcon (const juce::Image& image, const juce::String& tooltip) { juce::ignoreUnused (image, tooltip); }

    enum class Click
    {
        left,  // the left button alone
        other, // any other button
        double_ // a second left click in quick succession
    };

    /** A click on the icon, with the mouse's place on the screen (logical pixels). */
    std::function<void (Click, juce::Point<int>)> onClick;

    /** The icon came into a notification area or lost its place there (the panel went away). */
    std::function<void()> onPlacementChanged;

    /** The tray the program uses now: one a test installed, else the one the running tray icon registered, else
        none (never available). */
    static SystemTray& getCurrent();

    /** True when a test installed a tray of its own; the tray icon then uses that one. */
    static bool hasInstalled();

    /** Installs another (tests); nullptr goes back to the system's. The caller keeps ownership. */
    static void setCurrent (SystemTray* tray);

    /** Registers the tray the running program's icon lives in (nullptr when it goes). The caller keeps ownership. */
    static void setRegistered (SystemTray* tray);
};

} // namespace vlp
