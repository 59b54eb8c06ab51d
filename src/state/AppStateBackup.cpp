#include "state/AppState.h"

#include "dsp/GermanText.h"
#include "state/BackupFile.h"
#include "state/JsonText.h"
#include "state/PresetFile.h"
#include "state/SafeFile.h"

namespace vlp
{

juce::String AppState::writeBackup (const juce::File& target)
{
    // The last second's edit belongs in the backup too.
    if (dirty)
    {
        dirty = false;
        saveState();
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("format", BackupFile::kFormat);
    root->setProperty ("version", 1);

    auto* settings = new juce::DynamicObject();
    {
        auto& file = getSettings();
        const juce::ScopedLock lock (file.getLock());
        const auto& values = file.getAllProperties();
        for (int i = 0; i < values.size(); ++i)
            settings->setProperty (values.getAllKeys()[i], values.getAllValues()[i]);
    }
    root->setProperty ("settings", juce::var (settings));

    juce::Array<juce::var> presets;
    for (const auto& entry : listPresets())
    {
        if (entry.isFactory)
            continue;

        juce::var object; // stays null when the file is not JSON
        PresetFile::readJson (entry.file, object);
        presets.add (object);
    }
    root->setProperty ("presets", presets);

    // The user chose the place: a folder that has gone away meanwhile is a failure to report, not one to make.
    if (target == juce::File()
        || SafeFile::replaceWithText (target, JsonText::toMultiLine (juce::var (root)), SafeFile::MissingFolder::fail)
               .isNotEmpty())
        return "Sicherung fehlgeschlagen.";
    return {};
}

juce::String AppState::restoreBackup (const juce::File& source)
{
    // Everything is read and checked before anything is written: a refused file changes nothing.
    juce::MemoryBlock bytes;
    BackupFile::Content content;
    if (! SafeFile::readLimited (source, BackupFile::kMaxFileBytes, bytes) || ! BackupFile::parse (bytes, content))
        return utf8 ("Keine gültige Sicherungsdatei.");

    auto& settings = getSettings();
    for (int i = 0; i < content.keys.size(); ++i)
    {
        settings.setValue (content.keys[i], content.values[i]);

        const auto index = restoredKeys.indexOf (content.keys[i]);
        if (index >= 0)
            restoredValues.set (index, content.values[i]);
        else
        {
            restoredKeys.add (content.keys[i]);
            restoredValues.add (content.values[i]);
        }
    }
    restorePending = true;

    const auto folder = PresetFile::getFolder();
    juce::Array<juce::File> written;
    juce::StringArray failed;

    for (const auto& preset : content.presets)
    {
        const auto name = preset.hasProperty ("name") ? JsonText::textOf (preset["name"]) : juce::String ("Preset");

        // A preset of the same name is replaced (that is the restore); any other preset keeps its file, and
        // so does one written a moment ago by this restore.
        const auto target = PresetFile::findTargetFor (folder, JsonText::textOf (preset["name"]), written);

        if (target == juce::File() || PresetFile::write (target, preset).isNotEmpty())
            failed.add (name);
        else
            written.add (target);
    }

    juce::StringArray problems;
    if (auto error = saveSettingsNow(); error.isNotEmpty())
        problems.add (error);

    if (! failed.isEmpty())
        problems.add (utf8 ("Diese Presets konnten nicht gespeichert werden: ") + failed.joinIntoString (", "));

    if (problems.isEmpty())
        return {};

    return utf8 ("Die Sicherung wurde nicht vollständig wiederhergestellt. ") + problems.joinIntoString (" ");
}

void AppState::writeRestoredSettingsAgain()
{
    auto& settings = getSettings();
    for (int i = 0; i < restoredKeys.size(); ++i)
        settings.setValue (restoredKeys[i], restoredValues[i]);
}

} // namespace vlp
