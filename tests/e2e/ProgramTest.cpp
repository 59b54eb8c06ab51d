// The real program, started as a user would start it: a home folder and a runtime folder of each test's own, an
// X server from the test command (scripts/with-xvfb.sh) and, where one answers, the JACK server.

#include "PrivateDesktop.h"
#include "support/MessagePump.h"
#include "ui/Theme.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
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
        Program (const juce::StringArray& arguments, const juce::File& home, const juce::File& runtime,
                 const juce::File& output)
        {
            std::vector<std::string> argv { programFile.getFullPathName().toStdString() };
            for (auto& argument : arguments)
                argv.push_back (argument.toStdString());
            process = std::make_unique<SpawnedProcess> (argv,
                                                        std::map<std::string, std::string> {
                                                            { "HOME", home.getFullPathName().toStdString() },
                                                            { "XDG_RUNTIME_DIR", runtime.getFullPathName().toStdString() },
                                                            { "XDG_CONFIG_HOME", "" },
                                                            { "XDG_DATA_HOME", "" } },
                                                        output);
        }

        bool started() const { return process->started(); }
        void signal (int number) const { process->signal (number); }

        /** The exit code, or a negative number when it did not end in time (or ended by a signal). */
        int waitForExit (int timeoutMs) { return process->waitForExit (timeoutMs); }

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

            // The page's background below its cards, in the run's palette.
            const auto pixel = image.getPixelAt (2 * 1000, 2 * 800);
            EXPECT_LE (std::abs ((int) pixel.getRed() - (int) background.getRed()), 2) << pixel.toDisplayString (true);
            EXPECT_LE (std::abs ((int) pixel.getBlue() - (int) background.getBlue()), 2) << pixel.toDisplayString (true);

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

} // namespace vlp::test
