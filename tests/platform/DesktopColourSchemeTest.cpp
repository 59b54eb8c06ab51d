/*
 * Runs the colour scheme reader against small shell scripts that play the settings program, and
 * checks that only a clear, successful answer counts. Output, exit code and running time are
 * varied one by one; a failure, a timeout or a missing program gives no preference.
 */
#include "platform/DesktopColourScheme.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace vlp
{
namespace
{
    /** A stand-in for gsettings: a script that checks it was asked for the colour scheme and runs `body`. */
    juce::String fakeSettings (const juce::File& folder, const juce::String& name, const juce::String& body)
    {
        const auto script = folder.getChildFile (name);
        // Wrong arguments end the script with code 3 and no output, so the dark and light cases
        // also check the query itself. The text is written without a byte order mark and with
        // plain line feeds, because "#!" must be the first two bytes and a carriage return would
        // become part of the interpreter's name.
        script.replaceWithText ("#!/bin/sh\n"
                                "[ \"$1 $2 $3\" = 'get org.gnome.desktop.interface color-scheme' ] || exit 3\n"
                                + body + "\n",
                                false, false, "\n");
        script.setExecutePermission (true);
        return script.getFullPathName();
    }
} // namespace

TEST (DesktopColourScheme, ReadsThePreferenceAndGivesNoneForEverythingElseWithinItsTime)
{
    const auto folder = test::makeTempFolder ("vlp-colour-scheme");
    ASSERT_TRUE (folder.isDirectory());

    const struct
    {
        const char* name;
        const char* body;
        ColourSchemePreference expected;
    } cases[] = {
        { "dark", "echo \"'prefer-dark'\"", ColourSchemePreference::dark },
        { "light", "echo \"'prefer-light'\"", ColourSchemePreference::light },
        { "no preference", "echo \"'default'\"", ColourSchemePreference::none },
        { "no such key (an older desktop)", "echo 'No such key' >&2; exit 1", ColourSchemePreference::none },
        { "dark, but failing", "echo \"'prefer-dark'\"; exit 1", ColourSchemePreference::none },
        { "never answers", "exec sleep 20", ColourSchemePreference::none },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto program = fakeSettings (folder, juce::String (c.name).replaceCharacters (" ,()", "____"), c.body);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        EXPECT_EQ (readDesktopColourScheme (300, program), c.expected);
        // The last script sleeps for 20 seconds against a limit of 300 ms; 2000 ms leaves room for
        // a slow machine.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0) << "the wait is bounded";
    }

    EXPECT_EQ (readDesktopColourScheme (300, folder.getChildFile ("missing").getFullPathName()),
               ColourSchemePreference::none);
    folder.deleteRecursively();
}

} // namespace vlp
