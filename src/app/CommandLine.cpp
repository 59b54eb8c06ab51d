/*
 * Finds the start options by searching one text, so an option also counts when it stands inside
 * another argument, such as a folder name.
 */
#include "CommandLine.h"

namespace vlp
{

CommandLine CommandLine::fromArguments (const juce::StringArray& arguments)
{
    return fromLine (arguments.joinIntoString (" "));
}

CommandLine CommandLine::fromLine (const juce::String& text)
{
    CommandLine options;
    options.line = text;
    options.screenshotFolder = findScreenshotFolder (text);
    options.darkTheme = text.contains ("--theme=dark");
    options.english = text.contains ("--lang=en");
    options.minimized = text.contains ("--minimized");
    options.updated = text.contains ("--updated");
    options.updateFailed = text.contains ("--update-failed");
    return options;
}

juce::String CommandLine::findScreenshotFolder (const juce::String& text)
{
    static const juce::String option ("--screenshots=");
    const int start = text.indexOf (option);
    if (start < 0)
        return {};

    auto folder = text.substring (start + option.length());
    // A folder may hold blanks and single hyphens: "--screenshots=/tmp/my shots --lang=en" gives
    // "/tmp/my shots".
    const int end = folder.indexOf (" --");
    if (end >= 0)
        folder = folder.substring (0, end);

    folder = folder.trim();
    // A closing quote is dropped only after a leading one, and the two need not match; a lone
    // quote leaves an empty text.
    if (folder.startsWithChar ('"') || folder.startsWithChar ('\''))
    {
        folder = folder.substring (1);
        if (folder.endsWithChar ('"') || folder.endsWithChar ('\''))
            folder = folder.dropLastCharacters (1);
    }
    return folder.trim();
}

} // namespace vlp
