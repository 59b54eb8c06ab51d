/*
 * Checks how program names are gathered from a process folder, and how lists of such names are
 * filtered and matched. One test starts renamed copies of `sleep` and polls the real process
 * folder until their names show up. Others write a small process folder of their own, pass its
 * path to the lister and compare the whole result. The RunningPrograms tests need no process and
 * feed fixed lists straight into the functions. SleepingCopy and FakeProcFolder undo their work in
 * their destructors, so they have to stay alive while the lister reads.
 */
#include "platform/ProcRunningPrograms.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include "support/TempFolder.h"

// posix_spawn takes the environment as an argument; passing this one gives the copy the test's own
// variables.
extern char** environ;

namespace vlp
{
namespace
{
    // The comparison is exact and case-sensitive, so finding a lower-case literal also proves that
    // the lister lowered the name.
    bool contains (const std::vector<std::string>& names, const std::string& name)
    {
        return std::find (names.begin(), names.end(), name) != names.end();
    }

    /** A copy of `sleep` under another name, started with a chosen first argument and ended by the destructor. */
    class SleepingCopy
    {
    public:
        // A constructor cannot use the ASSERT macros, so a failure just leaves pid at -1 and the
        // test asks started(). The file name decides the kernel's short name, while firstArgument
        // decides what the command line shows; the two are independent.
        SleepingCopy (const juce::File& folder, const juce::String& fileName, const std::string& firstArgument)
        {
            const auto copy = folder.getChildFile (fileName);
            if (! juce::File ("/bin/sleep").copyFileTo (copy) || ! copy.setExecutePermission (true))
                return;

            // argv needs writable characters that live until the spawn call returns, hence the
            // local strings. Should the destructor never run, the copy still ends by itself after
            // 60 seconds.
            std::string path = copy.getFullPathName().toStdString(), arg0 = firstArgument, seconds = "60";
            char* argv[] = { arg0.data(), seconds.data(), nullptr };
            // The call returns an error number instead of a process id, and pid is not reliable
            // after a failure. Setting it back to -1 keeps the destructor from signalling a
            // process that is not ours.
            if (::posix_spawn (&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
                pid = -1;
        }

        ~SleepingCopy()
        {
            // The guard matters: kill with -1 would signal every process the user may signal.
            // Waiting afterwards reaps the child, so no zombie stays in the process list for later
            // tests.
            if (pid > 0)
            {
                ::kill (pid, SIGTERM);
                ::waitpid (pid, nullptr, 0);
            }
        }

        bool started() const { return pid > 0; }

    private:
        pid_t pid = -1;
    };

    // Builds the bytes the kernel shows in a cmdline file: a zero byte follows each argument, the
    // last one too. { "obs" } becomes four bytes, o, b, s and zero.
    std::string commandLine (std::initializer_list<std::string> arguments)
    {
        std::string text;
        for (const auto& argument : arguments)
            text.append (argument).push_back ('\0');
        return text;
    }

    /** A process folder written by the test. */
    struct FakeProcFolder
    {
        FakeProcFolder() { root.createDirectory(); }
        ~FakeProcFolder() { root.deleteRecursively(); }

        // Creates the parent folder first, so a path such as 7/cmdline works without an addProcess
        // call for 7.
        void addFile (const juce::String& relativePath, const juce::MemoryBlock& bytes)
        {
            auto file = root.getChildFile (relativePath);
            file.getParentDirectory().createDirectory();
            file.replaceWithData (bytes.getData(), bytes.getSize());
        }

        // An empty string means that the file is not written at all; the process folder itself is
        // made either way. With both strings empty the result is a process folder without content.
        void addProcess (const juce::String& pid, const std::string& cmdline, const std::string& comm)
        {
            root.getChildFile (pid).createDirectory();
            if (! cmdline.empty())
                addFile (pid + "/cmdline", juce::MemoryBlock (cmdline.data(), cmdline.size()));
            if (! comm.empty())
                addFile (pid + "/comm", juce::MemoryBlock (comm.data(), comm.size()));
        }

        juce::File root = vlp::test::makeTempFolder ("vlp-proc");
    };
} // namespace

// Both processes run the same file, so they share a short name and differ only in their first
// argument. The lister has to cut that argument at the last slash or backslash and lower it:
// C:\Program Files\Vellora\Vellora Tool.EXE becomes vellora tool.exe.
TEST (ProcRunningPrograms, FindsAStartedProgramByItsLongMixedCaseNameAndItsShortName)
{
    const auto folder = vlp::test::makeTempFolder ("vlp-run");
    ASSERT_TRUE (folder.createDirectory());
    // At 35 characters the name is longer than the 15 the kernel keeps as short name, so the full
    // form can only come from the command line.
    const auto fileName = juce::String ("VelloraTestProgram-With-A-Long-Name");

    {
        // Started once with its real path and once the way Wine starts a Windows program.
        SleepingCopy native (folder, fileName, folder.getChildFile (fileName).getFullPathName().toStdString());
        SleepingCopy wine (folder, fileName, "C:\\Program Files\\Vellora\\Vellora Tool.EXE");
        ASSERT_TRUE (native.started() && wine.started());

        ProcRunningPrograms lister;
        std::vector<std::string> names;
        bool found = false;
        // At most 100 attempts with 20 ms between them, about two seconds of waiting. Both names
        // must appear in the same snapshot.
        for (int attempt = 0; attempt < 100 && ! found; ++attempt)
        {
            // The kernel shows the new program's command line once exec has finished.
            ASSERT_TRUE (lister.listRunningProcesses (names));
            found = contains (names, "velloratestprogram-with-a-long-name") && contains (names, "vellora tool.exe");
            if (! found)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        EXPECT_TRUE (found);
        EXPECT_TRUE (contains (names, "velloratestprog")) << "the kernel's short name, cut at 15 characters";
        EXPECT_TRUE (std::is_sorted (names.begin(), names.end()));
        // adjacent_find compares neighbours only, so it proves uniqueness just because the order
        // was checked first.
        EXPECT_EQ (std::adjacent_find (names.begin(), names.end()), names.end()) << "names are unique";
        for (const auto& name : names)
            EXPECT_EQ (juce::String (name).toLowerCase().toStdString(), name);
    }

    // Comes after the inner block, whose end has already stopped both copies running from this
    // folder.
    folder.deleteRecursively();
}

// Eight entries give five names. Entry 300 falls back to its short name, which loses the line end
// but keeps its slash, while 4000, self and 7 add nothing.
TEST (ProcRunningPrograms, ReadsNamesFromCommandLineAndShortNameAndSkipsWhatItCannotRead)
{
    FakeProcFolder proc;
    proc.addProcess ("1", commandLine ({ "/usr/lib/Discord/Discord", "--flag" }), "Discord\n");
    proc.addProcess ("20", commandLine ({ "C:\\Riot Games\\VALORANT\\VALORANT.exe" }), "VALORANT.exe\n");
    proc.addProcess ("300", "", "kworker/0:1\n");          // a kernel thread: no command line
    proc.addProcess ("4000", "", "");                        // ended during the scan: nothing to read
    proc.addProcess ("5", commandLine ({ "obs" }), "obs\n"); // the same name twice counts once
    // The literals are split because a hex escape swallows all hex digits after it: without the
    // gap, the b of "ber" would become part of \x9c.
    proc.addProcess ("6", commandLine ({ "/opt/\xc3\x9c" "ber/\xc3\x9c" "berTool" }), "\xc3\x9c" "berTool\n");
    // Only folders with a number for a name are processes, so this one must be passed over
    // although its files are readable.
    proc.addProcess ("self", commandLine ({ "/usr/bin/not-a-process" }), "not-a-process\n");
    // The 5000 bytes hold no zero byte and there is no comm file to fall back on, so the entry
    // must not add a name.
    proc.addFile ("7/cmdline", juce::MemoryBlock (std::string (5000, 'a').data(), 5000)); // no end in sight

    ProcRunningPrograms lister (proc.root.getFullPathName().toStdString());
    std::vector<std::string> names;
    ASSERT_TRUE (lister.listRunningProcesses (names));

    // Letters outside ASCII keep their case; byte order puts them last.
    const std::vector<std::string> expected { "discord", "kworker/0:1", "obs", "valorant.exe",
                                              "\xc3\x9c" "bertool" };
    // Comparing the whole list also catches surplus names and a wrong order. Strings compare as
    // unsigned bytes, so 0xC3 comes after the v of valorant.exe.
    EXPECT_EQ (names, expected);
}

// Unlike the full list, this one does not fall back to the short name, so entry 300 drops out
// along with the empty 4000.
TEST (ProcRunningPrograms, TheUsersOwnProgramsAreThoseWithACommandLine)
{
    FakeProcFolder proc; // every entry belongs to the user running the test
    proc.addProcess ("1", commandLine ({ "/usr/lib/Discord/Discord", "--flag" }), "Discord\n");
    proc.addProcess ("20", commandLine ({ "C:\\Riot Games\\VALORANT\\VALORANT.exe" }), "VALORANT.exe\n");
    proc.addProcess ("300", "", "kworker/0:1\n"); // a kernel thread: no command line
    proc.addProcess ("4000", "", "");

    ProcRunningPrograms lister (proc.root.getFullPathName().toStdString());
    std::vector<std::string> names;
    ASSERT_TRUE (lister.listOwnPrograms (names));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ (names, (std::vector<std::string> { "discord", "valorant.exe" }));

    // The real folder: the test's own process is there, the kernel's threads (root's) are not.
    ProcRunningPrograms real;
    ASSERT_TRUE (real.listOwnPrograms (names));
    EXPECT_FALSE (contains (names, "kthreadd"));
    // Lowered here because the lister returns lower-case names.
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName().toLowerCase();
    EXPECT_TRUE (contains (names, self.toStdString())) << self;
}

// The helper check ignores case and an .exe ending, so SvcHost and svchost.exe are the same
// helper. It compares whole names: bash is a helper, bashful is not.
TEST (RunningPrograms, OffersWindowsNamesAndOwnProgramsWithoutTheSessionsHelpers)
{
    struct Case
    {
        const char* name;
        bool helper;
    };
    const Case cases[] = {
        { "svchost.exe", true }, { "SvcHost", true }, { "RuntimeBroker.exe", true }, { "systemd", true },
        { "pipewire-pulse", true }, { "gsd-color", true }, { "bash", true }, { "xdg-desktop-portal", true },
        { "discord.exe", false }, { "firefox", false }, { "bashful", false }, { "obs", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (RunningPrograms::isSessionHelper (c.name), c.helper) << c.name;

    // The first list holds what runs, the second the user's own programs. zoom.exe gets in by its
    // Windows ending, obs and steam by being the user's own. kworker/0:1 is neither, svchost.exe
    // and gnome-shell are helpers, and the empty name is dropped. The result is sorted and names a
    // program in both lists once.
    const auto offered = RunningPrograms::programsToOffer ({ "svchost.exe", "zoom.exe", "kworker/0:1", "obs", "steam" },
                                                           { "steam", "gnome-shell", "obs", "" });
    EXPECT_EQ (offered, juce::StringArray ({ "obs", "steam", "zoom.exe" }));
}

// The list starts filled to prove that a failed read empties it, so a caller cannot take an old
// list for a new one.
TEST (ProcRunningPrograms, AFolderThatCannotBeReadIsAFailedSnapshot)
{
    ProcRunningPrograms lister ("/nonexistent/vellora-proc");
    std::vector<std::string> names { "left over" };
    EXPECT_FALSE (lister.listRunningProcesses (names));
    EXPECT_TRUE (names.empty());
    // Filled again, because the first call has emptied it.
    names = { "left over" };
    EXPECT_FALSE (lister.listOwnPrograms (names));
    EXPECT_TRUE (names.empty());
}

TEST (RunningPrograms, MatchesWindowsAndNativeNamesBothWays)
{
    const juce::StringArray running { "discord", "obs64.exe", "steam", "java" };
    struct Case
    {
        const char* rule;
        bool matches;
        const char* why;
    };
    const Case cases[] = {
        { "discord.exe", true, "a Windows rule finds the native program" },
        { "discord", true, "the native name itself" },
        { "obs64", true, "a native-style rule finds the program under Wine" },
        { "obs64.exe", true, "the Windows name itself" },
        { "javaw.exe", false, "another program" },
        { "steam.ex", false, "only a whole extension counts" },
        { "", false, "an empty rule never matches" },
        { ".exe", false, "an extension alone names nothing running" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (RunningPrograms::isRunning (running, c.rule), c.matches) << c.rule << ": " << c.why;
}

// The native form follows directly after its Windows name and the input order is kept. steam has
// no ending to drop and appears once, so three names become five.
TEST (RunningPrograms, OffersEachWindowsNameWithItsNativeForm)
{
    const auto offered = RunningPrograms::withNativeNames ({ "discord.exe", "tiktok live studio.exe", "steam" });
    EXPECT_EQ (offered, juce::StringArray ({ "discord.exe", "discord", "tiktok live studio.exe", "tiktok live studio",
                                             "steam" }));
}

} // namespace vlp
