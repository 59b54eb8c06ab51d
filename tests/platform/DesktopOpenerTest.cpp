/*
 * Checks what reaches the desktop when folders, files, web pages or the sound settings are opened.
 * Where the exact arguments matter, a real XdgOpener starts shell scripts that write down what
 * they were given; where only the decision to open matters, a fake opener collects the requests.
 * Started programs run on their own, so the tests wait for the script's output file before they
 * read it. The fixture gives each test a temporary folder as its working directory and restores
 * the old one afterwards.
 */
#include "platform/XdgOpener.h"

#include <cstdlib>
#include "support/FakeDesktopOpener.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace vlp
{

namespace
{
    /** A stand-in for xdg-open: a script that writes how many arguments it got and each of them (one per line)
        into a file, so a test sees exactly what the desktop would have been handed. */
    struct RecordingOpener
    {
        // The script creates the record with the argument count and then appends one line per
        // argument. The record's path stands in single quotes inside the script, so the given
        // folder's path must not contain a single quote.
        explicit RecordingOpener (const juce::File& folder)
            : script (folder.getChildFile ("opener.sh")), record (folder.getChildFile ("arguments.txt"))
        {
            script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" > '" + record.getFullPathName()
                                    + "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.getFullPathName()
                                    + "'; done\n",
                                    false, false, "\n");
            script.setExecutePermission (true);
        }

        /** The lines the script wrote, once it has run (waits up to two seconds). */
        juce::StringArray arguments() const
        {
            // The file exists as soon as the script opens it for the count, before the arguments
            // are appended; hence the further pause below.
            for (int i = 0; i < 200 && ! record.existsAsFile(); ++i)
                juce::Thread::sleep (10);
            juce::Thread::sleep (20); // the last line
            juce::StringArray lines;
            lines.addLines (record.loadFileAsString());
            // Drops the empty piece after the final line feed. An empty argument would be dropped
            // too, but the count in the first line would still include it.
            lines.removeEmptyStrings (false);
            return lines;
        }

        juce::File script, record;
    };

    class DesktopOpenerTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            root = test::makeTempFolder ("vlp-opener");
            ASSERT_TRUE (root.isDirectory());
            // The working directory belongs to the whole process, so it is kept here for TearDown
            // to restore.
            previousDirectory = juce::File::getCurrentWorkingDirectory();
            root.setAsCurrentWorkingDirectory(); // where a shell would run "touch pwned"
        }

        void TearDown() override
        {
            // Leave the folder before deleting it, or later tests would start in a directory that
            // no longer exists.
            previousDirectory.setAsCurrentWorkingDirectory();
            root.deleteRecursively();
        }

        juce::File root, previousDirectory;
    };
} // namespace

TEST_F (DesktopOpenerTest, AHostileFolderNameReachesTheOpenerAsOneArgumentAndRunsNothing)
{
    struct Case
    {
        const char* what;
        const char* folderName;
    };
    const Case cases[] = {
        { "command substitution in double quotes", "a \"$(touch pwned)\" b" },
        { "backquotes", "c `touch pwned` d" },
        { "a single quote that ends a quoting", "e ' ; touch pwned ; ' f" },
        { "a semicolon and a pipe", "g; touch pwned | h" },
        { "a name that starts like an option", "--help" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The full path is absolute, so even the folder "--help" is passed as text that starts
        // with "/" and not with a dash.
        const auto folder = root.getChildFile ("Aufnahmen").getChildFile (c.folderName);
        ASSERT_TRUE (folder.createDirectory());

        // Each case gets a folder numbered by its index in the array. With a shared one, the
        // arguments.txt of the case before would end the wait at once and be read as this case's
        // result.
        const auto bin = root.getChildFile ("bin").getChildFile (juce::String ((int) (&c - cases)));
        ASSERT_TRUE (bin.createDirectory());
        RecordingOpener opener (bin);
        XdgOpener xdg (opener.script.getFullPathName());

        ASSERT_TRUE (xdg.openFolder (folder));
        const auto arguments = opener.arguments();
        // Two lines are the count and the one path. Had the first name been split at its blanks,
        // the script would have seen four arguments and written five lines.
        ASSERT_EQ (arguments.size(), 2) << arguments.joinIntoString ("|");
        EXPECT_EQ (arguments[0], "1");
        EXPECT_EQ (arguments[1], folder.getFullPathName());

        // Gives a command that was started by mistake time to leave its file. It would appear in
        // the working directory or, if run from there, beside the hostile folder.
        juce::Thread::sleep (50);
        EXPECT_FALSE (root.getChildFile ("pwned").exists());
        EXPECT_FALSE (folder.getParentDirectory().getChildFile ("pwned").exists());
    }
}

TEST_F (DesktopOpenerTest, OnlySecureOrLoopbackWebAddressesAreOpened)
{
    struct Case
    {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        { "https://vellora.example/konto", true },
        { "HTTPS://vellora.example/sprache/en?next=%2Fkonto", true },
        { "http://127.0.0.1:8765/app-anmeldung", true },
        { "http://localhost/feedback", true },
        { "http://[::1]:9000/x", true },
        { "http://vellora.example/konto", false },       // plain text over the network
        { "http://127.0.0.1.evil.example/", false },     // only looks like loopback
        { "http://localhost@evil.example/", false },     // user part, real host elsewhere
        { "http://evil.example@127.0.0.1/", true },      // the host is the loopback one
        { "https://", false },                           // no host
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "https://a.example/$(touch${IFS}pwned)`id`", true }, // harmless: it travels as one argument
        { "https://a.example/ x", false },               // a blank splits nothing, but is no address
        { "https://a.example/\nx", false },
        { "", false },
        { "-https://a.example", false },
    };

    // While this object lives, getCurrent() leads to it, so the allowed addresses are recorded
    // instead of opened.
    test::FakeDesktopOpener fake;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        EXPECT_EQ (DesktopOpener::isAllowedWebAddress (c.address), c.allowed);
        fake.opened.clear();
        EXPECT_EQ (DesktopOpener::getCurrent().openWebPage (c.address), c.allowed);
        // A refused address must not only return false but never reach the opener.
        EXPECT_EQ (fake.opened.size(), c.allowed ? 1 : 0);
    }
}

TEST_F (DesktopOpenerTest, FoldersAndFilesMustExistAndAMissingOpenerIsReportedAsFalse)
{
    test::FakeDesktopOpener fake;
    auto& opener = DesktopOpener::getCurrent();
    const auto file = root.getChildFile ("take.wav");
    ASSERT_TRUE (file.replaceWithText ("x"));

    EXPECT_TRUE (opener.openFolder (root));
    EXPECT_FALSE (opener.openFolder (root.getChildFile ("missing")));
    EXPECT_FALSE (opener.openFolder (file)); // a file is no folder
    EXPECT_TRUE (opener.openFile (file));
    EXPECT_FALSE (opener.openFile (root));   // a folder is no file
    // Five requests were made, but only the two accepted ones were recorded, in the order of the
    // calls.
    EXPECT_EQ (fake.opened.joinIntoString ("|"), root.getFullPathName() + "|" + file.getFullPathName());

    // The folder exists, so this false can only come from the opener itself.
    fake.failing = true;
    EXPECT_FALSE (opener.openFolder (root));

    XdgOpener missing (root.getChildFile ("no-such-opener").getFullPathName());
    EXPECT_FALSE (missing.openFolder (root));
}

TEST_F (DesktopOpenerTest, SoundSettingsStartTheFirstInstalledOfTheDesktopsSoundProgramsElseNothing)
{
    // Programs found on PATH only: a folder of stand-ins in place of the system's.
    const auto bin = root.getChildFile ("bin");
    ASSERT_TRUE (bin.createDirectory());
    const juce::String previousPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    ::setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);

    struct Case
    {
        juce::StringArray installed;
        juce::String expected; // the program started and its arguments, "|"-joined; empty when nothing started
    };
    // Pairs of installed programs pin down the order: both pavucontrol variants go before
    // gnome-control-center, kcmshell6 before kcmshell5, and xfce4-mixer yields to
    // gnome-control-center and kcmshell5.
    const Case cases[] = {
        { { "pavucontrol", "gnome-control-center" }, "pavucontrol|--tab=4" },
        { { "pavucontrol-qt", "gnome-control-center", "kcmshell5" }, "pavucontrol-qt" },
        { { "gnome-control-center", "xfce4-mixer" }, "gnome-control-center|sound" },
        { { "kcmshell6", "kcmshell5" }, "kcmshell6|kcm_pulseaudio" },
        { { "kcmshell5", "xfce4-mixer" }, "kcmshell5|kcm_pulseaudio" },
        { { "xfce4-mixer" }, "xfce4-mixer" },
        { {}, "" },
    };

    XdgOpener xdg;
    const auto record = root.getChildFile ("started.txt");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.installed.joinIntoString (" "));
        // Without a fresh folder, a program from an earlier case would still be found on PATH;
        // without deleting the record, its old content would end the wait below.
        bin.deleteRecursively();
        ASSERT_TRUE (bin.createDirectory());
        record.deleteFile();

        // Each stand-in writes its own name and its arguments, one per line.
        for (const auto& program : c.installed)
        {
            const auto script = bin.getChildFile (program);
            ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"${0##*/}\" \"$@\" > '"
                                                     + record.getFullPathName() + "'\n",
                                                 false, false, "\n"));
            ASSERT_TRUE (script.setExecutePermission (true));
        }

        EXPECT_EQ (xdg.openSoundSettings(), c.expected.isNotEmpty());
        // With no program expected there is nothing to wait for; the short pause below still gives
        // a wrongly started one a chance to show up.
        for (int i = 0; i < 200 && c.expected.isNotEmpty() && ! record.existsAsFile(); ++i)
            juce::Thread::sleep (10);
        juce::Thread::sleep (20);
        juce::StringArray started;
        started.addLines (record.loadFileAsString());
        started.removeEmptyStrings (false);
        EXPECT_EQ (started.joinIntoString ("|"), c.expected);
    }

    ::setenv ("PATH", previousPath.toRawUTF8(), 1);
}

} // namespace vlp
