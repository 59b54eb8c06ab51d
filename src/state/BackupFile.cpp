#include "state/BackupFile.h"

#include "state/JsonText.h"
#include "state/PresetFile.h"

namespace vlp
{

bool BackupFile::isRestorableKey (const juce::String& key)
{
    // Every key the program writes itself; "serverUrl" and "cloudLastSync" belong to the account services.
    static const juce::StringArray ownKeys {
        "state", "inputDevice", "cableDevice", "monitorDevice", "deviceType", "sampleRate", "bufferSize",
        "monitorVolume", "monitorProcessed", "cableRouting", "uiMode", "appAutoSwitch", "appRules",
        "recordingsFolder", "prevDefaultMicId", "prevDefaultMicName", "theme", "accentColour", "language",
        "windowState", "closeToTray", "trayHintShown", "autostartDefaultApplied"};

    if (ownKeys.contains (key)) // case-sensitive, as the keys are
        return true;

    // A microphone's profile: "profile_" and a 64-bit hash in lower-case hexadecimal.
    const auto hash = key.fromFirstOccurrenceOf ("profile_", false, false);
    return key.startsWith ("profile_") && hash.isNotEmpty() && hash.length() <= 16
           && hash.containsOnly ("0123456789abcdef");
}

juce::String BackupFile::settingText (const juce::var& value)
{
    if (value.isBool())
        return (bool)value ? "1" : "0";
    return JsonText::textOf (value);
}

bool BackupFile::parse (const juce::MemoryBlock& bytes, Content& content)
{
    content = {};

    juce::var root;
    if (! JsonText::parse (bytes, root, {kMaxFileBytes, kMaxDepth}) || ! PresetFile::isObject (root)
        || root["format"].toString() != kFormat)
        return false;

    if (const auto settings = root["settings"]; PresetFile::isObject (settings))
        for (const auto& property : settings.getDynamicObject()->getProperties())
        {
            const auto key = property.name.toString();
            if (isRestorableKey (key))
            {
                content.keys.add (key);
                content.values.add (settingText (property.value));
            }
        }

    if (const auto* presets = root["presets"].getArray())
        for (const auto& element : *presets)
        {
            if (PresetFile::isObject (element))
                content.presets.add (element);
            else
                ++content.numSkippedPresets;
        }

    return true;
}

} // namespace vlp
