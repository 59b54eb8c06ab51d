#pragma once

#include "state/AppState.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

namespace vlp
{

/**
    The icon in the desktop's notification area (X11 XEmbed). A left click opens the window; any other click shows
    a short menu with the most used switches, the preset choice and "Beenden". Lives from start-up to shutdown.
    Message thread only.

    Where the desktop has no notification area the icon is not placed (a placed icon is a window of its own that
    the framework keeps redrawing at the display's rate, seen by nobody): it looks for one every few seconds and is
    placed when one appears.
*/
class TrayIcon : public juce::SystemTrayIconComponent, private juce::Timer
{
public:
    TrayIcon (AppState& appState, std::function<void()> onOpen, std::function<void()> onQuit);
    ~TrayIcon() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;

    /** The menu as it is shown for the state at this moment (tests look at it). Its actions reach this icon only
        while it exists. */
    juce::PopupMenu buildMenu();

    /** True once the icon is in a notification area. */
    bool isPlaced() const noexcept { return placed; }

    static constexpr int kTrayCheckIntervalMs = 5000;

private:
    void timerCallback() override;
    void placeWhenTrayExists();

    bool placed = false;
    AppState& appState;
    std::function<void()> onOpen;
    std::function<void()> onQuit;

    JUCE_DECLARE_NON_COPYABLE (TrayIcon)
};

} // namespace vlp
