/*
 * Turns the three virtual calls that list the sources, read the default id and set it into
 * operations on readable names. getDefaultSourceName goes from the id to a description,
 * makeDefaultByName from fragments of a description to an id. Both work on the object's own
 * answers, and getCurrent picks that object: the installed one, else a PulseAudio instance made on
 * first use.
 */
#include "DefaultMicrophone.h"

#include "PulseDefaultMicrophone.h"
#include "dsp/GermanText.h"

namespace vlp
{

juce::String DefaultMicrophone::noServerText()
{
    return utf8 ("Die Audiogeräte des Sound-Servers konnten nicht gelesen werden.");
}

juce::String DefaultMicrophone::cannotOpenSettingsText()
{
    return utf8 ("Die Audioeinstellungen des Sound-Servers konnten nicht geändert werden.");
}

juce::String DefaultMicrophone::notFoundText()
{
    return "Das virtuelle Mikrofon (CABLE Output) wurde nicht gefunden.";
}

juce::String DefaultMicrophone::refusedText()
{
    return utf8 ("Standardgerät konnte nicht gesetzt werden.");
}

namespace
{
    DefaultMicrophone* installedMicrophone = nullptr;

    // Works on UTF-8 bytes: "CABLE" becomes "cable", while the bytes of an umlaut lie outside A to
    // Z and stay as they are.
    std::string lowerAscii (const juce::String& text)
    {
        std::string bytes = text.toStdString();
        for (auto& c : bytes)
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');
        return bytes;
    }
} // namespace

DefaultMicrophone& DefaultMicrophone::getCurrent()
{
    static PulseDefaultMicrophone systemMicrophone;
    return installedMicrophone != nullptr ? *installedMicrophone : systemMicrophone;
}

void DefaultMicrophone::setCurrent (DefaultMicrophone* microphone)
{
    installedMicrophone = microphone;
}

bool DefaultMicrophone::containsAnyOf (const juce::String& text, const juce::StringArray& fragments)
{
    const auto lowerText = lowerAscii (text);
    // An empty fragment is skipped because find would report it in every text.
    for (const auto& fragment : fragments)
        if (fragment.isNotEmpty() && lowerText.find (lowerAscii (fragment)) != std::string::npos)
            return true;
    return false;
}

juce::String DefaultMicrophone::getDefaultSourceName()
{
    const auto id = getDefaultSourceId();
    if (id.isEmpty())
        return {};

    std::vector<SoundSource> sources;
    // The error text is dropped here, so a failed listing looks the same as having no default
    // source.
    if (listSources (sources).isNotEmpty())
        return {};

    for (const auto& source : sources)
        if (source.id == id)
            return source.description;
    return {};
}

juce::String DefaultMicrophone::makeDefaultByName (const juce::StringArray& fragments)
{
    std::vector<SoundSource> sources;
    if (auto error = listSources (sources); error.isNotEmpty())
        return error;

    for (const auto& source : sources)
        if (! source.isMonitor && source.id.isNotEmpty() && containsAnyOf (source.description, fragments))
            return setDefaultSource (source.id);

    return notFoundText();
}

} // namespace vlp
