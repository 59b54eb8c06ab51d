// Writes of the program killed midway (exports, a preset save, a restore), then a start: the hidden temporary files
// the kills left are gone, the user's look-alikes and a temporary newer than the start are not.

#include "state/AppStateFixture.h"
#include "state/LeftoverSweep.h"
#include "support/FakeSystemFolders.h"
#include "support/Signals.h"
#include "ui/pages/RecordingPage.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vlp::test
{
namespace
{
    constexpr const char* kChildTest = "LeftoverKillTest.DISABLED_ChildWritesUntilKilled";


    /** The hidden files directly in a folder. */
    juce::StringArray hiddenFiles (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, ".*"))
            names.add (file.getFileName());
        names.sort (false);
        return names;
    }

    void age (const juce::File& file, int secondsFromNow)
    {
        timeval now {};
        ::gettimeofday (&now, nullptr);
        const timeval times[2] = { { now.tv_sec + secondsFromNow, 0 }, { now.tv_sec + secondsFromNow, 0 } };
        ASSERT_EQ (::utimes (file.getFullPathName().toRawUTF8(), times), 0);
    }

    struct Write
    {
        const char* kind;   // what the child writes: an export of that format, a preset save or a restore
        const char* folder; // where its temporary files lie, below the test's root
    };

    const Write writes[] = {
        { "wav", "Exporte" },
        { "flac", "Exporte" },
        { "mp3", "Exporte" },
        { "preset", "config/Vellora Pro/Presets" },
        { "restore", "config/Vellora Pro/Presets" },
    };
} // namespace

class LeftoverKillTest : public AppStateFixture
{
protected:
    /** Starts this test program as a child that runs one write again and again (or one long one) until killed. */
    pid_t startChild (const Write& write)
    {
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
        const auto filter = std::string ("--gtest_filter=") + kChildTest;
        // The child's own temporary folders (a killed child never cleans up) lie inside ours.
        const auto childTemp = folders.root.getChildFile ("kind");
        childTemp.createDirectory();
        const char* oldTemp = std::getenv ("TMPDIR");
        const std::string ownTemp = oldTemp != nullptr ? oldTemp : "";
        ::setenv ("TMPDIR", childTemp.getFullPathName().toRawUTF8(), 1);
        ::setenv ("VLP_LEFTOVER_CHILD_ROOT", folders.root.getFullPathName().toRawUTF8(), 1);
        ::setenv ("VLP_LEFTOVER_CHILD_WRITE", write.kind, 1);
        char* argv[] = { const_cast<char*> (self.c_str()), const_cast<char*> (filter.c_str()),
                         const_cast<char*> ("--gtest_also_run_disabled_tests"), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const auto result = posix_spawn (&pid, self.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy (&actions);
        ::unsetenv ("VLP_LEFTOVER_CHILD_ROOT");
        ::unsetenv ("VLP_LEFTOVER_CHILD_WRITE");
        if (oldTemp != nullptr)
            ::setenv ("TMPDIR", ownTemp.c_str(), 1);
        else
            ::unsetenv ("TMPDIR");
        return result == 0 ? pid : -1;
    }

    /** Runs the write in children and kills one with SIGKILL while a temporary file of its own is there (stopped
        first, so that the file is seen to be there at the kill). Returns the names of the files the kill left. A
        child's start removes what earlier kills left, as every start of the program does: only new names count. */
    juce::StringArray killMidWrite (const Write& write)
    {
        const auto folder = folders.root.getChildFile (write.folder);
        const auto newNames = [&folder] (const juce::StringArray& before)
        {
            auto names = hiddenFiles (folder);
            for (const auto& name : before)
                names.removeString (name);
            return names;
        };

        for (int attempt = 0; attempt < 20; ++attempt)
        {
            const auto before = hiddenFiles (folder);
            const pid_t child = startChild (write);
            if (child < 0)
                return {};

            bool killed = false;
            const auto start = juce::Time::getMillisecondCounter();
            while (! killed && juce::Time::getMillisecondCounter() - start < 60000)
            {
                if (newNames (before).isEmpty())
                {
                    std::this_thread::sleep_for (std::chrono::microseconds (100));
                    continue;
                }
                ::kill (child, SIGSTOP);
                if (! newNames (before).isEmpty())
                {
                    ::kill (child, SIGKILL);
                    killed = true;
                }
                else
                {
                    ::kill (child, SIGCONT);
                }
            }
            if (! killed)
                ::kill (child, SIGKILL);
            int status = 0;
            ::waitpid (child, &status, 0);
            if (const auto left = newNames (before); killed && WIFSIGNALED (status) && ! left.isEmpty())
                return left;
        }
        return {};
    }
};

/** Run only as the child of the test below. */
TEST_F (LeftoverKillTest, DISABLED_ChildWritesUntilKilled)
{
    const char* root = std::getenv ("VLP_LEFTOVER_CHILD_ROOT");
    const char* kind = std::getenv ("VLP_LEFTOVER_CHILD_WRITE");
    if (root == nullptr || kind == nullptr)
        GTEST_SKIP() << "runs only as the child of LeftoverKillTest";

    ChildSystemFolders parentFolders { juce::File (root) };
    createState();
    const juce::String what (kind);

    if (what == "preset")
    {
        // A large description keeps each write long enough to be caught.
        const auto description = juce::String::repeatedString ("Beschreibung ", 60000);
        for (;;)
            state->saveUserPreset ("Kill Preset", description);
    }

    if (what == "restore")
    {
        const auto backup = parentFolders.root.getChildFile ("Exporte").getChildFile ("Sicherung.json");
        for (;;)
            state->restoreBackup (backup);
    }

    // An export, as the recording page starts one: remembered first, then written from a take that reads slowly,
    // so that it is still being written when the kill comes.
    const auto target = parentFolders.root.getChildFile ("Exporte").getChildFile ("long_kill." + what);
    state->rememberExportFile (target);
    state->waitForSettingsWrite();
    const auto tone = sine (440.0, 0.3, 1.0);
    ui::RecordingPage::writeExport (
        [&tone] (std::int64_t start, int count, float* destination)
        {
            for (int i = 0; i < count; ++i)
                destination[i] = tone[(size_t) ((start + i) % (std::int64_t) tone.size())];
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
            return true;
        },
        std::int64_t (48000) * 3600, 48000.0, target);
    FAIL() << "the export ended before the kill";
}

TEST_F (LeftoverKillTest, AStartAfterKilledWritesLeavesNoHiddenFileButTheUsersAndANewerOne)
{
    const auto exports = folders.root.getChildFile ("Exporte");
    const auto presets = folders.roaming.getChildFile ("Vellora Pro").getChildFile ("Presets");
    ASSERT_TRUE (exports.createDirectory());
    ASSERT_TRUE (presets.createDirectory());

    // The backup the restore children read: enough presets that a restore writes for a while.
    {
        createState();
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ (state->saveUserPreset ("Gesichert " + juce::String (i), juce::String::repeatedString ("x", 200000)), juce::String());
        ASSERT_EQ (state->writeBackup (exports.getChildFile ("Sicherung.json")), juce::String());
        state.reset();
        for (const auto& file : presets.findChildFiles (juce::File::findFiles, false, "*.vlpreset"))
            file.deleteFile();
    }

    // The user's own files that only look alike, and a temporary of a write that began after the start.
    juce::StringArray users { ".long_kill_temp.wav", ".long_kill_temp4cbc22f0.wav.teil", ".long_kill.tmp-zz.mp3" };
    for (const auto& name : users)
        ASSERT_TRUE (exports.getChildFile (name).replaceWithText ("meins"));
    const auto newer = exports.getChildFile (".long_kill_temp77.wav");
    ASSERT_TRUE (newer.replaceWithText ("neu"));
    age (newer, 3600);
    users.add (newer.getFileName());
    users.sort (false);
    const juce::StringArray userPresets { ".Kill Preset_tempNOTHEX.vlpreset" };
    ASSERT_TRUE (presets.getChildFile (userPresets[0]).replaceWithText ("meins"));

    for (const auto& write : writes)
    {
        SCOPED_TRACE (write.kind);
        const auto folder = folders.root.getChildFile (write.folder);
        const auto left = killMidWrite (write);
        ASSERT_FALSE (left.isEmpty()) << "no kill left a temporary file";
        std::cout << write.kind << ": the kill left " << left.joinIntoString (", ") << "\n";
        for (const auto& name : left)
            EXPECT_TRUE (LeftoverSweep::isOwnTemporary (name, { folder, { ".wav", ".flac", ".mp3", ".vlpreset" }, {} })) << name;

        // The next start, as the program runs it, once the file system's clock has passed the kill: a start in the
        // same tick of that clock cannot tell the leftovers from files of its own, and keeps them.
        std::int64_t lastWrite = 0;
        for (const auto& name : left)
        {
            struct stat info {};
            ASSERT_EQ (::stat (folder.getChildFile (name).getFullPathName().toRawUTF8(), &info), 0);
            lastWrite = std::max<std::int64_t> (lastWrite, (std::int64_t) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec);
        }
        while (LeftoverSweep::nowNs() <= lastWrite)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        createState();
        state->waitForLeftoverSweep();
        EXPECT_EQ (hiddenFiles (exports).joinIntoString (", "), users.joinIntoString (", "));
        EXPECT_EQ (hiddenFiles (presets).joinIntoString (", "), userPresets.joinIntoString (", "));
        state.reset();
    }
    EXPECT_TRUE (exports.getChildFile ("Sicherung.json").existsAsFile());
}

} // namespace vlp::test
