/*
 * Checks how the argument array becomes the options of a start, with a table that pairs arguments
 * with the resulting fields and one more test for a folder name outside ASCII.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace vlp
{

TEST (CommandLine, ReadsTheOptionsFromTheArgumentArrayHoweverTheShellQuotedTheFolder)
{
    // An empty folder means a normal start: the loop derives the expected isScreenshotMode() from
    // it.
    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        const char* folder;
        bool dark, english, minimized, updated, updateFailed;
    };

    // A folder the shell split is put back together with a blank, up to the next option:
    // "--screenshots=/tmp/shots", "a", "--theme=dark" gives "/tmp/shots a" and the dark theme.
    // Quotes around it are taken off, a leading one even without its partner. An option straight
    // after an empty "--screenshots=" is read as that option and not as the folder.
    const Case cases[] = {
        { "nothing: a normal start", {}, "", false, false, false, false, false },
        { "folder with a blank, quoted by the shell, then the language",
          { "--screenshots=/tmp/shots a", "--lang=en" }, "/tmp/shots a", false, true, false, false, false },
        { "folder with a blank the shell split in two",
          { "--screenshots=/tmp/shots", "a", "--theme=dark" }, "/tmp/shots a", true, false, false, false, false },
        { "folder in double quotes that reached the program", { "--screenshots=\"/tmp/q d\"" }, "/tmp/q d",
          false, false, false, false, false },
        { "folder in single quotes", { "--screenshots='/tmp/x'" }, "/tmp/x", false, false, false, false, false },
        { "only a leading quote", { "--screenshots=\"/tmp/y" }, "/tmp/y", false, false, false, false, false },
        { "nothing after the option: a normal start", { "--screenshots=" }, "", false, false, false, false, false },
        { "only another option after it", { "--screenshots=", "--lang=en" }, "", false, true, false, false, false },
        { "options before the folder", { "--theme=dark", "--screenshots=out" }, "out", true, false, false, false, false },
        { "minimised from the autostart entry", { "--minimized" }, "", false, false, true, false, false },
        { "both update boxes", { "--updated", "--update-failed" }, "", false, false, false, true, true },
        { "a failed update is not a successful one", { "--update-failed" }, "", false, false, false, false, true },
        { "options are case-sensitive", { "--Minimized", "--LANG=en" }, "", false, false, false, false, false },
        { "unknown options are ignored", { "--verbose", "-x" }, "", false, false, false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto options = CommandLine::fromArguments (c.arguments);
        EXPECT_EQ (options.screenshotFolder, juce::String::fromUTF8 (c.folder));
        EXPECT_EQ (options.isScreenshotMode(), juce::String (c.folder).isNotEmpty());
        EXPECT_EQ (options.darkTheme, c.dark);
        EXPECT_EQ (options.english, c.english);
        EXPECT_EQ (options.minimized, c.minimized);
        EXPECT_EQ (options.updated, c.updated);
        EXPECT_EQ (options.updateFailed, c.updateFailed);
    }
}

TEST (CommandLine, KeepsUnicodeFolderNames)
{
    // JUCE expects plain ASCII in a bare char pointer, and the ü takes two bytes in UTF-8, so both
    // the argument and the expected folder are built with fromUTF8().
    const auto options = CommandLine::fromArguments ({ juce::String::fromUTF8 ("--screenshots=/tmp/Bilder für Tests") });
    EXPECT_EQ (options.screenshotFolder, juce::String::fromUTF8 ("/tmp/Bilder für Tests"));
}

} // namespace vlp
