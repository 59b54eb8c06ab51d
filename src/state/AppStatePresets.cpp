#include "state/AppState.h"

#include "dsp/FactoryPresets.h"
#include "dsp/GermanText.h"
#include "dsp/ParamFields.h"
#include "state/JsonText.h"
#include "state/PresetFile.h"
#include "state/SafeFile.h"
#include "state/ShareCode.h"

namespace vlp
{

//==============================================================================
// The preset list

juce::Array<PresetEntry> AppState::listPresets()
{
    juce::Array<PresetEntry> list;

    for (const auto& factory : factoryPresets())
        list.add ({factory.name, factory.description, true, {}, factory.params});

    // Hidden files are left out: a temporary file of an interrupted write is hidden.
    const auto files = PresetFile::getFolder().findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles,
                                                               false, juce::String ("*") + PresetFile::kExtension);
    for (const auto& file : files)
    {
        juce::var object;
        if (! PresetFile::readJson (file, object) || ! PresetFile::isObject (object))
            continue;

        list.add ({JsonText::textOf (object["name"]), JsonText::textOf (object["description"]), false, file,
                   paramsFromJson (object["params"])});
    }

    return list;
}

void AppState::loadPreset (const PresetEntry& entry)
{
    applyPresetParams (entry.params, entry.name);
}

juce::String AppState::saveUserPreset (const juce::String& rawName, const juce::String& description)
{
    const auto name = rawName.trim();
    if (name.isEmpty())
        return "Bitte einen Namen eingeben.";

    for (const auto& factory : factoryPresets())
        if (name.equalsIgnoreCase (factory.name))
            return utf8 ("Werkspresets können nicht überschrieben werden – bitte einen anderen Namen wählen.");

    const auto folder = PresetFile::getFolder();
    const auto target = PresetFile::findTargetFor (folder, name, {});
    if (target == juce::File())
        return "Speichern fehlgeschlagen: " + PresetFile::fileFor (folder, name).getFullPathName();

    if (PresetFile::write (target, PresetFile::makeObject (name, description, params)).isNotEmpty())
        return "Speichern fehlgeschlagen: " + target.getFullPathName();

    presetName = name;
    modified = false;
    dirty = true;
    notifyParamsChanged();
    return {};
}

juce::String AppState::exportPreset (const PresetEntry& entry, const juce::File& target)
{
    if (target == juce::File()
        || PresetFile::write (target, PresetFile::makeObject (entry.name, entry.description, entry.params)).isNotEmpty())
        return "Export fehlgeschlagen.";
    return {};
}

juce::String AppState::importPreset (const juce::File& source)
{
    juce::MemoryBlock bytes;
    juce::var object;
    if (! SafeFile::readLimited (source, PresetFile::kMaxFileBytes, bytes) || ! PresetFile::prepareImport (bytes, object))
        return utf8 ("Keine gültige Vellora-Pro-Presetdatei.");

    // The name only chooses the file name; the file keeps every member as it came.
    auto name = JsonText::textOf (object["name"]).trim();
    if (name.isEmpty())
        name = source.getFileNameWithoutExtension();

    const auto target = PresetFile::fileFor (PresetFile::getFolder(), name).getNonexistentSibling (false);
    if (PresetFile::write (target, object).isNotEmpty())
        return "Import fehlgeschlagen.";
    return {};
}

bool AppState::deleteUserPreset (const PresetEntry& entry)
{
    const auto& file = entry.file;
    if (entry.isFactory || file == juce::File() || ! file.existsAsFile())
        return false;

    // Only a preset file of the folder "Presets": an entry can never make this delete anything else.
    if (file.getParentDirectory() != PresetFile::getFolder() || ! file.hasFileExtension (PresetFile::kExtension))
        return false;

    return file.deleteFile();
}

//==============================================================================
// Share codes

juce::String AppState::makeShareCode (const PresetEntry& entry)
{
    return ShareCode::make (entry.name, entry.description, entry.params);
}

juce::String AppState::importShareCode (const juce::String& pasted, juce::String& newPresetName)
{
    juce::var decoded;
    if (auto error = ShareCode::decode (pasted, decoded); error.isNotEmpty())
        return error;

    juce::String name;
    auto object = ShareCode::makePresetObject (decoded, name);

    auto target = PresetFile::fileFor (PresetFile::getFolder(), name);
    if (target.exists())
    {
        // Never over another preset: the next free numbered name, which the preset's name takes on too.
        target = target.getNonexistentSibling (false);
        const auto base = target.getFileNameWithoutExtension();
        const auto at = base.lastIndexOf (name);
        const auto suffix = (at >= 0 ? base.substring (at + name.length()) : base).trim();
        name = (name + " " + suffix).trim();
        object.getDynamicObject()->setProperty ("name", name);
    }

    if (PresetFile::write (target, object).isNotEmpty())
        return "Preset konnte nicht gespeichert werden.";

    newPresetName = name.trim();
    return {};
}

} // namespace vlp
