/*
 * Runs a settings program as a child process and maps its one-word answer to a preference; a
 * failed start, a timeout or a non-zero exit code gives none before the output is read.
 */
#include "DesktopColourScheme.h"

namespace vlp
{

ColourSchemePreference parseColourScheme (const juce::String& answer)
{
    // Trimming comes first, since a line break at the end would hide the closing quote from
    // unquoted: "'prefer-dark'\n" becomes prefer-dark.
    const auto value = answer.trim().unquoted();
    if (value == "prefer-dark")
        return ColourSchemePreference::dark;
    if (value == "prefer-light")
        return ColourSchemePreference::light;
    return ColourSchemePreference::none;
}

ColourSchemePreference readDesktopColourScheme (int timeoutMs, const juce::String& program)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { program, "get", "org.gnome.desktop.interface", "color-scheme" },
                         juce::ChildProcess::wantStdOut))
        return ColourSchemePreference::none;

    if (! process.waitForProcessToFinish (timeoutMs))
    {
        process.kill();
        return ColourSchemePreference::none;
    }

    if (process.getExitCode() != 0)
        return ColourSchemePreference::none;

    return parseColourScheme (process.readAllProcessOutput());
}

} // namespace vlp
