#pragma once

#include "state/AppState.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

namespace vlp
{

/**
    The icon in the desktop's notification area (X11 XEmbed; where the desktop has none it is simply not seen). A
    left click opens the window; any other click shows a short menu with the most used switches, the preset
    choice and "Beenden". Lives from start-up to shutdown. Message thread only.
*/
class TrayIcon : public juce::SystemTrayIconComponent
{
public:
    TrayIcon (AppState& appState, std::function<void()> onOpen, std::function<void()> onQuit);
    ~TrayIcon() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;

    /** The menu as it is shown for the state at this moment (tests look at it). Its actions reach this icon only
        while it exists. */
    juce::PopupMenu buildMenu();

private:
    AppState& appState;
    std::function<void()> onOpen;
    std::function<void()> onQuit;

    JUCE_DECLARE_NON_COPYABLE (TrayIcon)
};

} // namespace vlp
