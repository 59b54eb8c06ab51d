#pragma once

#include "account/AccountManager.h"
#include "account/CloudSync.h"
#include "account/UpdateManager.h"
#include "state/AppState.h"
#include "ui/MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vlp
{

/**
    The one top-level window: the operating system's title bar around the main component. Closing it normally only
    takes it off the screen while the voice goes on being processed: into the notification area when the desktop
    has one (the window hides and the application deletes it soon after), else to the task bar (the window
    minimises, since a hidden window without a tray icon could not be reached again). Message thread only.
*/
class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow (AppState& appState, account::AccountManager& accountManager, account::CloudSync& cloudSync,
                account::UpdateManager& updateManager, std::function<void()> onHidden);

    /** The main component, the window's content (inside a view that scrolls on screens smaller than its
        minimum). */
    ui::MainComponent& getMainComponent() const noexcept;

    /** Shows the window minimised in the task bar, without showing it on the screen first. */
    void startMinimised();

    /** Stores "windowState"; the framework deletes the main component with its pages. */
    ~MainWindow() override;

    /** Stores "windowState", then: with "closeToTray" on, hides into the tray (or minimises without one) and shows
        the hint once; with it off, ends the program. */
    void closeButtonPressed() override;

    /** The pages are refreshed only while the window is on the screen (neither hidden nor minimised). */
    void minimisationStateChanged (bool isNowMinimised) override;
    void visibilityChanged() override;

    /** What a close did (for tests). */
    enum class CloseAction
    {
        hidden,
        minimised,
        quit
    };
    CloseAction getLastCloseAction() const noexcept { return lastCloseAction; }

    /** How the program is ended when the window closes with "closeToTray" off; the application's
        systemRequestedQuit unless a test sets another. */
    std::function<void()> onQuitRequested;

private:
    void showCloseHint();
    void askToQuitWithoutTray();
    void updateRefreshing();

    class ScrollingContent;

    AppState& appState;
    ui::MainComponent* mainComponent = nullptr; // owned by the content
    std::function<void()> onHidden;
    CloseAction lastCloseAction = CloseAction::hidden;
    bool startingMinimised = false;

    /** While the pages are refreshed, each refresh asks the X server whether the window is minimised; the answer
        can carry an event (the close button's message, say) into Xlib's queue, where the framework, waiting for
        the connection to become readable, would not see it. This hands such events on at the same pace. */
    struct EventGuard final : public juce::Timer
    {
        explicit EventGuard (MainWindow& w) : window (w) {}
        void timerCallback() override;
        MainWindow& window;
    } eventGuard { *this };

    /** The framework restarts its redraw timer by itself (when the window manager moves or resizes the window):
        while nobody sees the window, the first tick puts it back to sleep. */
    juce::VBlankAttachment redrawSleep { this, [this] { updateRefreshing(); } };

    JUCE_DECLARE_NON_COPYABLE (MainWindow)
};

} // namespace vlp
