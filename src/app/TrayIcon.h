#pragma once

#include "platform/SystemTray.h"
#include "state/AppState.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

namespace vlp
{

/**
    The icon in the desktop's notification area. A left click opens the window; any other click shows a short menu
    with the most used switches, the preset choice and "Beenden". Lives from start-up to shutdown. Message thread
    only.

    The icon itself is the system tray's own window (platform/X11SystemTray): the framework's tray window has a
    visual and a size no tray asked for and is refused by real trays, so the framework's base never puts one on
    the desktop. Where the desktop has no notification area nothing is shown; the icon is handed to every
    notification area that appears later.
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

    /** Hands the icon and its name, in the language now active, to the notification area again: the name is set
        once at start and would otherwise keep the language of that moment. */
    void retranslate();

    /** The icon's tooltip now: what runs, or a recording the disk stopped (the window may be hidden). */
    juce::String tooltipText() const;

    /** True while the icon really sits in a notification area (asked of the desktop now). */
    bool isPlaced() { return tray().isAvailable(); }

    /** Called when the icon came into a notification area or lost its place there. */
    std::function<void()> onPlacementChanged;

    /** How often the tooltip follows the state (ms). */
    static constexpr int kTooltipFollowMs = 1000;

private:
    void timerCallback() override;
    SystemTray& tray() { return SystemTray::getCurrent(); }
    void clicked (SystemTray::Click kind, juce::Point<int> where);

    AppState& appState;
    std::function<void()> onOpen;
    std::function<void()> onQuit;
    std::unique_ptr<SystemTray> ownTray; // the system's, unless a test installed one
    juce::String tooltip;                // as last handed to the tray

    JUCE_DECLARE_NON_COPYABLE (TrayIcon)
};

} // namespace vlp
