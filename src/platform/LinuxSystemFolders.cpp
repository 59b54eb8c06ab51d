#include "platform/LinuxSystemFolders.h"

#include <cstdlib>

namespace vlp
{

juce::File LinuxSystemFolders::getHome()
{
    // "~" is the framework's home: $HOME, else the password database.
    return juce::File ("~");
}

juce::File LinuxSystemFolders::fromEnvironment (const char* variable, const juce::String& fallbackBelowHome)
{
    const juce::String value = juce::String::fromUTF8 (std::getenv (variable) != nullptr ? std::getenv (variable) : "");

    if (value.isNotEmpty() && juce::File::isAbsolutePath (value) && ! value.startsWithChar ('~'))
        return juce::File (value);

    return getHome().getChildFile (fallbackBelowHome);
}

juce::File LinuxSystemFolders::getRoamingAppDataFolder() const
{
    return fromEnvironment ("XDG_CONFIG_HOME", ".config");
}

juce::File LinuxSystemFolders::getLocalAppDataFolder() const
{
    return fromEnvironment ("XDG_DATA_HOME", ".local/share");
}

juce::File LinuxSystemFolders::getDocumentsFolder() const
{
    const auto home = getHome();
    const auto userDirs = getRoamingAppDataFolder().getChildFile ("user-dirs.dirs");

    // The file is a few hundred bytes; anything much larger is not a user-dirs file.
    if (userDirs.existsAsFile() && userDirs.getSize() < 65536)
        if (auto named = parseDocumentsDir (userDirs.loadFileAsString(), home); named != juce::File())
            return named;

    return home.getChildFile ("Documents");
}

juce::File LinuxSystemFolders::parseDocumentsDir (const juce::String& userDirsText, const juce::File& home)
{
    juce::File result;

    for (auto line : juce::StringArray::fromLines (userDirsText))
    {
        line = line.trim();
        if (! line.startsWith ("XDG_DOCUMENTS_DIR"))
            continue;

        auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();
        if (value.length() >= 2 && value.startsWithChar ('"') && value.endsWithChar ('"'))
            value = value.substring (1, value.length() - 1);

        // The shell quoting of the file: \" \\ \$ and \` stand for the character itself.
        value = value.replace ("\\\"", "\"").replace ("\\$", "$").replace ("\\`", "`").replace ("\\\\", "\\");

        juce::File candidate;
        if (value == "$HOME")
            candidate = home;
        else if (value.startsWith ("$HOME/"))
            candidate = juce::File (home.getFullPathName() + value.substring (5)); // no "~" or ".." expansion
        else if (juce::File::isAbsolutePath (value) && ! value.startsWithChar ('~'))
            candidate = juce::File (value);

        // The desktop sets a disabled folder to home itself; documents then go to the default.
        if (candidate != juce::File() && candidate != home)
            result = candidate; // the last assignment counts, as in the shell
        else
            result = juce::File();
    }

    return result;
}

} // namespace vlp
