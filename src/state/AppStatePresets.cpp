#include "state/AppState.h"

#include "dsp/FactoryPresets.h"
#include "dsp/GermanText.h"
#include "dsp/ParamFields.h"
#include "state/JsonText.h"
#include "state/PresetFile.h"
#include "state/SafeFile.h"
#include "state/ShareCode.h"

#include <sys/stat.h>

namespace vlp
{

//==============================================================================
// The preset list

namespace
{
    /** What identifies a file's content without reading it: a preset written anew replaces its file (a new inode);
        one edited in place gets a new size or modification time. */
    bool statFile (const juce::File& file, AppState::PresetFileStamp& stamp)
    {
        struct stat info {};
        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return false;
        stamp = { (std::uint64_t) info.st_ino, (std::int64_t) info.st_size,
                  (std::int64_t) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec,
                  (std::int64_t) info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec };
        return true;
    }
} // namespace

juce::Array<PresetEntry> AppState::listPresets()
{
    juce::Array<PresetEntry> list;

    for (const auto& factory : factoryPresets())
        list.add ({factory.name, factory.description, true, {}, factory.params});

    // Hidden files are left out: a temporary file of an interrupted write is hidden.
    const auto files = PresetFile::getFolder().findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles,
                                                               false, juce::String ("*") + PresetFile::kExtension);

    // A file is parsed again only when it changed since the last call: parsing is most of the time this takes.
    std::map<juce::String, ReadPresetFile> seen;
    for (const auto& file : files)
    {
        const auto path = file.getFullPathName();
        ReadPresetFile read;
        const bool stamped = statFile (file, read.stamp);
        const auto known = readPresetFiles.find (path);

        if (stamped && known != readPresetFiles.end() && known->second.stamp == read.stamp)
        {
            read = known->second;
        }
        else
        {
            juce::var object;
            read.valid = PresetFile::readJson (file, object) && PresetFile::isObject (object);
            if (read.valid)
                read.entry = {JsonText::textOf (object["name"]), JsonText::textOf (object["description"]), false, file,
                              paramsFromJson (object["params"])};
        }

        if (read.valid)
            list.add (read.entry);
        if (stamped)
            seen.emplace (path, std::move (read));
    }
    readPresetFiles = std::move (seen);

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
    markDirty();
    notifyParamsChanged();
    return {};
}

juce::String AppState::exportPreset (const PresetEntry& entry, const juce::File& target)
{
    // An export goes only into a folder that exists: a mistyped path must not leave new folders behind.
    if (target == juce::File() || ! target.getParentDirectory().isDirectory()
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
