#include "X11SystemTray.h"

#include <X11/Xlib.h>

#include <string>

namespace vlp
{

namespace
{
    SystemTray* installedTray = nullptr;
} // namespace

X11SystemTray::~X11SystemTray()
{
    if (display != nullptr)
        XCloseDisplay (static_cast<Display*> (display));
}

bool X11SystemTray::isAvailable()
{
    if (! triedToOpen)
    {
        triedToOpen = true;
        display = XOpenDisplay (nullptr);
    }

    auto* d = static_cast<Display*> (display);
    if (d == nullptr)
        return false;

    const auto selection = "_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (d));
    const Atom atom = XInternAtom (d, selection.c_str(), False);
    return atom != None && XGetSelectionOwner (d, atom) != None;
}

SystemTray& SystemTray::getCurrent()
{
    static X11SystemTray systemTray;
    return installedTray != nullptr ? *installedTray : systemTray;
}

void SystemTray::setCurrent (SystemTray* tray)
{
    installedTray = tray;
}

} // namespace vlp
