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
    return entryFile().existsAsFile();
}

void XdgAutostart::setEnabled (bool on)
{
    const auto entry = entryFile();
    if (! on)
    {
        entry.deleteFile();
        return;
    }

    if (! entry.getParentDirectory().createDirectory())
        return;

    // Written beside the target and moved over it, so that a session starting meanwhile never reads half an entry.
    juce::TemporaryFile temporary (entry, juce::TemporaryFile::useHiddenFile);
    if (temporary.getFile().replaceWithText (makeEntry (program), false, false, "\n"))
        temporary.overwriteTargetFileWithTemporary();
}


} // namespace vlp
