#pragma once

#include "account/AccountManager.h"
#include "account/CloudSync.h"
#include "account/UpdateManager.h"
#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "app/TrayIcon.h"
#include "audio/AudioEngine.h"
#include "platform/Autostart.h"
#include "platform/DesktopColourScheme.h"
#include "platform/SingleInstance.h"
#include "state/AppState.h"
#include "ui/VelloraLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vlp
{

/**
    The process: builds every long-lived object in a fixed order at start-up, tears them down in the reverse order
    at the end, reads the command line, keeps the log, applies theme and language and rebuilds the interface when
    they change. Message thread only.

    One program runs per user: the check is the per-user instance handed to the constructor (the framework's own
    lock is shared by all users of a Linux machine and forwards nothing, so it is switched off).
*/
class VelloraApplication : public juce::JUCEApplication
{
public:
    /** instance: the claimed per-user instance, or nullptr (screenshot mode, which runs beside a running program). */
    explicit VelloraApplication (std::unique_ptr<SingleInstance> instance = nullptr);

    static constexpr const char* kName = "Vellora Pro"; // the program's name, the same in every language
    static constexpr const char* kVersion = "1.1.1";
    ~VelloraApplication() override;

    const juce::String getApplicationName() override { return kName; }
    const juce::String getApplicationVersion() override { return kVersion; }

    /** True: the framework's check is replaced by the per-user instance (see the class comment). */
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** Reads "theme" and "accentColour" and applies them to the palette and the look-and-feel. */
    void applyTheme();

    /** Re-creates the interface with the current palette and language; reached only through requestUiRebuild. */
    void rebuildUi();

    /** Creates the main window if needed, then shows it, un-minimised and in front. */
    void showMainWindow();

    /** Where the tray icon is not in a notification area and no window is on the screen: shows the window
        minimised in the task bar, so that the running program is never invisible. */
    void keepWindowReachable();

    /** Autostart at start-up: switched on at a true first start only (no settings file), never after damage; an
        enabled entry is written again so that it starts the program that runs now. */
    static void applyAutostartAtStart (bool firstStart, juce::PropertiesFile& settings, Autostart& autostart);

    /** Opens the stored devices (once, at start-up). A sound server that never answers costs it at most the one
        second in which the server is first asked (the devices of that server are then left alone). */
    void restoreAudioSetup();
    bool isAudioSetupRestored() const noexcept { return audioSetupRestored; }

    /** Deletes the main window when it is (still) hidden; posted after the window hid itself. */
    void releaseHiddenWindow();

    /** Renders the page screenshots into the folder; false when a picture failed (each failure is logged). */
    bool renderScreenshots (const juce::File& folder);

    /** The running application object, or nullptr before it exists and after it is gone. */
    static VelloraApplication* getRunning();

    MainWindow* getMainWindow() const noexcept { return mainWindow.get(); }
    TrayIcon* getTrayIcon() const noexcept { return trayIcon.get(); }
    AppState* getAppState() const noexcept { return appState.get(); }

private:
    ui::VelloraLookAndFeel lookAndFeel;

    std::unique_ptr<juce::FileLogger> logger;
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<account::AccountManager> accountManager;
    std::unique_ptr<account::CloudSync> cloudSync;
    std::unique_ptr<account::UpdateManager> updateManager;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<TrayIcon> trayIcon;

    /** With "--minimized": waits for the tray's answer once, then keeps the window reachable. */
    struct TrayAnswerWait final : private juce::Timer
    {
        explicit TrayAnswerWait (VelloraApplication& app);
        void timerCallback() override;
        VelloraApplication& app;
    };
    std::unique_ptr<TrayAnswerWait> trayAnswerWait;

    std::unique_ptr<SingleInstance> instance;
    CommandLine options;
    bool audioSetupRestored = false;

    void deleteOwnedObjects();
    void createMainWindow();
    void showMinimisedWindow();

    JUCE_DECLARE_NON_COPYABLE (VelloraApplication)
};

/** Whether the theme "system" is dark: the desktop's colour-scheme preference (gsettings, bounded in time), else
    the framework's own test of the desktop's theme name. */
bool desktopPrefersDark (int timeoutMs = kColourSchemeTimeoutMs, const juce::String& program = "gsettings");

/** The custom accent of an "accentColour" value: seven characters, the first one a marker (normally "#") and six
    hexadecimal digits, give that colour, fully opaque; anything else (another length, a character that is not a
    hexadecimal digit) gives the transparent colour, which means no custom accent. */
juce::Colour parseAccentColour (const juce::String& value);

} // namespace vlp
