#include "state/AppState.h"

#include "dsp/GermanText.h"
#include "platform/Autostart.h"
#include "platform/DefaultMicrophone.h"

namespace vlp
{

namespace
{
    // The recording side of the virtual cable, in the order of trial.
    const juce::StringArray& cableFragments()
    {
        static const juce::StringArray fragments { "CABLE Output", "VB-Audio Virtual Cable", "Vellora Pro Microphone" };
        return fragments;
    }

    // A default microphone with one of these in its name is already a cable and is not remembered.
    const juce::StringArray& cableMarkers()
    {
        static const juce::StringArray markers { "CABLE Output", "VB-Audio", "Vellora" };
        return markers;
    }

    /** The source to put back when the remembered one is gone: the same microphone under a new id (same
        description), else the first microphone that is not a cable; empty when there is none. */
    juce::String findReplacement (const std::vector<SoundSource>& sources, const juce::String& rememberedName)
    {
        const auto isMicrophone = [] (const SoundSource& source)
        { return ! source.isMonitor && ! DefaultMicrophone::containsAnyOf (source.description, cableMarkers()); };

        if (rememberedName.isNotEmpty())
            for (const auto& source : sources)
                if (isMicrophone (source) && source.description == rememberedName)
                    return source.id;

        for (const auto& source : sources)
            if (isMicrophone (source))
                return source.id;
        return {};
    }
} // namespace

juce::String AppState::getDefaultMicName()
{
    return DefaultMicrophone::getCurrent().getDefaultSourceName();
}

juce::String AppState::makeCableDefaultMic()
{
    auto& microphone = DefaultMicrophone::getCurrent();
    const auto name = getDefaultMicName();
    const auto id = DefaultMicrophone::containsAnyOf (name, cableMarkers()) ? juce::String() : microphone.getDefaultSourceId();

    const auto error = microphone.makeDefaultByName (cableFragments());

    // Only a switch that happened has something to undo; without an answer there is nothing to remember, and an
    // earlier remembered microphone must stay.
    if (error.isEmpty() && id.isNotEmpty())
    {
        getSettings().setValue ("prevDefaultMicId", id);
        getSettings().setValue ("prevDefaultMicName", name);
    }
    return error;
}

juce::String AppState::restoreDefaultMic()
{
    auto target = getSettings().getValue ("prevDefaultMicId");
    if (target.isEmpty())
        return utf8 ("Es wurde kein früheres Standardmikrofon gespeichert.");

    auto& microphone = DefaultMicrophone::getCurrent();

    // A remembered microphone that is gone (unplugged, or listed under a new id) would fail every restore and,
    // since the cable stays the default, never be replaced by a new one.
    std::vector<SoundSource> sources;
    if (microphone.listSources (sources).isEmpty()
        && std::none_of (sources.begin(), sources.end(), [&] (const SoundSource& s) { return s.id == target; }))
    {
        if (const auto replacement = findReplacement (sources, getSettings().getValue ("prevDefaultMicName"));
            replacement.isNotEmpty())
            target = replacement;
    }

    const auto error = microphone.setDefaultSource (target);
    if (error.isEmpty())
        getSettings().removeValue ("prevDefaultMicId");
    return error;
}

bool AppState::isAutostartEnabled()
{
    return Autostart::getCurrent().isEnabled();
}

void AppState::setAutostart (bool on)
{
    Autostart::getCurrent().setEnabled (on);
}

} // namespace vlp
