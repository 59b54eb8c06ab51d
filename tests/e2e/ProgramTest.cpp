// The real program, started as a user would start it: a home folder and a runtime folder of each test's own, an
// X server from the test command (scripts/with-xvfb.sh) and, where one answers, the JACK server.

#include "PrivateDesktop.h"
#include "support/MessagePump.h"
#include "support/PipeRescue.h"
#include "ui/Theme.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/TempFolder.h"


namespace vlp::test
{
namespace
{
    const juce::File programFile { VLP_PROGRAM_PATH };

    /** A folder of the test's own, removed afterwards; mode 0700 like a user's runtime folder. */
    struct TemporaryFolder
    {
        explicit TemporaryFolder (const char* prefix)
            : folder (vlp::test::makeTempFolder (prefix))
        {
            folder.createDirectory();
            ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
        }
        ~TemporaryFolder() { folder.deleteRecursively(); }
        juce::File folder;
    };

    /** One run of the program with its own HOME and XDG_RUNTIME_DIR; its output goes to a file. */
    class Program
    {
    public:
        /** more: further variables of its environment (an empty value removes one). */
        Program (const juce::StringArray& arguments, const juce::File& home, const juce::File& runtime,
                 const juce::File& output, const std::map<std::string, std::string>& more = {})
        {
            std::vector<std::string> argv { programFile.getFullPathName().toStdString() };
            for (auto& argument : arguments)
                argv.push_back (argument.toStdString());
            std::map<std::string, std::string> variables { { "HOME", home.getFullPathName().toStdString() },
                                                           { "XDG_RUNTIME_DIR", runtime.getFullPathName().toStdString() },
                                                           { "XDG_CONFIG_HOME", "" },
                                                           { "XDG_DATA_HOME", "" } };
            for (const auto& [name, value] : more)
                variables[name] = value;
            process = std::make_unique<SpawnedProcess> (argv, variables, output);
        }

        bool started() const { return process->started(); }
        void signal (int number) const { process->signal (number); }

        /** The exit code, or -1 when it did not end in time (or ended by a signal). */
        int waitForExit (int timeoutMs)
        {
            const int code = process->waitForExit (timeoutMs);
            return code < 0 ? -1 : code;
        }

    private:
        std::unique_ptr<SpawnedProcess> process;
    };

    bool waitFor (const std::function<bool()>& condition, int timeoutMs) { return waitUntil (condition, timeoutMs); }

    juce::String runTool (const juce::StringArray& command)
    {
        juce::ChildProcess tool;
        if (! tool.start (command))
            return {};
        const auto text = tool.readAllProcessOutput();
        return tool.getExitCode() == 0 ? text : juce::String();
    }

    /** What xwininfo says about the window titled "Vellora Pro"; empty when there is none. */
    juce::String describeMainWindow()
    {
        for (const auto& line : juce::StringArray::fromLines (runTool ({ "xwininfo", "-root", "-tree" })))
            if (line.contains ("\"Vellora Pro\": ("))
                return runTool ({ "xwininfo", "-id", line.trim().upToFirstOccurrenceOf (" ", false, false) });
        return {};
    }

    bool mainWindowShows()
    {
        const auto info = describeMainWindow();
        return info.contains ("IsViewable") && info.contains ("Width: 1320") && info.contains ("Height: 860");
    }

    juce::File appFolder (const juce::File& home) { return home.getChildFile (".config").getChildFile ("Vellora Pro"); }
    juce::File logFile (const juce::File& home) { return appFolder (home).getChildFile ("vellora.log"); }

    juce::String setting (const juce::File& home, const juce::String& key)
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile file (appFolder (home).getChildFile ("Vellora Pro.settings"), options);
        return file.getValue (key);
    }

    void storeSetting (const juce::File& home, const juce::String& key, const juce::String& value)
    {
        appFolder (home).createDirectory();
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile file (appFolder (home).getChildFile ("Vellora Pro.settings"), options);
        file.setValue (key, value);
        ASSERT_TRUE (file.save());
    }

    class ProgramTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
                GTEST_SKIP() << "Kein X-Server: scripts/with-xvfb.sh startet einen.";
            ASSERT_TRUE (programFile.existsAsFile()) << programFile.getFullPathName();
        }

        juce::String output() const { return outputFile.loadFileAsString(); }

        TemporaryFolder home { "vlp-program-home" };
        TemporaryFolder runtime { "vlp-program-run" };
        juce::File outputFile = home.folder.getChildFile ("ausgabe.txt");
    };
} // namespace

TEST_F (ProgramTest, StartsMinimisedShowsItsWindowForASecondStartAndSavesEverythingOnSigterm)
{
    Program first ({ "--minimized" }, home.folder, runtime.folder, outputFile);
    ASSERT_TRUE (first.started());

    const auto socket = runtime.folder.getChildFile ("vellora-pro.socket");
    ASSERT_TRUE (waitFor ([&] { return logFile (home.folder).loadFileAsString().contains ("Start: ") && socket.exists(); },
                          60000))
        << output();

    // The first start switched autostart on, for this very program, minimised.
    const auto entryFile = home.folder.getChildFile (".config/autostart/vellora-pro.desktop");
    EXPECT_TRUE (waitFor ([&] { return entryFile.existsAsFile(); }, 30000));
    const auto entry = entryFile.loadFileAsString();
    EXPECT_TRUE (entry.contains ("--minimized")) << entry;
    EXPECT_TRUE (entry.contains (programFile.getFileName())) << entry;

    juce::Thread::sleep (500);
    EXPECT_FALSE (mainWindowShows()) << "minimised: no window";

    // A second start hands over and ends at once; its own options have no effect.
    Program second ({ "--minimized" }, home.folder, runtime.folder, outputFile);
    EXPECT_EQ (second.waitForExit (30000), 0) << output();
    EXPECT_TRUE (waitFor (mainWindowShows, 30000)) << describeMainWindow();

    first.signal (SIGTERM);
    EXPECT_EQ (first.waitForExit (30000), 0) << output();

    const auto log = logFile (home.folder).loadFileAsString();
    EXPECT_TRUE (log.contains ("Vellora Pro 1.1.1")) << log;
    EXPECT_TRUE (log.contains ("Start: ")) << log;
    EXPECT_TRUE (log.trimEnd().endsWith ("Beenden")) << log;
    EXPECT_TRUE (setting (home.folder, "state").contains ("\"params\""));
    EXPECT_TRUE (setting (home.folder, "windowState").isNotEmpty());
    EXPECT_EQ (setting (home.folder, "autostartDefaultApplied"), "1");
    EXPECT_FALSE (socket.exists()) << "the socket goes with the program";

    // A later start leaves the autostart as the user left it (here: switched off); SIGINT ends it like SIGTERM.
    home.folder.getChildFile (".config/autostart/vellora-pro.desktop").deleteFile();
    Program third ({ "--minimized" }, home.folder, runtime.folder, outputFile);
    ASSERT_TRUE (waitFor ([&] { return socket.exists(); }, 60000)) << output();
    third.signal (SIGINT);
    EXPECT_EQ (third.waitForExit (30000), 0) << output();
    EXPECT_FALSE (home.folder.getChildFile (".config/autostart/vellora-pro.desktop").exists());
}

TEST_F (ProgramTest, ScreenshotsInBothThemesAndLanguagesKeepTheUsersTheme)
{
    struct Run
    {
        bool dark, english;
        juce::File folder;
        std::unique_ptr<TemporaryFolder> ownHome;
        std::unique_ptr<Program> program;
    };

    std::vector<Run> runs;
    for (const bool dark : { false, true })
        for (const bool english : { false, true })
        {
            Run run { dark, english, {}, std::make_unique<TemporaryFolder> ("vlp-shots-home"), nullptr };
            run.folder = run.ownHome->folder.getChildFile (juce::String ("Bilder ") + (dark ? "dunkel" : "hell")
                                                           + (english ? " en" : " de"));
            storeSetting (run.ownHome->folder, "theme", dark ? "light" : "system");

            juce::StringArray arguments { "--screenshots=" + run.folder.getFullPathName() };
            if (english)
                arguments.add ("--lang=en");
            if (dark)
                arguments.add ("--theme=dark");
            run.program = std::make_unique<Program> (arguments, run.ownHome->folder, runtime.folder, outputFile);
            runs.push_back (std::move (run));
        }

    for (auto& run : runs)
        ASSERT_EQ (run.program->waitForExit (240000), 0) << output();

    const juce::StringArray ids { "dashboard", "geraete", "kalibrierung", "equalizer", "dynamik", "klang", "aufnahme",
                                  "presets", "virtuelles-mikrofon", "signalweg", "einstellungen", "konto",
                                  "kalibrierung-ergebnis" };
    std::map<std::pair<bool, bool>, juce::Image> sidebars;

    for (auto& run : runs)
    {
        SCOPED_TRACE (run.folder.getFileName());
        EXPECT_EQ (run.folder.findChildFiles (juce::File::findFiles, false, "*.png").size(), 13);

        ui::setTheme (run.dark, ui::Theme::transparent);
        const auto background = ui::Theme::background;

        for (const auto& id : ids)
        {
            SCOPED_TRACE (id);
            const auto image = juce::ImageFileFormat::loadFrom (run.folder.getChildFile (id + ".png"));
            ASSERT_TRUE (image.isValid());
            EXPECT_EQ (image.getWidth(), 2640);
            EXPECT_EQ (image.getHeight(), 1720);

            int differing = 0;
            const auto corner = image.getPixelAt (0, 0);
            for (int y = 0; y < image.getHeight() && differing == 0; y += 7)
                for (int x = 0; x < image.getWidth(); x += 7)
                    differing += image.getPixelAt (x, y) != corner ? 1 : 0;
            EXPECT_GT (differing, 0) << "a single-coloured picture";

            // The page's background below its cards, in the run's palette; where a page is built, a piece of its
            // own content: on the dashboard the dot of its first tile, the demo microphone, in the palette's good
            // colour; on the calibration its start button in the accent, on its result the card of the rows; the
            // high-pass, de-esser and status cards of the equaliser, dynamics and noise-and-tone pages, the test-take
            // card of the devices page, the programs card of the virtual microphone, the card of the program rules on
            // the presets page and the account page's updates card, which reach down to (1000, 800) of the window.
            const bool dashboard = id == "dashboard";
            const bool calibration = id == "kalibrierung";
            const bool calibrationResult = id == "kalibrierung-ergebnis";
            const bool cardThere = id == "equalizer" || id == "dynamik" || id == "klang" || id == "geraete"
                                   || id == "virtuelles-mikrofon" || id == "presets" || id == "konto";
            const bool settingsPage = id == "einstellungen"; // the card of the data section below its buttons
            const auto expected = dashboard ? ui::Theme::good
                                  : calibration ? ui::Theme::accent
                                  : (calibrationResult || cardThere || settingsPage) ? ui::Theme::card
                                                                                      : background;
            const auto pixel = dashboard ? image.getPixelAt (2 * 273, 2 * 433)
                               : calibration ? image.getPixelAt (2 * 300, 2 * 360)
                               : calibrationResult ? image.getPixelAt (2 * 300, 2 * 492)
                               : settingsPage ? image.getPixelAt (2 * 1000, 2 * 842)
                                              : image.getPixelAt (2 * 1000, 2 * 800);
            EXPECT_LE (std::abs ((int) pixel.getRed() - (int) expected.getRed()), 2) << pixel.toDisplayString (true);
            EXPECT_LE (std::abs ((int) pixel.getBlue() - (int) expected.getBlue()), 2) << pixel.toDisplayString (true);

            if (id == "dashboard")
                sidebars[{ run.dark, run.english }] = image.getClippedImage ({ 0, 2 * 60, 2 * 236, 2 * 560 }).createCopy();
        }

        // The user's own theme is what it was before the pictures.
        EXPECT_EQ (setting (run.ownHome->folder, "theme"), run.dark ? "light" : "system");
        EXPECT_EQ (setting (run.ownHome->folder, "language"), "");
    }
    ui::initTheme();

    // German and English sidebars differ, in each theme.
    for (const bool dark : { false, true })
    {
        const auto& german = sidebars[{ dark, false }];
        const auto& english = sidebars[{ dark, true }];
        ASSERT_TRUE (german.isValid() && english.isValid());
        int differing = 0;
        for (int y = 0; y < german.getHeight(); ++y)
            for (int x = 0; x < german.getWidth(); ++x)
                differing += german.getPixelAt (x, y) != english.getPixelAt (x, y) ? 1 : 0;
        EXPECT_GT (differing, 1000) << (dark ? "dark" : "light");
    }
}

TEST_F (ProgramTest, AScreenshotFolderThatCannotBeMadeEndsWithALogLineAndAFailure)
{
    const auto blocker = home.folder.getChildFile ("eine Datei");
    ASSERT_TRUE (blocker.replaceWithText ("x"));

    Program program ({ "--screenshots=" + blocker.getChildFile ("Bilder").getFullPathName() }, home.folder,
                     runtime.folder, outputFile);
    EXPECT_EQ (program.waitForExit (120000), 1) << output();

    const auto log = logFile (home.folder).loadFileAsString();
    EXPECT_TRUE (log.contains ("Screenshot-Ordner konnte nicht angelegt werden: ")) << log;
    EXPECT_TRUE (log.contains ("Beenden")) << log;
}

//==============================================================================
// The settings across unclean ends and damaged files

namespace
{
    /** The lines of xwininfo's tree that are windows titled "Vellora Pro". */
    juce::StringArray programWindows()
    {
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines (runTool ({ "xwininfo", "-root", "-tree" })))
            if (line.contains ("\"Vellora Pro\": ("))
                lines.add (line.trim());
        return lines;
    }

    juce::String mainWindowId()
    {
        for (const auto& line : programWindows())
            if (line.contains ("1320x860"))
                return line.upToFirstOccurrenceOf (" ", false, false);
        return {};
    }

    /** A message box of the program is showing: a viewable window of its title that is not the main window. */
    bool messageBoxShows()
    {
        for (const auto& line : programWindows())
            if (! line.contains ("1320x860")
                && runTool ({ "xwininfo", "-id", line.upToFirstOccurrenceOf (" ", false, false) }).contains ("IsViewable"))
                return true;
        return false;
    }

    /** A click of the left button at a point of the main window, as the user's mouse does it. */
    bool clickInMainWindow (int x, int y)
    {
        const auto id = mainWindowId();
        juce::ChildProcess tool;
        if (id.isEmpty()
            || ! tool.start ({ "xdotool", "mousemove", "--window", id, juce::String (x), juce::String (y), "click", "1" }))
            return false;
        tool.waitForProcessToFinish (10000);
        return tool.getExitCode() == 0;
    }

    juce::var stateOf (const juce::File& home) { return juce::JSON::parse (setting (home, "state")); }

    juce::Array<juce::File> damagedCopies (const juce::File& home)
    {
        return appFolder (home).findChildFiles (juce::File::findFiles, false, "Vellora Pro.settings.beschaedigt-*");
    }

    /** Starts the program and waits for its window; the milliseconds it took, or -1. */
    int startAndTime (std::unique_ptr<Program>& program, const juce::File& home, const juce::File& runtime,
                      const juce::File& output)
    {
        const auto start = juce::Time::getMillisecondCounter();
        program = std::make_unique<Program> (juce::StringArray(), home, runtime, output);
        if (! program->started() || ! waitFor (mainWindowShows, 60000))
            return -1;
        return (int) (juce::Time::getMillisecondCounter() - start);
    }
} // namespace

TEST_F (ProgramTest, AStartRefusedForItsLockSaysWhyInTheLogAndInABox)
{
    const auto lock = runtime.folder.getChildFile ("vellora-pro.lock");
    const auto elsewhere = home.folder.getChildFile ("woanders");
    const struct
    {
        const char* what;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        { "a folder", [&] { lock.createDirectory(); }, "lässt sich nicht öffnen (ist ein Ordner)" },
        { "a link", [&] { elsewhere.replaceWithText (""); ::symlink (elsewhere.getFullPathName().toRawUTF8(), lock.getFullPathName().toRawUTF8()); },
          "lässt sich nicht öffnen (ist eine symbolische Verknüpfung)" },
        { "a pipe", [&] { ::mkfifo (lock.getFullPathName().toRawUTF8(), 0600); },
          "ist keine gewöhnliche Datei, sondern eine Pipe (FIFO)" },
        { "a file of another user", [&] { lock.replaceWithText (""); [[maybe_unused]] auto r = ::chown (lock.getFullPathName().toRawUTF8(), 65534, 65534); },
          "gehört einem anderen Benutzer" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (juce::String (c.what) == "a file of another user" && ::getuid() != 0)
            continue; // only root can give a file away
        std::filesystem::remove_all (lock.getFullPathName().toStdString());
        c.make();
        logFile (home.folder).deleteFile();

        // Started from a desktop menu there is no terminal: the log says why (and no window can, without a display).
        Program program ({}, home.folder, runtime.folder, outputFile, { { "DISPLAY", "" } });
        EXPECT_EQ (program.waitForExit (60000), 1) << output();
        const auto log = logFile (home.folder).loadFileAsString();
        EXPECT_TRUE (log.contains (juce::String::fromUTF8 ("Vellora Pro kann nicht gestartet werden: die Sperrdatei ")
                                   + lock.getFullPathName() + " " + juce::String::fromUTF8 (c.reason) + "."))
            << log;
        EXPECT_FALSE (log.contains ("Start: ")) << "the program itself never ran";
    }

    // With a display the reason is shown in a box, which stays until the user closes it.
    std::filesystem::remove_all (lock.getFullPathName().toStdString());
    lock.createDirectory();
    Program program ({}, home.folder, runtime.folder, outputFile);
    EXPECT_TRUE (waitFor ([] { return ! programWindows().isEmpty(); }, 60000)) << output();
    EXPECT_EQ (program.waitForExit (500), -1) << "the box waits for the user";
    program.signal (SIGTERM);
    program.waitForExit (30000);
    lock.deleteRecursively();
}

TEST_F (ProgramTest, ASecondStartOnTheSameHomeFromAnotherSessionHandsOverOrIsRefusedAndAKilledOneBlocksNothing)
{
    // The first program runs in the desktop session; the second start comes from outside it (another runtime folder,
    // as a start over ssh or from a service), on the same home with the same settings and recordings.
    TemporaryFolder otherRuntime { "vlp-program-run2" };
    const auto startCount = [&]
    {
        int count = 0;
        for (const auto& line : juce::StringArray::fromLines (logFile (home.folder).loadFileAsString()))
            count += line.contains ("Start: ") ? 1 : 0;
        return count;
    };

    auto first = std::make_unique<Program> (juce::StringArray { "--minimized" }, home.folder, runtime.folder, outputFile);
    const auto homeSocket = appFolder (home.folder).getChildFile ("vellora-pro.socket");
    ASSERT_TRUE (waitFor ([&] { return startCount() == 1 && runtime.folder.getChildFile ("vellora-pro.socket").exists(); },
                          60000))
        << output();

    // The second start reaches the first through the home's socket, hands over and ends: one program, its window shown.
    Program second ({ "--minimized" }, home.folder, otherRuntime.folder, outputFile);
    EXPECT_EQ (second.waitForExit (30000), 0) << output();
    EXPECT_TRUE (waitFor (mainWindowShows, 30000)) << describeMainWindow();
    EXPECT_EQ (startCount(), 1) << "the second start never ran beside the first";
    EXPECT_FALSE (otherRuntime.folder.getChildFile ("vellora-pro.socket").exists()) << "it let go of its own session";

    // A program killed without warning leaves no lock that counts: the next start from the other session runs.
    first->signal (SIGKILL);
    first->waitForExit (30000);
    first.reset();
    Program third ({ "--minimized" }, home.folder, otherRuntime.folder, outputFile);
    ASSERT_TRUE (waitFor ([&] { return startCount() == 2 && otherRuntime.folder.getChildFile ("vellora-pro.socket").exists(); },
                          60000))
        << output();
    third.signal (SIGTERM);
    EXPECT_EQ (third.waitForExit (30000), 0) << output();
    EXPECT_FALSE (homeSocket.exists()) << "the home's socket goes with the program";

    // A program on this home that cannot be reached from here (another computer sharing the home holds the lock):
    // the start is refused and says why.
    const auto lock = appFolder (home.folder).getChildFile ("vellora-pro.lock");
    const int held = ::open (lock.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE (held, 0);
    ASSERT_EQ (::flock (held, LOCK_EX | LOCK_NB), 0);
    Program refused ({}, home.folder, otherRuntime.folder, outputFile, { { "DISPLAY", "" } });
    EXPECT_EQ (refused.waitForExit (60000), 1) << output();
    ::close (held);
    const auto log = logFile (home.folder).loadFileAsString();
    EXPECT_TRUE (log.contains (juce::String::fromUTF8 ("Vellora Pro läuft bereits mit diesem Benutzerordner (")
                               + appFolder (home.folder).getFullPathName()
                               + juce::String::fromUTF8 (") in einer anderen Sitzung und ist von hier aus nicht erreichbar.")))
        << log;
    EXPECT_EQ (startCount(), 2) << "the refused start never ran";
}

TEST_F (ProgramTest, APipeAtTheLogsNameNeitherHoldsTheStartNorTheEnd)
{
    const auto log = logFile (home.folder);
    ASSERT_TRUE (log.getParentDirectory().createDirectory());
    ASSERT_EQ (::mkfifo (log.getFullPathName().toRawUTF8(), 0600), 0);
    const PipeRescue rescue (log);

    // The start goes on without its log and says so on stderr; the log's lines go there too.
    Program program ({ "--minimized" }, home.folder, runtime.folder, outputFile);
    const auto socket = runtime.folder.getChildFile ("vellora-pro.socket");
    ASSERT_TRUE (waitFor ([&] { return socket.exists() && output().contains ("Start: "); }, 60000)) << output();
    EXPECT_TRUE (output().contains (juce::String::fromUTF8 ("Protokoll übersprungen: ") + log.getFullPathName()
                                    + juce::String::fromUTF8 (" ist keine gewöhnliche Datei.")))
        << output();

    program.signal (SIGTERM);
    EXPECT_EQ (program.waitForExit (30000), 0) << output();
    EXPECT_TRUE (output().contains ("Beenden")) << output();
    EXPECT_FALSE (rescue.wasNeeded()) << "the program waited on the pipe";
}

TEST_F (ProgramTest, WhatTheUserClickedASecondBeforeAKillComesBackAtTheNextStart)
{
    // A microphone that is unplugged, with a profile from an earlier run: the start loads that profile too.
    const juce::String microphone = "Mikrofon (ausgesteckt)";
    storeSetting (home.folder, "inputDevice", microphone);
    storeSetting (home.folder, "profile_" + juce::String::toHexString (microphone.hashCode64()),
                  "{\"mic\": \"" + microphone + "\", \"preset\": \"Natural Studio\", \"modified\": false}");

    struct Case
    {
        const char* what;
        int x, y; // where the user clicks in the window
        std::function<bool (const juce::File&)> restored;
    };
    const Case cases[] = {
        { "the mute button", 1320 - 116 + 50, 28,
          [] (const juce::File& h) { return (double) stateOf (h)["params"]["input.mute"] == 1.0; } },
        { "the studio mode", 1320 - 400 + 225, 28, [] (const juce::File& h) { return setting (h, "uiMode") == "2"; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        {
            Program program ({}, home.folder, runtime.folder, outputFile);
            ASSERT_TRUE (waitFor (mainWindowShows, 60000)) << output();
            juce::Thread::sleep (1500); // the start's own settings are written
            ASSERT_TRUE (clickInMainWindow (c.x, c.y));
            juce::Thread::sleep (1500);
            program.signal (SIGKILL);
            EXPECT_EQ (program.waitForExit (30000), -1);
        }

        // The next start restores it; what it saves at its end is what it restored.
        Program again ({}, home.folder, runtime.folder, outputFile);
        ASSERT_TRUE (waitFor (mainWindowShows, 60000)) << output();
        again.signal (SIGTERM);
        EXPECT_EQ (again.waitForExit (30000), 0) << output();
        EXPECT_TRUE (c.restored (home.folder)) << setting (home.folder, "state");
    }
    EXPECT_EQ ((double) stateOf (home.folder)["params"]["input.mute"], 1.0) << "the mute outlived the second kill too";
}

TEST_F (ProgramTest, ADamagedSettingsFileCostsNoTimeIsKeptAndToldOnce)
{
    // The user's values, then a last long one where the file is cut.
    juce::String whole = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                         "  <VALUE name=\"theme\" val=\"dark\"/>\n  <VALUE name=\"trayHintShown\" val=\"1\"/>\n"
                         "  <VALUE name=\"uiMode\" val=\"1\"/>\n  <VALUE name=\"zzz\" val=\""
                         + juce::String::repeatedString ("z", 400) + "\"/>\n</PROPERTIES>\n";
    juce::String manyKeys;
    {
        juce::MemoryOutputStream text;
        text << "<PROPERTIES>\n  <VALUE name=\"theme\" val=\"dark\"/>\n";
        for (int i = 0; text.getDataSize() < 5 * 1024 * 1024; ++i)
            text << "  <VALUE name=\"schluessel_" << i << "\" val=\"xxxxxxxxxxxxxxxxxxxxxxxx\"/>\n";
        text << "</PROPERTIES>\n";
        manyKeys = text.toString();
    }
    juce::Random random (7);
    juce::MemoryBlock noise (4096);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    juce::String deep = "<PROPERTIES>";
    deep += juce::String::repeatedString ("<VALUE>", 50000);

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes; // empty: a sparse file of 50 MB
        bool damaged, keepsUserValues;
    };
    const auto block = [] (const juce::String& text) { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };
    const Case cases[] = {
        { "random bytes", noise, true, false },
        { "a JSON array", block ("[\"theme\", \"dark\"]"), true, false },
        { "cut short", block (whole.dropLastCharacters (200)), true, true },
        { "nested 50000 deep", block (deep), true, false },
        { "5 MB of 87000 keys (the program's own are kept)", block (manyKeys), true, false },
        { "50 MB", {}, true, false },
    };

    // A start without a settings file, for comparison.
    int baselineMs = 0;
    {
        TemporaryFolder fresh ("vlp-program-home");
        std::unique_ptr<Program> program;
        baselineMs = startAndTime (program, fresh.folder, runtime.folder, outputFile);
        ASSERT_GT (baselineMs, 0) << output();
        program->signal (SIGTERM);
        EXPECT_EQ (program->waitForExit (30000), 0);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder ownHome ("vlp-program-home");
        const auto file = appFolder (ownHome.folder).getChildFile ("Vellora Pro.settings");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        if (c.bytes.isEmpty())
        {
            ASSERT_TRUE (file.replaceWithText ("<PROPERTIES>"));
            ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 50 * 1024 * 1024), 0);
        }
        else
            ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto size = file.getSize();

        std::unique_ptr<Program> program;
        const int startMs = startAndTime (program, ownHome.folder, runtime.folder, outputFile);
        ASSERT_GT (startMs, 0) << output();
        // Within 2 s of a start without a settings file (twice that, for a machine busy with other work).
        EXPECT_LT (startMs, 2 * baselineMs + 2000) << "a start without a settings file took " << baselineMs << " ms";

        const auto copies = damagedCopies (ownHome.folder);
        if (c.damaged)
        {
            ASSERT_EQ (copies.size(), 1);
            EXPECT_EQ (copies[0].getSize(), size);
            EXPECT_TRUE (logFile (ownHome.folder).loadFileAsString().contains (copies[0].getFullPathName()));
            EXPECT_TRUE (waitFor (messageBoxShows, 10000)) << "the window says so";
        }
        else
            EXPECT_TRUE (copies.isEmpty());

        program->signal (SIGTERM);
        EXPECT_EQ (program->waitForExit (30000), 0) << output();
        if (c.keepsUserValues || c.bytes.getSize() > 1000000)
            EXPECT_EQ (setting (ownHome.folder, "theme"), "dark");
        if (c.keepsUserValues)
        {
            EXPECT_EQ (setting (ownHome.folder, "uiMode"), "1");
            EXPECT_EQ (setting (ownHome.folder, "trayHintShown"), "1");
        }

        // Told once: the next start finds a good file and says nothing.
        Program again ({}, ownHome.folder, runtime.folder, outputFile);
        ASSERT_TRUE (waitFor (mainWindowShows, 60000)) << output();
        juce::Thread::sleep (1500);
        EXPECT_FALSE (messageBoxShows());
        EXPECT_EQ (damagedCopies (ownHome.folder).size(), copies.size());
        again.signal (SIGTERM);
        EXPECT_EQ (again.waitForExit (30000), 0) << output();
    }
}

TEST_F (ProgramTest, ScreenshotsBesideARunningProgramLeaveItsSettingsFileAlone)
{
    storeSetting (home.folder, "uiMode", "1");
    Program running ({ "--minimized" }, home.folder, runtime.folder, outputFile);
    const auto socket = runtime.folder.getChildFile ("vellora-pro.socket");
    ASSERT_TRUE (waitFor ([&] { return socket.exists(); }, 60000)) << output();

    // Once the running program's own start is written, its file stays as it is while nothing changes.
    const auto file = appFolder (home.folder).getChildFile ("Vellora Pro.settings");
    juce::MemoryBlock before;
    for (int stable = 0; stable < 3;)
    {
        juce::Thread::sleep (1000);
        juce::MemoryBlock now;
        file.loadFileAsData (now);
        stable = now == before ? stable + 1 : 0;
        before = now;
    }
    const auto modified = file.getLastModificationTime();

    const auto pictures = home.folder.getChildFile ("Bilder");
    Program shots ({ "--screenshots=" + pictures.getFullPathName(), "--theme=dark" }, home.folder, runtime.folder,
                   outputFile);
    ASSERT_EQ (shots.waitForExit (240000), 0) << output();
    EXPECT_EQ (pictures.findChildFiles (juce::File::findFiles, false, "*.png").size(), 13);

    juce::MemoryBlock after;
    file.loadFileAsData (after);
    EXPECT_TRUE (after == before) << file.loadFileAsString();
    EXPECT_EQ (file.getLastModificationTime(), modified);
    EXPECT_EQ (setting (home.folder, "uiMode"), "1");

    running.signal (SIGTERM);
    EXPECT_EQ (running.waitForExit (30000), 0) << output();
}

} // namespace vlp::test
