#include "MainWindow.h"

#include "platform/SystemTray.h"
#include "ui/MainComponent.h"
#include "ui/Theme.h"
#include "ui/UserMessage.h"

namespace vlp
{

namespace
{
    constexpr int kMinWidth = 1020, kMinHeight = 680;
    constexpr int kMaxWidth = 4000, kMaxHeight = 3000;

    // Settings keys.
    constexpr const char* kWindowStateKey = "windowState";
    constexpr const char* kCloseToTrayKey = "closeToTray";
    constexpr const char* kTrayHintShownKey = "trayHintShown";
} // namespace

MainWindow::MainWindow (AppState& state, account::AccountManager& accountManager, account::CloudSync& cloudSync,
                        account::UpdateManager& updateManager, std::function<void()> hidden)
    : juce::DocumentWindow ("Vellora Pro", ui::Theme::background, juce::DocumentWindow::allButtons, true),
      appState (state),
      onHidden (std::move (hidden))
{
    setUsingNativeTitleBar (true);
    setContentOwned (new ui::MainComponent (appState, accountManager, cloudSync, updateManager), true);
    setResizable (true, true);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    setIcon (ui::makeAppIcon());

    if (! restoreWindowStateFromString (appState.getSettings().getValue (kWindowStateKey)))
        centreWithSize (getWidth(), getHeight());
}

MainWindow::~MainWindow()
{
    appState.getSettings().setValue (kWindowStateKey, getWindowStateAsString());
    onHidden = nullptr;
}

void MainWindow::closeButtonPressed()
{
    auto& settings = appState.getSettings();
    settings.setValue (kWindowStateKey, getWindowStateAsString());

    if (! settings.getBoolValue (kCloseToTrayKey, true))
    {
        lastCloseAction = CloseAction::quit;
        if (onQuitRequested)
            onQuitRequested();
        else if (auto* app = juce::JUCEApplication::getInstance())
            app->systemRequestedQuit();
        return;
    }

    // Without a notification area a hidden window could not be reached again: it goes to the task bar instead.
    const bool intoTray = SystemTray::getCurrent().isAvailable();

    if (intoTray)
    {
        lastCloseAction = CloseAction::hidden;
        setVisible (false);
        if (onHidden)
            onHidden(); // may post the deletion of this window; nothing below touches the window's content
    }
    else
    {
        lastCloseAction = CloseAction::minimised;
        setMinimised (true);
    }

    if (! settings.getBoolValue (kTrayHintShownKey, false))
    {
        settings.setValue (kTrayHintShownKey, true);
        showCloseHint (intoTray);
    }
}

void MainWindow::showCloseHint (bool intoTray)
{
    const auto title = juce::String::fromUTF8 ("Vellora Pro läuft weiter");

    if (intoTray)
        ui::showMessage (ui::MessageKind::information, title,
                         juce::String::fromUTF8 ("Deine Stimme wird im Hintergrund weiter verarbeitet. Über das Symbol "
                                                 "im Infobereich der Taskleiste öffnest du das Fenster wieder oder "
                                                 "beendest das Programm."));
    else
        ui::showMessage (ui::MessageKind::information, title,
                         juce::String::fromUTF8 ("Deine Stimme wird im Hintergrund weiter verarbeitet. Diese "
                                                 "Arbeitsumgebung hat keinen Infobereich für Programmsymbole, darum "
                                                 "wurde das Fenster nur minimiert. Über die Taskleiste öffnest du es "
                                                 "wieder. Beenden kannst du das Programm, wenn du in den "
                                                 "Einstellungen „Beim Schließen im Hintergrund weiterlaufen“ "
                                                 "ausschaltest."));
}

} // namespace vlp
