#pragma once

#include <juce_core/juce_core.h>

namespace vlp
{

/**
    The options of one start. Read from the argument array rather than from one command-line text: the system
    hands the arguments over already split, so a folder with blanks arrives whole however the shell quoted it.
    The arguments are joined with single blanks into the line the options are searched in (every option is
    found as a case-sensitive substring anywhere in it).
*/
struct CommandLine
{
    juce::String line;                 // the arguments joined with blanks
    juce::String screenshotFolder;     // text after "--screenshots=" up to the next " --"; empty: normal start
    bool darkTheme = false;            // "--theme=dark" (screenshot mode only)
    bool english = false;              // "--lang=en" (screenshot mode only)
    bool minimized = false;            // "--minimized"
    bool updated = false;              // "--updated"
    bool updateFailed = false;         // "--update-failed"

    bool isScreenshotMode() const noexcept { return screenshotFolder.isNotEmpty(); }

    static CommandLine fromArguments (const juce::StringArray& arguments);
    static CommandLine fromLine (const juce::String& line);

    /** The folder text of "--screenshots=" in a line: up to the next blank followed by two hyphens or the end,
        one enclosing pair of quotes removed (a leading " or ', and the last character when it is a quote),
        blanks at both ends trimmed. Empty when the option is absent or has nothing after it. */
    static juce::String findScreenshotFolder (const juce::String& line);
};

} // namespace vlp
