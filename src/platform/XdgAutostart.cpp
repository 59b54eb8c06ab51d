#include "XdgAutostart.h"

namespace vlp
{

XdgAutostart::XdgAutostart (juce::File programFile) : program (std::move (programFile)) {}

juce::File XdgAutostart::entryFile()
{
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto base = juce::File::isAbsolutePath (configHome)
                          ? juce::File (configHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile ("autostart").getChildFile ("vellora-pro.desktop");
}

juce::String XdgAutostart::makeExecValue (const juce::File& programFile)
{
    // First the quoting of one command-line argument ...
    juce::String argument ("\"");
    for (const auto c : programFile.getFullPathName())
    {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            argument << '\\' << c;
        else if (c == '%')
            argument << "%%";
        else
            argument << c;
    }
    argument << "\" --minimized";

    // ... then the escapes of a string value in the file, which a reader undoes before it splits the arguments.
    juce::String value;
    for (const auto c : argument)
    {
        switch (c)
        {
            case '\\': value << "\\\\"; break;
            case '\n': value << "\\n"; break;
            case '\t': value << "\\t"; break;
            case '\r': value << "\\r"; break;
            default: value << c; break;
        }
    }
    return value;
}

juce::String XdgAutostart::makeEntry (const juce::File& programFile)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vellora Pro\n"
           "Exec=" + makeExecValue (programFile) + "\n"
           "Terminal=false\n";
}

bool XdgAutostart::isEnabled()
{
    const auto entry = entryFile();
    return entry.existsAsFile() && ! isHidden (entry.loadFileAsString());
}

bool XdgAutostart::isHidden (const juce::String& entryText)
{
    // "Hidden=true" in the entry's own group is how desktops (and their settings dialogs) switch an entry off.
    bool inEntryGroup = false;
    for (const auto& rawLine : juce::StringArray::fromLines (entryText))
    {
        const auto line = rawLine.trim();
        if (line.startsWithChar ('['))
            inEntryGroup = line == "[Desktop Entry]";
        else if (inEntryGroup && line.upToFirstOccurrenceOf ("=", false, false).trim() == "Hidden")
            return line.fromFirstOccurrenceOf ("=", false, false).trim() == "true";
    }
    return false;
}

void XdgAutostart::setEnabled (bool on)
{
    const auto entry = entryFile();
    if (! on)
    {
        entry.deleteFile();
        return;
    }

    const auto text = makeEntry (program);
    if (entry.existsAsFile() && entry.loadFileAsString() == text)
        return; // already starts this program

    if (! entry.getParentDirectory().createDirectory())
        return;

    // Written beside the target and moved over it, so that a session starting meanwhile never reads half an entry.
    juce::TemporaryFile temporary (entry, juce::TemporaryFile::useHiddenFile);
    if (temporary.getFile().replaceWithText (text, false, false, "\n"))
        temporary.overwriteTargetFileWithTemporary();
}


} // namespace vlp
