#pragma once

#include "SystemTray.h"

namespace vlp
{

/** The X11 system tray: an XEmbed tray exists when some client owns the selection "_NET_SYSTEM_TRAY_S<screen>" on
    the display of $DISPLAY. Keeps its own connection to the display, opened on first use. */
class X11SystemTray final : public SystemTray
{
public:
    X11SystemTray() = default;
    ~X11SystemTray() override;

    bool isAvailable() override;

private:
    void* display = nullptr; // Display*, opened on first use
    bool triedToOpen = false;
};

} // namespace vlp
