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
    void broughtToFront() override;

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
    void noticeDestroyedWindow();
    void redrawWanted();
    void redrawTick();
    void drawRefresh();

    class ScrollingContent;
    struct RepaintWatch;
    struct ExposureWatch;

    AppState& appState;
    ui::MainComponent* mainComponent = nullptr; // owned by the content
    std::function<void()> onHidden;
    CloseAction lastCloseAction = CloseAction::hidden;
    bool startingMinimised = false;
    bool seen = false;                      // visible and not minimised, as last asked
    juce::uint32 lastSeenCheckMs = 0;       // when the X server was last asked whether the window is seen
    juce::ComponentPeer* watchedPeer = nullptr;
    void* watchedWindow = nullptr;          // the watched peer's window at the X server
    bool windowGone = false;                // that window was destroyed from outside: nobody sees it again
    std::unique_ptr<ExposureWatch> exposureWatch;

    /** At each refresh a minimisation the window manager did not report is noticed. */
    void refreshTick();

    /** The framework's redraw timer runs only while a repaint waits: every repaint of the window's components
        outside a refresh tick (and every area the X server reports exposed) wakes it (what a refresh tick changes
        is drawn at the tick's end, in one picture, without it), and the first tick that finds nothing left to draw
        puts it back to sleep, as does the first tick while nobody sees the window (the framework restarts it by
        itself when the window manager moves or resizes the window). */
    juce::VBlankAttachment redrawSleep { this, [this] { redrawTick(); } };

    JUCE_DECLARE_NON_COPYABLE (MainWindow)
};

} // namespace vlp
