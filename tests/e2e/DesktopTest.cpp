// The real program on a desktop of the test's own: Xvfb with a screen of a common size, openbox as window manager
// and, where the test asks, a real notification area (trayer, tint2).

#include "PrivateDesktop.h"
#include "support/TempFolder.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <cstdio>
#include <iostream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vlp::test
{
namespace
{
    const juce::File programFile { VLP_PROGRAM_PATH };

    bool toolsAreThere()
    {
        for (const auto* tool : { "Xvfb", "openbox", "trayer", "tint2" })
            if (juce::File::createFileWithoutCheckingPath ("/usr/bin").getChildFile (tool).existsAsFile() == false)
                return false;
        return true;
    }

    class DesktopTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (! toolsAreThere())
                GTEST_SKIP() << "Xvfb, openbox, trayer und tint2 fehlen: scripts/setup.sh installiert sie.";
            ASSERT_TRUE (programFile.existsAsFile()) << programFile.getFullPathName();
            ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
        }

        void TearDown() override
        {
            program.reset();
            desktop.reset();
            home.deleteRecursively();
            runtime.deleteRecursively();
        }

        /** Each row of a table runs on a new desktop with a new home folder. */
        void freshRun()
        {
            TearDown();
            home = makeTempFolder ("vlp-desktop-home");
            runtime = makeTempFolder ("vlp-desktop-run");
            output = home.getChildFile ("ausgabe.txt");
            ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
        }

        void startDesktop (int width, int height)
        {
            desktop = std::make_unique<PrivateDesktop> (width, height, true, home);
            ASSERT_TRUE (desktop->isRunning()) << home.getChildFile ("xvfb.txt").loadFileAsString();
            ASSERT_TRUE (desktop->isWindowManagerReady()) << home.getChildFile ("openbox.txt").loadFileAsString();
        }

        void startProgram (const std::vector<std::string>& arguments = {},
                           std::map<std::string, std::string> extra = {})
        {
            std::vector<std::string> argv { programFile.getFullPathName().toStdString() };
            argv.insert (argv.end(), arguments.begin(), arguments.end());
            extra["DISPLAY"] = desktop->getDisplay().toStdString();
            extra["HOME"] = home.getFullPathName().toStdString();
            extra["XDG_RUNTIME_DIR"] = runtime.getFullPathName().toStdString();
            extra["XDG_CONFIG_HOME"] = "";
            extra["XDG_DATA_HOME"] = "";
            program = std::make_unique<SpawnedProcess> (argv, extra, output);
            ASSERT_TRUE (program->started());
        }

        /** The main window: the program's own window titled "Vellora Pro" (its message boxes have titles of their
            own), the largest one if there were more. */
        std::optional<PrivateDesktop::WindowInfo> mainWindow() const
        {
            std::optional<PrivateDesktop::WindowInfo> best;
            for (const auto& w : desktop->findWindows ("Vellora Pro", "Vellora Pro"))
                if (w.title == "Vellora Pro" && (! best || w.bounds.getWidth() > best->bounds.getWidth()))
                    best = w;
            return best;
        }

        bool mainWindowViewable() const
        {
            const auto w = mainWindow();
            return w && w->viewable;
        }

        bool mainWindowIconic() const
        {
            const auto w = mainWindow();
            return w && w->wmState == 3;
        }

        std::vector<PrivateDesktop::WindowInfo> icons() const { return desktop->findWindows ("Vellora Pro", "vellora-pro"); }

        /** The icon sits in a window other than the root, is shown and has a size of its own. */
        std::optional<PrivateDesktop::WindowInfo> dockedIcon() const
        {
            for (const auto& icon : icons())
                if (! icon.parentIsRoot && icon.viewable && icon.bounds.getWidth() >= 16 && icon.bounds.getHeight() >= 16)
                    return icon;
            return std::nullopt;
        }

        bool noStrayIcon() const
        {
            for (const auto& icon : icons())
                if (icon.parentIsRoot && icon.viewable)
                    return false;
            return true;
        }

        juce::String log() const
        {
            return home.getChildFile (".config/Vellora Pro/vellora.log").loadFileAsString();
        }

        juce::String setting (const juce::String& key) const
        {
            juce::PropertiesFile::Options options;
            options.storageFormat = juce::PropertiesFile::storeAsXML;
            options.millisecondsBeforeSaving = -1;
            juce::PropertiesFile file (home.getChildFile (".config/Vellora Pro/Vellora Pro.settings"), options);
            return file.getValue (key);
        }

        juce::String context() const
        {
            juce::String windows;
            if (desktop != nullptr)
                for (const auto& w : desktop->findWindows ("Vellora Pro"))
                    windows << juce::String::toHexString ((juce::int64) w.id) << " \"" << w.title << "\" " << w.bounds.toString()
                            << (w.viewable ? " viewable" : " unmapped") << " state " << w.wmState
                            << (w.parentIsRoot ? " top-level" : " embedded") << " depth " << w.depth << "\n";
            return windows + output.loadFileAsString() + "\n" + log();
        }

        juce::File home = makeTempFolder ("vlp-desktop-home");
        juce::File runtime = makeTempFolder ("vlp-desktop-run");
        juce::File output = home.getChildFile ("ausgabe.txt");
        std::unique_ptr<PrivateDesktop> desktop;
        std::unique_ptr<SpawnedProcess> program;
    };

    const char* hostName (PrivateDesktop::TrayHost host) { return host == PrivateDesktop::TrayHost::trayer ? "trayer" : "tint2"; }
} // namespace

TEST_F (DesktopTest, TheIconDocksInRealTraysTheWindowHidesOnlyWhileItIsThereAndItDocksAgain)
{
    for (const auto host : { PrivateDesktop::TrayHost::trayer, PrivateDesktop::TrayHost::tint2 })
    {
        SCOPED_TRACE (hostName (host));
        freshRun();

        startDesktop (1366, 768);
        ASSERT_TRUE (desktop->startTrayHost (host));
        startProgram();

        ASSERT_TRUE (waitUntil ([&] { return mainWindowViewable(); }, 30000)) << context();
        ASSERT_TRUE (waitUntil ([&] { return dockedIcon().has_value(); }, 10000)) << context();
        const auto icon = *dockedIcon();
        const int wanted = desktop->trayVisualDepth();
        EXPECT_EQ (icon.depth, wanted != 0 ? wanted : 24) << "the visual the tray asked for";

        // Closing hides the window into the tray; the icon brings it back. The close comes right after the start,
        // while the program asks the X server most: no message may be left unread in Xlib's queue.
        desktop->sendClose (mainWindow()->id);
        EXPECT_TRUE (waitUntil ([&] { return ! mainWindowViewable(); }, 10000)) << context();
        EXPECT_FALSE (mainWindowIconic()) << context();
        desktop->click (icon.id, 1);
        EXPECT_TRUE (waitUntil ([&] { return mainWindowViewable(); }, 10000)) << context();

        // The panel goes: no icon is left behind on the screen, and closing now only minimises.
        desktop->stopTrayHost();
        EXPECT_TRUE (waitUntil ([&] { return ! dockedIcon().has_value(); }, 10000));
        juce::Thread::sleep (300);
        EXPECT_TRUE (noStrayIcon());
        desktop->sendClose (mainWindow()->id);
        EXPECT_TRUE (waitUntil ([&] { return mainWindowIconic(); }, 10000)) << context();

        // The panel comes back: the icon docks again.
        ASSERT_TRUE (desktop->startTrayHost (host));
        EXPECT_TRUE (waitUntil ([&] { return dockedIcon().has_value(); }, 10000)) << context();

        program->signal (SIGTERM);
        EXPECT_EQ (program->waitForExit (10000), 0) << context();
    }
}

TEST_F (DesktopTest, ThePointerRestingOnTheTrayIconShowsItsTooltipBesideItUntilItLeaves)
{
    startDesktop (1366, 768);
    ASSERT_TRUE (desktop->startTrayHost (PrivateDesktop::TrayHost::trayer));
    startProgram ({ "--minimized" }, { { "LANGUAGE", "de" } });
    ASSERT_TRUE (waitUntil ([&] { return dockedIcon().has_value(); }, 30000)) << context();
    const auto icon = *dockedIcon();

    // trayer shows nothing on its own: the tooltip is a window of the program's, named by the text it shows (the
    // window name's type is Latin-1, which has no dash).
    const auto shownTooltip = [&]() -> std::optional<PrivateDesktop::WindowInfo>
    {
        for (const auto& w : desktop->findWindows ("Vellora Pro", "Vellora Pro"))
            if (w.viewable && w.parentIsRoot && w.title.startsWith ("Vellora Pro") && w.title.endsWith ("Verarbeitung aktiv"))
                return w;
        return std::nullopt;
    };
    EXPECT_FALSE (shownTooltip().has_value());

    ASSERT_TRUE (desktop->movePointer (icon.bounds.getCentre())) << "xdotool moves the pointer";
    ASSERT_TRUE (waitUntil ([&] { return shownTooltip().has_value(); }, 10000)) << context();
    const auto tooltip = *shownTooltip();
    EXPECT_FALSE (tooltip.bounds.intersects (icon.bounds)) << "beside the icon, not over it";
    EXPECT_LT (tooltip.bounds.getCentre().getDistanceFrom (icon.bounds.getCentre()), 300) << tooltip.bounds.toString();
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 1366, 768).contains (tooltip.bounds)) << tooltip.bounds.toString();
    EXPECT_GT (tooltip.bounds.getWidth(), 100) << "wide enough for its text";

    // The pointer leaves: the tooltip goes; it comes back on the next rest.
    ASSERT_TRUE (desktop->movePointer ({ 300, 500 }));
    EXPECT_TRUE (waitUntil ([&] { return ! shownTooltip().has_value(); }, 10000)) << context();
    ASSERT_TRUE (desktop->movePointer (icon.bounds.getCentre()));
    EXPECT_TRUE (waitUntil ([&] { return shownTooltip().has_value(); }, 10000)) << context();

    program->signal (SIGTERM);
    EXPECT_EQ (program->waitForExit (10000), 0) << context();
}

TEST_F (DesktopTest, MinimizedStartsInTheTrayOrElseMinimisedInTheTaskBarButNeverInvisible)
{
    for (const bool withTray : { false, true })
    {
        SCOPED_TRACE (withTray ? "with trayer" : "without a tray");
        freshRun();

        startDesktop (1366, 768);
        if (withTray)
            ASSERT_TRUE (desktop->startTrayHost (PrivateDesktop::TrayHost::trayer));
        startProgram ({ "--minimized" });

        if (withTray)
        {
            EXPECT_TRUE (waitUntil ([&] { return dockedIcon().has_value(); }, 30000)) << context();
            juce::Thread::sleep (4000); // longer than the program waits for a tray's answer
            EXPECT_FALSE (mainWindowViewable());
        }
        else
        {
            EXPECT_TRUE (waitUntil ([&] { return mainWindowIconic(); }, 30000)) << context();
            EXPECT_FALSE (mainWindowViewable()) << "minimised, not shown";
        }

        program->signal (SIGTERM);
        EXPECT_EQ (program->waitForExit (10000), 0) << context();
    }
}

TEST_F (DesktopTest, ASecondStartShowsAWindowAfterTheFirstOnesWasDestroyedFromOutside)
{
    startDesktop (1366, 768);
    ASSERT_TRUE (desktop->startTrayHost (PrivateDesktop::TrayHost::trayer));
    startProgram();
    ASSERT_TRUE (waitUntil ([&] { return mainWindowViewable() && dockedIcon().has_value(); }, 30000)) << context();

    // Another program destroys the window at the X server; the program runs on in the tray.
    const auto destroyed = mainWindow()->id;
    juce::ChildProcess close;
    ASSERT_TRUE (close.start (juce::StringArray { "env", "DISPLAY=" + desktop->getDisplay(), "xdotool", "windowclose",
                                                  juce::String ((juce::int64) destroyed) }));
    close.waitForProcessToFinish (10000);
    ASSERT_TRUE (waitUntil ([&] { return ! mainWindowViewable(); }, 10000)) << context();
    EXPECT_EQ (program->waitForExit (500), -1) << "the program ended:\n" << context();

    // A second start hands over and ends; the first shows a window again, a new one.
    SpawnedProcess second ({ programFile.getFullPathName().toStdString() },
                           { { "DISPLAY", desktop->getDisplay().toStdString() }, { "HOME", home.getFullPathName().toStdString() },
                             { "XDG_RUNTIME_DIR", runtime.getFullPathName().toStdString() }, { "XDG_CONFIG_HOME", "" },
                             { "XDG_DATA_HOME", "" } },
                           home.getChildFile ("zweiter.txt"));
    ASSERT_TRUE (second.started());
    EXPECT_EQ (second.waitForExit (30000), 0) << home.getChildFile ("zweiter.txt").loadFileAsString();
    EXPECT_TRUE (waitUntil ([&] { return mainWindowViewable(); }, 30000)) << context();
    if (const auto shown = mainWindow())
    {
        EXPECT_NE (shown->id, destroyed);
        EXPECT_GE (shown->bounds.getWidth(), 1020) << context();
    }

    program->signal (SIGTERM);
    EXPECT_EQ (program->waitForExit (30000), 0) << context();
    EXPECT_TRUE (log().trimEnd().endsWith ("Beenden")) << log();
}

TEST_F (DesktopTest, TheWindowAndItsTitleBarFitCommonScreens)
{
    struct Screen
    {
        int width, height;
    };
    for (const auto screen : { Screen { 1366, 768 }, Screen { 800, 600 } })
    {
        SCOPED_TRACE (juce::String (screen.width) + "x" + juce::String (screen.height));
        freshRun();

        startDesktop (screen.width, screen.height);
        startProgram();
        ASSERT_TRUE (waitUntil ([&] { return mainWindowViewable(); }, 30000)) << context();
        juce::Thread::sleep (500); // the window manager's own placement
        const auto window = *mainWindow();
        const juce::Rectangle<int> screenArea (0, 0, screen.width, screen.height);

        // The client area inside the screen with room above it for the title bar.
        EXPECT_TRUE (screenArea.contains (window.bounds)) << window.bounds.toString();
        EXPECT_GE (window.bounds.getY(), 15) << "the title bar above the client area is on the screen";
        EXPECT_GE (window.bounds.getX(), 0);

        program->signal (SIGTERM);
        EXPECT_EQ (program->waitForExit (10000), 0) << context();
    }
}

TEST_F (DesktopTest, LogoutAndHangUpEndOrderlyWithEverythingSaved)
{
    for (const bool killServer : { true, false })
    {
        SCOPED_TRACE (killServer ? "the X server is killed" : "SIGHUP");
        freshRun();

        startDesktop (1366, 768);
        startProgram();
        ASSERT_TRUE (waitUntil ([&] { return mainWindowViewable(); }, 30000)) << context();
        EXPECT_TRUE (setting ("windowState").isEmpty()) << "written only when the window goes";

        if (killServer)
            desktop->killServer();
        else
            program->signal (SIGHUP);

        EXPECT_EQ (program->waitForExit (15000), 0) << context();
        EXPECT_TRUE (log().trimEnd().endsWith ("Beenden")) << context();
        EXPECT_TRUE (setting ("windowState").isNotEmpty()) << "the window's place was stored on the way out";
        EXPECT_TRUE (setting ("state").contains ("\"params\""));
    }
}

/** A sound server that accepts every connection and never answers: a listening socket nobody reads. */
class SilentSoundServer
{
public:
    explicit SilentSoundServer (const juce::File& socketFile) : path (socketFile)
    {
        fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", path.getFullPathName().toRawUTF8());
        listening = fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
                    && ::listen (fd, 128) == 0;
    }

    ~SilentSoundServer()
    {
        if (fd >= 0)
            ::close (fd);
        path.deleteFile();
    }

    bool isListening() const noexcept { return listening; }
    juce::String address() const { return "unix:" + path.getFullPathName(); }

private:
    juce::File path;
    int fd = -1;
    bool listening = false;
};

// A sound server that accepts but never answers holds up nothing but its own devices: the window comes as soon as
// it comes without any server, SIGTERM ends the program within two seconds with everything saved, and the
// terminal shows no sound-library lines.
TEST_F (DesktopTest, ASoundServerThatNeverAnswersHoldsUpNeitherTheWindowNorTheEnd)
{
    double windowWithoutServerMs = 0.0, endWithoutServerMs = 0.0;

    for (const bool silentServer : { false, true })
    {
        SCOPED_TRACE (silentServer ? "a server that never answers" : "no sound server");
        freshRun();
        SilentSoundServer server (runtime.getChildFile ("silent-server"));
        ASSERT_TRUE (server.isListening());

        startDesktop (1366, 768);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        startProgram ({}, { { "PULSE_SERVER", silentServer ? server.address().toStdString()
                                                           : "unix:" + runtime.getChildFile ("none").getFullPathName().toStdString() } });
        ASSERT_TRUE (waitUntil ([&] { return mainWindowViewable(); }, 30000)) << context();
        const auto windowMs = juce::Time::getMillisecondCounterHiRes() - started;
        std::cout << "[ desktop  ] window after " << windowMs << " ms" << std::endl;

        if (! silentServer)
        {
            windowWithoutServerMs = windowMs;
        }
        else
        {
            // On a build with sanitizers the window itself takes seconds; the server may add at most the second in
            // which it is first asked.
            EXPECT_LT (windowMs, std::max (2000.0, windowWithoutServerMs + 1500.0));
        }

        // The watchdog goes on asking for the devices meanwhile.
        juce::Thread::sleep (1500);
        const auto asked = juce::Time::getMillisecondCounterHiRes();
        program->signal (SIGTERM);
        EXPECT_EQ (program->waitForExit (10000), 0) << context();
        const auto endMs = juce::Time::getMillisecondCounterHiRes() - asked;
        std::cout << "[ desktop  ] ended " << endMs << " ms after SIGTERM" << std::endl;
        if (! silentServer)
            endWithoutServerMs = endMs;
        else // the program with sanitizers takes longer to save and end; the server may add nothing that counts
            EXPECT_LT (endMs, std::max (2000.0, endWithoutServerMs + 700.0)) << context();
        EXPECT_TRUE (log().trimEnd().endsWith ("Beenden")) << context();
        EXPECT_TRUE (setting ("state").contains ("\"params\""));
        EXPECT_FALSE (output.loadFileAsString().contains ("ALSA lib")) << output.loadFileAsString();
    }
}

TEST_F (DesktopTest, OnlyATrueFirstStartSwitchesAutostartOn)
{
    for (const bool damagedSettings : { false, true })
    {
        SCOPED_TRACE (damagedSettings ? "damaged settings file" : "no settings file");
        freshRun();

        if (damagedSettings)
        {
            const auto file = home.getChildFile (".config/Vellora Pro/Vellora Pro.settings");
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"state\" val"));
        }

        startDesktop (1366, 768);
        startProgram ({ "--minimized" });
        // Decided at start-up and stored with the next write of the settings (within a second).
        ASSERT_TRUE (waitUntil ([&] { return setting ("autostartDefaultApplied") == "1"; }, 30000)) << context();

        const auto entry = home.getChildFile (".config/autostart/vellora-pro.desktop");
        EXPECT_EQ (entry.existsAsFile(), ! damagedSettings);
        if (! damagedSettings)
            EXPECT_TRUE (entry.loadFileAsString().contains (programFile.getFileName()));

        program->signal (SIGTERM);
        EXPECT_EQ (program->waitForExit (10000), 0) << context();
    }
}

} // namespace vlp::test
