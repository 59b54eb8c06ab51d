#include "VelloraApplication.h"

#include "app/AppLog.h"
#include "app/Screenshots.h"
#include "platform/Autostart.h"
#include "platform/DisplayConnection.h"
#include "platform/QuitSignals.h"
#include "platform/SystemFolders.h"
#include "ui/MainComponent.h"
#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/UserMessage.h"

#include <optional>

namespace vlp
{

namespace
{
    constexpr const char* kAutostartAppliedKey = "autostartDefaultApplied"; // settings key

    // How long a tray that exists may take to show the icon before "--minimized" puts the window in the task bar.
    constexpr int kTrayAnswerMs = 3000;

    /** The settings file as AppState opens it: "Vellora Pro.settings" in the application-data folder. */
    juce::File settingsFile() { return getAppDataFolder().getChildFile ("Vellora Pro.settings"); }
} // namespace

juce::Colour parseAccentColour (const juce::String& value)
{
    if (value.length() != 7)
        return ui::Theme::transparent;

    const auto digits = value.substring (1);
    if (! digits.containsOnly ("0123456789abcdefABCDEF"))
        return ui::Theme::transparent;

    return juce::Colour ((juce::uint32) ("ff" + digits).getHexValue32());
}

//==============================================================================
VelloraApplication::VelloraApplication (std::unique_ptr<SingleInstance> claimedInstance)
    : instance (std::move (claimedInstance))
{
}

VelloraApplication::~VelloraApplication()
{
    deleteOwnedObjects();
    QuitSignals::remove();

    // Nothing may go on pointing at members that are about to go (when shutdown did not run).
    if (juce::Logger::getCurrentLogger() == logger.get())
        juce::Logger::setCurrentLogger (nullptr);
    logger.reset();

    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

VelloraApplication* VelloraApplication::getRunning()
{
    return dynamic_cast<VelloraApplication*> (juce::JUCEApplicationBase::getInstance());
}

void VelloraApplication::initialise (const juce::String&)
{
    // The argument array, not the framework's re-quoted line: a folder with blanks arrives whole.
    options = CommandLine::fromArguments (getCommandLineParameterArray());

    // A request to end (SIGTERM, SIGINT, SIGHUP) from the very start: it is handled once start-up is done, through
    // the orderly way out.
    QuitSignals::install ([]
                          {
                              if (auto* app = getRunning())
                                  app->systemRequestedQuit();
                          });

    // The instance listener first: a second start gets its answer however long the devices below take. What it
    // forwards runs on the message thread, so after this start-up.
    if (instance != nullptr && ! options.isScreenshotMode())
        instance->startListening ([] (const juce::StringArray& arguments)
                                  {
                                      if (auto* app = getRunning())
                                          app->anotherInstanceStarted (arguments.joinIntoString (" "));
                                  });

    logger = openLog (getLogFile(), "Vellora Pro " + getApplicationVersion());
    juce::Logger::setCurrentLogger (logger.get());
    juce::Logger::writeToLog ("Start: " + juce::SystemStats::getOperatingSystemName());

    // A true first start has no settings file at all; a damaged or unreadable one is not a first start.
    const bool firstStart = ! settingsFile().exists();

    engine = std::make_unique<AudioEngine>();
    // Screenshot mode may run beside the user's program: it reads the settings but never writes the file.
    appState = std::make_unique<AppState> (*engine, options.isScreenshotMode() ? AppState::SettingsAccess::readOnly
                                                                               : AppState::SettingsAccess::readWrite);

    // Screenshot mode runs the demo voice and opens no device: the synthetic voice must never reach a real
    // virtual cable, and a real microphone must never drive the chain the demo runs.
    if (options.isScreenshotMode())
        appState->publishParams();
    else
        restoreAudioSetup();

    applyTheme();

    auto language = appState->getSettings().getValue ("language");
    if (language.isEmpty())
        language = ui::systemLanguage();
    ui::setLanguage (language);

    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    ui::requestUiRebuild = []
    {
        juce::MessageManager::callAsync ([]
                                         {
                                             if (auto* app = getRunning())
                                                 app->rebuildUi();
                                         });
    };

    accountManager = std::make_unique<account::AccountManager> (appState->getSettings(), getAppDataFolder());
    accountManager->setInterfaceLanguage ([] { return juce::String (ui::isEnglish() ? "en" : "de"); });
    cloudSync = std::make_unique<account::CloudSync> (*accountManager, *appState);
    updateManager = std::make_unique<account::UpdateManager> (*accountManager);

    if (options.isScreenshotMode())
    {
        // The pictures' theme is for this run only: the user's own choice is put back afterwards.
        auto& settings = appState->getSettings();
        const bool hadTheme = settings.containsKey ("theme");
        const auto userTheme = appState->getTheme();

        appState->setTheme (options.darkTheme ? "dark" : "light");
        ui::setLanguage (options.english ? "en" : "de");
        applyTheme();

        const bool ok = renderScreenshots (juce::File::getCurrentWorkingDirectory().getChildFile (options.screenshotFolder));

        if (hadTheme)
            appState->setTheme (userTheme);
        else
            settings.removeValue ("theme");

        if (! ok)
            setApplicationReturnValue (1);

        juce::MessageManager::callAsync ([] { juce::JUCEApplicationBase::quit(); });
        return;
    }

    // Log-out ends the X server: the program then ends through its own way out, as for SIGTERM.
    DisplayConnection::keepProcessWhenLost ([]
                                            {
                                                if (auto* app = getRunning())
                                                    app->systemRequestedQuit();
                                            });

    trayIcon = std::make_unique<TrayIcon> (
        *appState,
        []
        {
            if (auto* app = getRunning())
                app->showMainWindow();
        },
        []
        {
            if (auto* app = getRunning())
                app->systemRequestedQuit();
        });

    trayIcon->onPlacementChanged = []
    {
        if (auto* app = getRunning())
            app->keepWindowReachable();
    };

    applyAutostartAtStart (firstStart, appState->getSettings(), Autostart::getCurrent());

    if (! options.minimized)
        showMainWindow();
    else
        trayAnswerWait = std::make_unique<TrayAnswerWait> (*this);


    if (options.updated)
        ui::showMessage (ui::MessageKind::information, kName,
                         juce::String::fromUTF8 ("Update erfolgreich installiert – Version ") + getApplicationVersion());

    if (options.updateFailed)
        ui::showMessage (ui::MessageKind::warning, kName,
                         juce::String::fromUTF8 ("Das Update konnte nicht installiert werden. Die bisherige Version "
                                                 "läuft weiter."));
}

void VelloraApplication::restoreAudioSetup()
{
    if (appState == nullptr || audioSetupRestored || options.isScreenshotMode())
        return;

    audioSetupRestored = true;
    appState->restoreAudioSetup();
}

void VelloraApplication::shutdown()
{
    if (instance != nullptr)
        instance->stopListening();

    juce::Logger::writeToLog ("Beenden");

    deleteOwnedObjects();

    // Only now: a second SIGTERM or Ctrl+C while the settings are being saved must not end the process halfway.
    QuitSignals::remove();

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    juce::Logger::setCurrentLogger (nullptr);
}

void VelloraApplication::deleteOwnedObjects()
{
    trayAnswerWait.reset();
    trayIcon.reset();
    mainWindow.reset();
    updateManager.reset();
    cloudSync.reset();
    accountManager.reset();
    appState.reset();
    engine.reset();
}

void VelloraApplication::anotherInstanceStarted (const juce::String&)
{
    showMainWindow();
}

void VelloraApplication::systemRequestedQuit()
{
    juce::JUCEApplicationBase::quit();
}

bool desktopPrefersDark (int timeoutMs, const juce::String& program)
{
    // The desktop's own setting first; without one, the framework's test, which looks only at the name of the
    // desktop's theme ("...-dark").
    switch (readDesktopColourScheme (timeoutMs, program))
    {
        case ColourSchemePreference::dark: return true;
        case ColourSchemePreference::light: return false;
        case ColourSchemePreference::none: break;
    }
    return juce::Desktop::getInstance().isDarkModeActive();
}

void VelloraApplication::applyTheme()
{
    if (appState == nullptr)
        return;

    const auto theme = appState->getTheme();
    const bool dark = theme == "dark" || (theme == "system" && desktopPrefersDark());

    ui::setTheme (dark, parseAccentColour (appState->getAccentColour()));
    lookAndFeel.applyColourScheme();
}

void VelloraApplication::rebuildUi()
{
    if (appState == nullptr)
        return; // after shutdown

    applyTheme();
    ui::repaintOpenWindows(); // a message box open now (a restore's outcome) shows in the new palette
    if (trayIcon != nullptr)
        trayIcon->retranslate();

    const bool wasVisible = mainWindow != nullptr && mainWindow->isVisible();
    std::optional<ui::MainComponent::ViewState> view;
    if (wasVisible)
        view = mainWindow->getMainComponent().takeViewState();

    mainWindow.reset();

    if (wasVisible)
    {
        showMainWindow();
        mainWindow->getMainComponent().restoreViewState (*view);
    }
}

void VelloraApplication::showMainWindow()
{
    if (appState == nullptr)
        return; // after shutdown

    // A window that another program destroyed at the X server leaves its peer behind without a window, and
    // showing that shows nothing: it makes way for a new one, as a window released in the tray does.
    if (mainWindow != nullptr)
        if (auto* peer = mainWindow->getPeer(); peer != nullptr && ! DisplayConnection::windowExists (peer->getNativeHandle()))
        {
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Hauptfenster von außen geschlossen: wird neu angelegt"));
            mainWindow.reset();
        }

    if (mainWindow == nullptr)
        createMainWindow();

    mainWindow->setVisible (true);
    mainWindow->setMinimised (false);
    mainWindow->toFront (true);
}

void VelloraApplication::createMainWindow()
{
    mainWindow = std::make_unique<MainWindow> (*appState, *accountManager, *cloudSync, *updateManager,
                                               []
                                               {
                                                   juce::MessageManager::callAsync ([]
                                                                                    {
                                                                                        if (auto* app = getRunning())
                                                                                            app->releaseHiddenWindow();
                                                                                    });
                                               });
}

void VelloraApplication::applyAutostartAtStart (bool firstStart, juce::PropertiesFile& settings, Autostart& autostart)
{
    if (! settings.getBoolValue (kAutostartAppliedKey, false))
    {
        settings.setValue (kAutostartAppliedKey, true);
        if (firstStart)
            autostart.setEnabled (true);
    }
    else if (autostart.isEnabled())
    {
        autostart.setEnabled (true); // the entry starts the program that runs now (it may have been moved)
    }
}

VelloraApplication::TrayAnswerWait::TrayAnswerWait (VelloraApplication& a) : app (a) { startTimer (kTrayAnswerMs); }

void VelloraApplication::TrayAnswerWait::timerCallback()
{
    stopTimer();
    app.keepWindowReachable();
}

void VelloraApplication::keepWindowReachable()
{
    if (appState == nullptr || trayIcon == nullptr || trayIcon->isPlaced())
        return;

    if (mainWindow != nullptr && mainWindow->isVisible())
        return; // shown or already in the task bar

    showMinimisedWindow();
}

void VelloraApplication::showMinimisedWindow()
{
    if (appState == nullptr)
        return;

    if (mainWindow == nullptr)
    {
        createMainWindow();
        mainWindow->startMinimised();
        return;
    }

    mainWindow->setVisible (true);
    mainWindow->setMinimised (true);
}

void VelloraApplication::releaseHiddenWindow()
{
    if (mainWindow != nullptr && ! mainWindow->isVisible())
        mainWindow.reset();
}

bool VelloraApplication::renderScreenshots (const juce::File& folder)
{
    const auto failures = vlp::renderScreenshots (folder, *appState, *accountManager, *cloudSync, *updateManager);
    for (const auto& failure : failures)
        juce::Logger::writeToLog (failure);
    return failures.isEmpty();
}

} // namespace vlp
