#pragma once

#include "account/AccountManager.h"
#include "account/CloudSync.h"
#include "account/UpdateManager.h"
#include "state/AppState.h"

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

    /** Stores "windowState"; the framework deletes the main component with its pages. */
    ~MainWindow() override;

    /** Stores "windowState", then: with "closeToTray" on, hides into the tray (or minimises without one) and shows
        the hint once; with it off, ends the program. */
    void closeButtonPressed() override;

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
    void showCloseHint (bool intoTray);

    AppState& appState;
    std::function<void()> onHidden;
    CloseAction lastCloseAction = CloseAction::hidden;

    JUCE_DECLARE_NON_COPYABLE (MainWindow)
};

} // namespace vlp
