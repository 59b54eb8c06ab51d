/*
 * Checks that settings and other files are replaced whole or left as they were when a write fails
 * or the process dies. The fixture tests change an AppState in memory, call timerCallback and then
 * waitForSettingsWrite or save at once, and only then read the disk, since an earlier look could
 * catch an unfinished write. The SafeFile tests call the replace functions directly, where an
 * empty string means success. The crash test starts this same executable again as a child that
 * saves in a loop, kills it repeatedly, and reads what is left; a marker file tells it when a kill
 * may come.
 */
#include "AppStateFixture.h"

#include "state/JsonText.h"
#include "state/SafeFile.h"
#include "support/ScopedFileSizeLimit.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program. The crash test copies it to build
// the child's environment.
extern char** environ;

namespace vlp::test
{
namespace
{
// Lists the folder itself without subfolders. Hidden files are included because ignoreHiddenFiles
// is not passed, so a leftover temporary file with a leading dot shows up. The order is not
// sorted, so compare the result only with a single expected name.
juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName());
    return names;
}

// Options for looking at a settings file from outside. The negative delay turns off timed saving,
// so the reader does not write to the file it inspects.
juce::PropertiesFile::Options readerOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    return options;
}
} // namespace

//==============================================================================
// Writes that fail

TEST_F (AppStateFixture, AFullDiskIsReportedAndTheSavedFileStaysIntact)
{
    createState();
    state->updateParams ([] (ChainParams& p) { p.output.gainDb = 3.0f; });
    state->timerCallback();
    state->waitForSettingsWrite();
    ASSERT_EQ (state->getSettingsWriteError(), "");
    const auto before = settingsFile().loadFileAsString();
    ASSERT_TRUE (before.contains ("Natural Studio"));

    state->updateParams ([] (ChainParams& p) { p.output.gainDb = 5.0f; });
    // Adds 8000 characters, so the new file cannot fit in the old size plus the 100 bytes allowed
    // below, and the write has to fail partway.
    state->getSettings().setValue ("windowState", juce::String::repeatedString ("0 ", 4000));
    {
        ScopedFileSizeLimit limit ((rlim_t)before.getNumBytesAsUTF8() + 100);
        state->timerCallback();
        state->waitForSettingsWrite();
        EXPECT_TRUE (state->getSettingsWriteError().startsWith ("Die Einstellungen konnten nicht gespeichert werden."))
            << state->getSettingsWriteError();
        EXPECT_TRUE (log.contains (state->getSettingsWriteError()));
        EXPECT_EQ (state->saveSettingsNow(), state->getSettingsWriteError()); // the caller sees it too
    }

    EXPECT_EQ (settingsFile().loadFileAsString(), before);
    // Exactly one name also proves that the failed attempts left no temporary file behind.
    EXPECT_EQ (filesIn (settingsFile().getParentDirectory()), juce::StringArray ("Vellora Pro.settings"));

    // With room again the next tick writes what waited in memory.
    state->timerCallback();
    state->waitForSettingsWrite();
    EXPECT_EQ (state->getSettingsWriteError(), "");
    juce::var saved;
    ASSERT_TRUE (JsonText::parse (readSettingOnDisk ("state"), saved));
    // The gain was not set again after the failure, so 5.0 on disk shows that the failed write did
    // not discard the pending change. The old file held 3.0.
    EXPECT_EQ ((double)saved["params"]["output.gainDb"], 5.0);
}

TEST_F (AppStateFixture, AReadOnlyFolderIsReportedAndQuittingDamagesNothing)
{
    if (::geteuid() == 0)
        return; // permissions do not bind root; the full-disk test covers the failing write there

    createState();
    state->timerCallback();
    state->waitForSettingsWrite();
    const auto folder = settingsFile().getParentDirectory();
    const auto before = settingsFile().loadFileAsString();
    // Without write permission on the folder no file can be created, renamed or deleted in it, but
    // the existing settings file itself stays writable. Code that fell back to writing in place
    // would therefore succeed, and the comparison with the old content below would catch it.
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0555), 0);

    state->updateParams ([] (ChainParams& p) { p.output.gainDb = 7.0f; });
    state->timerCallback();
    state->waitForSettingsWrite();
    // Must not be an ASSERT: returning here would skip the second chmod and leave a folder whose
    // content cannot be deleted.
    EXPECT_NE (state->getSettingsWriteError(), "");
    state.reset(); // the destructor's save fails too, and the framework must not write on its own

    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    EXPECT_EQ (settingsFile().loadFileAsString(), before);
    // Both the tick and the destructor's save fail, so logging at each attempt would give a count
    // of 2.
    int failures = 0;
    for (auto& line : log.lines)
        failures += line.startsWith ("Die Einstellungen konnten nicht gespeichert werden.") ? 1 : 0;
    EXPECT_EQ (failures, 1); // logged once, not at every tick
}

TEST (SafeFile, ReplacesTheWholeContentOrNothing)
{
    FakeSystemFolders folders;
    // Neither "neu" nor "unter" exists yet, so the first replace also has to create both levels.
    const auto target = folders.root.getChildFile ("neu/unter/datei.json");

    EXPECT_EQ (SafeFile::replaceWithText (target, juce::String::fromUTF8 ("erste Fassung äöü")), "");
    EXPECT_EQ (target.loadFileAsString(), juce::String::fromUTF8 ("erste Fassung äöü"));
    EXPECT_EQ (SafeFile::replaceWithText (target, "zweite"), ""); // shorter: nothing of the first remains
    EXPECT_EQ (target.loadFileAsString(), "zweite");

    // A folder with content cannot be replaced by a file, which forces a failure at the last step.
    // It must return a message and leave the folder and the file inside it alone.
    const auto folderAsTarget = folders.root.getChildFile ("neu");
    EXPECT_NE (SafeFile::replaceWithText (folderAsTarget, "x"), "");
    EXPECT_TRUE (folderAsTarget.isDirectory());
    EXPECT_EQ (filesIn (target.getParentDirectory()), juce::StringArray ("datei.json"));
}

TEST_F (AppStateFixture, ASettingsFileThatIsALinkStaysALinkAndItsTargetIsWritten)
{
    // A dotfile manager keeps the real file elsewhere, reached through a relative link and a second link.
    const auto real = folders.root.getChildFile ("dotfiles/vellora/Vellora Pro.settings");
    ASSERT_TRUE (real.getParentDirectory().createDirectory());
    ASSERT_TRUE (real.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"theme\" val=\"dark\"/>\n</PROPERTIES>\n"));
    const auto middle = folders.root.getChildFile ("dotfiles/link.settings");
    // A relative link is resolved from the folder that holds the link, here "dotfiles", not from
    // the settings folder where the chain starts. Resolving it from the wrong place would miss the
    // real file.
    ASSERT_EQ (::symlink ("vellora/Vellora Pro.settings", middle.getFullPathName().toRawUTF8()), 0);
    // A live state could save to the settings path when destroyed, and symlink fails if something
    // already exists there. So it goes before the link is made.
    state.reset();
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
    ASSERT_EQ (::symlink (middle.getFullPathName().toRawUTF8(), settingsFile().getFullPathName().toRawUTF8()), 0);

    createState();
    EXPECT_EQ (state->getTheme(), "dark");
    state->getSettings().setValue ("uiMode", 2);
    EXPECT_EQ (state->saveSettingsNow(), "");
    state.reset();

    // Renaming a new file onto the settings path would replace the link by a plain file. Both
    // links must survive the explicit save and the destructor's, while the real file gains the new
    // key and keeps the old one.
    EXPECT_TRUE (settingsFile().isSymbolicLink());
    EXPECT_TRUE (middle.isSymbolicLink());
    EXPECT_TRUE (real.loadFileAsString().contains ("uiMode"));
    EXPECT_TRUE (real.loadFileAsString().contains ("dark"));
    EXPECT_EQ (filesIn (settingsFile().getParentDirectory()).size(), 1) << "no hidden file left beside the link";
}

TEST_F (AppStateFixture, TemporaryFilesOfAKilledWriteAreRemovedAtTheNextStart)
{
    state.reset();
    const auto folder = settingsFile().getParentDirectory();
    ASSERT_TRUE (folder.createDirectory());
    writeSettings ({{"theme", "dark"}});

    // Only a name with the leading dot, this file's own stem, "_temp" with hex digits and the same
    // extension may go. The number of digits may vary and a suffix such as " (2)" is allowed. Each
    // row marked false breaks one part of that pattern and must survive, including the set-aside
    // damaged copy.
    const struct
    {
        const char* name;
        bool removed;
    } files[] = {
        {".Vellora Pro_temp1a2b3c4d.settings", true},
        {".Vellora Pro_tempffffffff (2).settings", true},
        {".Vellora Pro_temp5.settings", true},
        {"Vellora Pro_temp1a2b3c4d.settings", false}, // not hidden: not one of ours
        {".Andere_temp1a2b3c4d.settings", false},
        {".Vellora Pro_temp1a2b3c4d.json", false},
        {"Vellora Pro.settings.beschaedigt-2024-01-01_00-00-00", false},
    };
    for (const auto& f : files)
        ASSERT_TRUE (folder.getChildFile (f.name).replaceWithText ("<PROPERTIES>"));

    createState();
    for (const auto& f : files)
        EXPECT_EQ (folder.getChildFile (f.name).exists(), ! f.removed) << f.name;
    EXPECT_EQ (state->getTheme(), "dark");
}

TEST (SafeFile, CreatesAMissingFolderOnlyWhenAsked)
{
    FakeSystemFolders folders;
    const auto target = folders.root.getChildFile ("fehlt/datei.txt");

    EXPECT_NE (SafeFile::replaceWithText (target, "x", SafeFile::MissingFolder::fail), "");
    EXPECT_FALSE (target.getParentDirectory().exists());

    // This callback would succeed, so the error below can only come from the missing folder.
    const auto stream = [] (juce::OutputStream& out) { return out.writeString ("y"); };
    EXPECT_NE (SafeFile::replaceWithStream (target, stream, SafeFile::MissingFolder::fail), "");
    EXPECT_FALSE (target.getParentDirectory().exists());

    EXPECT_EQ (SafeFile::replaceWithText (target, "z"), ""); // the default still makes the folder
    EXPECT_EQ (target.loadFileAsString(), "z");
}

TEST (SafeFile, StreamedContentReplacesTheFileOnlyWhenEveryWriteSucceeded)
{
    FakeSystemFolders folders;
    const auto target = folders.root.getChildFile ("take.bin");
    ASSERT_TRUE (target.replaceWithText ("alt"));

    // Seeks back like an audio writer that fills its header in last.
    const auto writeBig = [] (juce::OutputStream& out)
    {
        std::vector<char> block (100000, 'a');
        bool ok = out.writeInt (0);
        // The write stands before "&& ok", so later blocks are still attempted after a failure,
        // yet one failure keeps the result false to the end.
        for (int i = 0; i < 5; ++i)
            ok = out.write (block.data(), block.size()) && ok;
        ok = out.writeByte ('e') && ok;
        return out.setPosition (0) && out.writeInt (0x41424344) && ok;
    };

    {
        // The content is 4 + 5 * 100000 + 1 = 500005 bytes, so the second block, ending at byte
        // 200004, already crosses this limit.
        ScopedFileSizeLimit fullDisk (200000);
        EXPECT_NE (SafeFile::replaceWithStream (target, writeBig), "");
    }
    EXPECT_EQ (target.loadFileAsString(), "alt");
    EXPECT_EQ (filesIn (folders.root), juce::StringArray ("take.bin"));

    // A callback that reports failure without any write error must also leave the old file in
    // place.
    EXPECT_NE (SafeFile::replaceWithStream (target, [] (juce::OutputStream&) { return false; }), "");
    EXPECT_EQ (target.loadFileAsString(), "alt");

    EXPECT_EQ (SafeFile::replaceWithStream (target, writeBig), "");
    juce::MemoryBlock content;
    ASSERT_TRUE (target.loadFileAsData (content));
    // The header written last must overwrite the first four bytes and not lengthen the file. The
    // last 'a' is then at index 500003 and the 'e' at 500004.
    ASSERT_EQ (content.getSize(), 4u + 500000u + 1u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (content.getData()), 0x41424344u);
    EXPECT_EQ (content[4 + 499999], 'a');
    EXPECT_EQ (content[4 + 500000], 'e');
}

//==============================================================================
// Killed at any moment

/** The child of the crash test: edits and saves in a loop until it is killed. It runs only when the crash test
    starts it (with --gtest_also_run_disabled_tests and the folder in VLP_CRASH_CONFIG). */
TEST (AppStateCrashChild, DISABLED_EditsAndSavesUntilKilled)
{
    const char* configFolder = std::getenv ("VLP_CRASH_CONFIG");
    ASSERT_NE (configFolder, nullptr);

    struct ChildFolders : SystemFolders
    {
        juce::File root;
        juce::File getRoamingAppDataFolder() const override { return root; }
        juce::File getLocalAppDataFolder() const override { return root; }
        juce::File getDocumentsFolder() const override { return root; }
    } folders;
    folders.root = juce::File (juce::String::fromUTF8 (configFolder));
    SystemFolders::setCurrent (&folders);

    juce::ScopedJuceInitialiser_GUI juceInit;
    std::vector<TestDevice*> live;
    auto script = std::make_shared<DeviceScript>();
    AudioEngine engine (
        [&]
        {
            std::vector<std::unique_ptr<juce::AudioIODeviceType>> made;
            made.push_back (std::make_unique<TestDeviceType> ("Test", script, live));
            return made;
        });
    engine.stopTimer();

    AppState state (engine);
    // With both timers stopped, only the loop below drives saving, so every tick is followed by
    // its wait.
    state.stopTimer();
    // Continues from the run the previous child saved: "Lauf 12" gives 12. A name without "Lauf "
    // gives 0, so the very first child starts at run 1.
    int run = state.getPresetName().fromFirstOccurrenceOf ("Lauf ", false, false).getIntValue();
    const int firstRun = run + 1;

    // Big profiles, so that a kill often lands inside a write.
    state.getSettings().setValue ("inputDevice", "Mikro");
    CalibrationReport report;
    report.valid = true;
    report.noiseProfile.assign (1025, 1.0e-7f);
    state.applyCalibration (report);

    const auto ready = folders.root.getChildFile ("ready");
    for (;;)
    {
        ++run;
        auto params = state.getParams();
        // Ties the gain to the preset name, so the parent can tell whether both come from the same
        // run: run 47 must have gain 7.
        params.output.gainDb = (float)(run % 20);
        state.applyPresetParams (params, "Lauf " + juce::String (run));
        state.saveMicProfile ("Mikro " + juce::String (run % 4));
        state.timerCallback();
        state.waitForSettingsWrite();

        // Two whole runs are on disk before the parent may kill: progress never depends on how busy the
        // machine is, and the kill still lands at a random moment of a later run.
        if (run > firstRun && ! ready.exists())
            ready.create();
    }
}

TEST (AppStateCrashSafety, AProcessKilledAtAnyMomentLeavesALoadableRecentState)
{
    FakeSystemFolders folders;
    const auto config = folders.roaming;
    ASSERT_TRUE (config.createDirectory());
    const auto settings = config.getChildFile ("Vellora Pro").getChildFile ("Vellora Pro.settings");
    const auto ready = config.getChildFile ("ready");
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    // The child's environment: ours plus the folder, with temporary files inside the test's folder.
    std::vector<std::string> envStrings;
    // Inherited entries for these two names are dropped, because a lookup could find them before
    // the ones added below.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "TMPDIR=", 7) != 0 && std::strncmp (*e, "VLP_CRASH_CONFIG=", 17) != 0)
            envStrings.emplace_back (*e);
    envStrings.push_back ("VLP_CRASH_CONFIG=" + config.getFullPathName().toStdString());
    envStrings.push_back ("TMPDIR=" + folders.root.getFullPathName().toStdString());
    // The pointers are taken only after the last string was added, since growing the vector moves
    // the strings and would leave them dangling. The list must end with a null pointer.
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    // The filter must match the child test's full name. After a rename no test would run, and the
    // child would end on its own.
    std::string arg0 = self.toStdString(), arg1 = "--gtest_also_run_disabled_tests",
                arg2 = "--gtest_filter=AppStateCrashChild.DISABLED_EditsAndSavesUntilKilled";
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};

    juce::Random random (20240611);
    int lastRun = 0;
    constexpr int kKills = 60;

    for (int kill = 0; kill < kKills; ++kill)
    {
        SCOPED_TRACE ("kill " + std::to_string (kill));
        // A marker left by the previous child would end the wait below before the new child has
        // saved anything.
        ready.deleteFile();

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ (posix_spawn (&pid, arg0.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy (&actions);

        // Wait until the child's loop runs, then kill it at a random moment of it.
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        int status = 0;
        bool exited = false;
        while (! ready.exists() && juce::Time::getMillisecondCounter() < deadline)
        {
            // A child that ended early is reaped here, so its pid must not be signalled or waited
            // for again; the flag skips both.
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                exited = true;
                break;
            }
            juce::Thread::sleep (1);
        }
        if (! exited)
        {
            juce::Thread::sleep (random.nextInt (40));
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
        }
        ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "the child ended on its own";

        juce::PropertiesFile file (settings, readerOptions());
        // A missing file also counts as valid here, so the checks on the state and the preset name
        // below are needed as well.
        ASSERT_TRUE (file.isValidFile());
        juce::var state;
        ASSERT_TRUE (JsonText::parse (file.getValue ("state"), state)) << file.getValue ("state");
        const auto preset = state["preset"].toString();
        ASSERT_TRUE (preset.startsWith ("Lauf ")) << preset;
        const int run = preset.fromFirstOccurrenceOf ("Lauf ", false, false).getIntValue();
        EXPECT_GE (run, lastRun); // never an older state than the last one seen
        EXPECT_EQ ((double)state["params"]["output.gainDb"], (double)(run % 20));
        EXPECT_EQ (state["params"].getDynamicObject()->getProperties().size(), (int)fields().size());

        juce::var profile;
        EXPECT_TRUE (JsonText::parse (file.getValue (makeDeviceProfileKey ("Mikro")), profile));
        EXPECT_EQ (AppState::parseNoiseProfile (profile["noiseProfile"].toString()).size(), 1025u);
        lastRun = run;
    }

    // Each child finishes two runs before it sets the marker, so 60 rounds should reach at least
    // run 120. The bound of 60 is deliberately loose.
    EXPECT_GT (lastRun, kKills); // the children did get on with their work between the kills
}

} // namespace vlp::test
