#pragma once

#include "SystemTray.h"

#include <memory>

namespace vlp
{

/**
    An icon in an X11 notification area by the system-tray protocol (XEmbed): a small window of its own, made with
    the visual the tray asks for in "_NET_SYSTEM_TRAY_VISUAL", handed to the tray that owns the selection
    "_NET_SYSTEM_TRAY_S<screen>", painted at the size the tray gives it, and handed again to every tray that
    announces itself later (a panel restarted). When the tray goes, the window goes with it, so that it never
    stays behind as a stray window on the screen.

    It keeps its own connection to the display of $DISPLAY (opened in the constructor, closed in the destructor,
    never at process exit) and reads its events on the message thread. A connection that breaks (the X server
    ended, as at log-out) is dropped quietly: Xlib's exit on a broken connection is turned off for it. Message
    thread only.
*/
class X11SystemTray final : public SystemTray
{
public:
    X11SystemTray();
    ~X11SystemTray() override;

    bool isAvailable() override;
    void setIcon (const juce::Image& image, const juce::String& tooltip) override;

    /** The icon's X window (0 while there is none), and its size as the tray gave it (tests look at them). */
    unsigned long getIconWindow() const noexcept;
    juce::Rectangle<int> getIconBounds() const noexcept;

    /** The depth of the icon window's visual: 24 or 32 on usual displays; 0 while there is no window. */
    int getIconDepth() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (X11SystemTray)
};

} // namespace vlp
