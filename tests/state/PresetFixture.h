#pragma once

#include "AppStateFixture.h"

#include "state/PresetFile.h"

#include <map>

namespace vlp::test
{

/** AppState with helpers for the folder "Presets": writing raw files, reading every file's bytes. */
class PresetFixture : public AppStateFixture
{
protected:
    void SetUp() override { createState(); }

    juce::File presetsFolder() const { return folders.roaming.getChildFile ("Vellora Pro").getChildFile ("Presets"); }

    juce::File writePresetFile (const juce::String& fileName, const juce::String& text)
    {
        const auto file = presetsFolder().getChildFile (fileName);
        EXPECT_TRUE (file.replaceWithText (text, false, false, nullptr));
        return file;
    }

    /** Every file below a folder (hidden ones too) with its bytes, by relative path. */
    static std::map<juce::String, juce::MemoryBlock> filesBelow (const juce::File& folder)
    {
        std::map<juce::String, juce::MemoryBlock> files;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true))
        {
            juce::MemoryBlock bytes;
            f.loadFileAsData (bytes);
            files[f.getRelativePathFrom (folder)] = bytes;
        }
        return files;
    }

    std::map<juce::String, juce::MemoryBlock> presetFiles() const { return filesBelow (presetsFolder()); }

    juce::Array<PresetEntry> userPresets()
    {
        juce::Array<PresetEntry> list;
        for (const auto& entry : state->listPresets())
            if (! entry.isFactory)
                list.add (entry);
        return list;
    }

    const PresetEntry* findUserPreset (const juce::Array<PresetEntry>& list, const juce::String& name)
    {
        for (const auto& entry : list)
            if (! entry.isFactory && entry.name == name)
                return &entry;
        return nullptr;
    }

    /** The parsed object of a preset file. */
    static juce::var readObject (const juce::File& file)
    {
        return juce::JSON::parse (file.loadFileAsString());
    }
};

} // namespace vlp::test
