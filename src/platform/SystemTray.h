#pragma once

namespace vlp
{

/** Whether the desktop shows icons in a notification area (a system tray). Many Linux desktops and a bare X server
    have none; then an icon put there is invisible, and nothing may rely on it. Message thread. */
class SystemTray
{
public:
    virtual ~SystemTray() = default;

    /** True when a notification area takes icons right now (it may come and go with the desktop's panel). */
    virtual bool isAvailable() = 0;

    /** The tray check the program uses now: the X11 one unless a test installed another. */
    static SystemTray& getCurrent();

    /** Installs another (tests); nullptr goes back to the system's. The caller keeps ownership. */
    static void setCurrent (SystemTray* tray);
};

} // namespace vlp
