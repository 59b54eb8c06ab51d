/*
 * Restores presets from a JSON backup file and hands back the settings found in it. restoreFiles
 * reads the bytes under a size limit, has parse check them and split them into setting keys,
 * values and presets, then writes the presets one by one into the given folder. The settings are
 * only collected in the Outcome; nothing here stores them. A file is either refused as a whole,
 * with a text in content.refusal, or accepted, and then presets that could not be written are
 * listed by name.
 */
#include "state/BackupFile.h"

#include "state/JsonText.h"
#include "state/PresetFile.h"
#include "state/SafeFile.h"
#include "state/SettingsFileText.h"

#include <algorithm>
#include <vector>

namespace vlp
{

namespace
{
juce::String presetName (const juce::var& preset)
{
    return preset.hasProperty ("name") ? JsonText::textOf (preset["name"]) : juce::String ("Preset");
}
} // namespace

// An allow-list: parse drops any other key without a message, so a new setting comes back from a
// backup only once it is listed here.
bool BackupFile::isRestorableKey (const juce::String& key)
{
    // Every key the program writes itself; "serverUrl" and "cloudLastSync" belong to the account services.
    static const juce::StringArray ownKeys {
        "state", "inputDevice", "cableDevice", "monitorDevice", "deviceType", "sampleRate", "bufferSize",
        "monitorVolume", "monitorProcessed", "cableRouting", "uiMode", "appAutoSwitch", "appRules",
        "recordingsFolder", "prevDefaultMicId", "prevDefaultMicName", "theme", "accentColour", "language",
        "windowState", "closeToTray", "trayHintShown", "autostartDefaultApplied", "exportFiles"};

    if (ownKeys.contains (key)) // case-sensitive, as the keys are
        return true;

    // A microphone's profile: "profile_" and a 64-bit hash in lower-case hexadecimal.
    const auto hash = key.fromFirstOccurrenceOf ("profile_", false, false);
    // The prefix is tested again because the search above finds it anywhere: "my_profile_1f" also
    // yields "1f". "profile_1f" passes; "profile_1F" and a bare "profile_" do not.
    return key.startsWith ("profile_") && hash.isNotEmpty() && hash.length() <= 16
           && hash.containsOnly ("0123456789abcdef");
}

juce::String BackupFile::settingText (const juce::var& value)
{
    // Settings are held as text, and "1" and "0" are what JUCE's getBoolValue reads back.
    if (value.isBool())
        return (bool)value ? "1" : "0";
    return JsonText::textOf (value);
}

// Counts in one pass over the raw bytes, without building a tree: an object's first string counts
// as one member, each comma directly inside it as one more. {"a":1,"b":[1,2,3]} gives 2, since the
// array's commas belong to the array. Nothing is validated; that is left to the parser.
int BackupFile::largestObjectMembers (const char* utf8, size_t numBytes)
{
    std::vector<std::pair<bool, int>> open; // per open bracket: an object?, members seen so far
    int largest = 0;
    bool inString = false;

    for (size_t i = 0; i < numBytes; ++i)
    {
        const char c = utf8[i];
        if (inString)
        {
            // Skips the escaped character, so \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }

        switch (c)
        {
            case '"':
                inString = true;
                if (! open.empty() && open.back().first && open.back().second == 0)
                    largest = std::max (largest, open.back().second = 1); // the first member's name
                break;
            case '{': open.emplace_back (true, 0); break;
            case '[': open.emplace_back (false, 0); break;
            case '}':
            case ']':
                // A stray closing bracket must not pop an empty vector.
                if (! open.empty())
                    open.pop_back();
                break;
            case ',':
                if (! open.empty() && open.back().first)
                    largest = std::max (largest, ++open.back().second);
                break;
            default: break;
        }
    }

    return largest;
}

bool BackupFile::parse (const juce::MemoryBlock& bytes, Content& content)
{
    content = {};

    const auto invalid = juce::String::fromUTF8 ("Keine gültige Sicherungsdatei.");
    // Counted before parsing: JUCE objects find members by linear search, so a huge one would
    // already have cost its time once a tree existed.
    if (bytes.getSize() <= kMaxFileBytes
        && largestObjectMembers (static_cast<const char*> (bytes.getData()), bytes.getSize()) > kMaxObjectMembers)
    {
        content.refusal = juce::String::fromUTF8 ("Keine gültige Sicherungsdatei: ein Abschnitt enthält mehr als ")
                          + juce::String (kMaxObjectMembers) + juce::String::fromUTF8 (" Einträge.");
        return false;
    }

    juce::var root;
    if (! JsonText::parse (bytes, root, {kMaxFileBytes, kMaxDepth}) || ! PresetFile::isObject (root)
        || root["format"].toString() != kFormat)
    {
        content.refusal = invalid;
        return false;
    }

    // Missing settings or presets are no error; they leave their lists empty. keys and values run
    // in parallel, so both are added to together.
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

    // Measures the text the accepted settings would produce, not their size in the backup.
    if (SettingsFileText::write (content.keys, content.values).size() > kMaxSettingsBytes)
    {
        // Reset first, as this also clears the refusal text and drops the presets already
        // gathered.
        content = {};
        content.refusal = juce::String::fromUTF8 ("Keine gültige Sicherungsdatei: ihre Einstellungen sind größer als ")
                          + juce::String ((int) (kMaxSettingsBytes / (1024 * 1024))) + " MB.";
        return false;
    }

    return true;
}

BackupFile::Outcome BackupFile::restoreFiles (const juce::File& source, const juce::File& presetFolder,
                                              std::atomic<float>* progress, const std::atomic<bool>* stop)
{
    const auto report = [progress] (float done)
    {
        if (progress != nullptr)
            progress->store (done);
    };

    Outcome outcome;
    report (0.0f);

    juce::MemoryBlock bytes;
    if (! SafeFile::readLimited (source, kMaxFileBytes, bytes))
    {
        outcome.refused = true;
        outcome.content.refusal = juce::String::fromUTF8 ("Keine gültige Sicherungsdatei.");
        return outcome;
    }

    // Reading and parsing take about as long as writing the presets.
    report (0.1f);
    if (! parse (bytes, outcome.content))
    {
        outcome.refused = true;
        return outcome;
    }
    bytes.reset();
    report (0.5f);

    auto& presets = outcome.content.presets;
    if (presets.size() > kMaxPresets)
    {
        outcome.numPresetsLeftOut = presets.size() - kMaxPresets;
        presets.removeRange (kMaxPresets, presets.size() - kMaxPresets);
    }

    // A preset of the same name is replaced (that is the restore); any other preset keeps its file, and so does
    // one written a moment ago by this restore.
    PresetFile::TargetFinder targets (presetFolder);
    for (int i = 0; i < presets.size(); ++i)
    {
        // Checked between presets, so a write under way finishes. Stopped at index 2 of 5, presets
        // 0 and 1 stay written and 2 to 4 are listed as failed.
        if (stop != nullptr && stop->load())
        {
            for (int j = i; j < presets.size(); ++j)
                outcome.failed.add (presetName (presets.getReference (j)));
            break;
        }

        const auto& preset = presets.getReference (i);
        const auto target = targets.next (JsonText::textOf (preset["name"]));
        if (target == juce::File() || PresetFile::write (target, preset).isNotEmpty())
            outcome.failed.add (presetName (preset));

        // Writing covers the second half: four presets report 0.625, 0.75, 0.875 and 1.
        report (0.5f + 0.5f * (float) (i + 1) / (float) presets.size());
    }

    presets.clearQuick();
    report (1.0f);
    return outcome;
}

} // namespace vlp
