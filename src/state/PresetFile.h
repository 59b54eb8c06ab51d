#pragma once

#include "dsp/ChainParams.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <map>
#include <set>

namespace vlp
{

/**
    The preset file: one JSON object ("format", "version", "name", "description", "params") in the multi-line
    layout with CR LF line ends, named after the preset with the extension ".vlpreset", in the folder "Presets"
    of the application-data folder.

    Preset files come from other people too (downloads, backups from another computer): they are read only up
    to a size and nesting limit, and file names made from a preset's name always stay inside the folder.
*/
namespace PresetFile
{
    constexpr const char* kFormat = "VelloraPro-Preset";
    constexpr const char* kExtension = ".vlpreset";

    /** A real preset file is about 5 KB; anything far larger is not one. */
    constexpr size_t kMaxFileBytes = 1024 * 1024;

    /** A preset nests two levels; the limit keeps hostile nesting away from the recursive parser. */
    constexpr int kMaxDepth = 32;

    /** The UTF-8 bytes a file name made from a preset name may take, without the extension: room is left
        within the 255 bytes of a Linux file name for the extension, a number and a temporary file's suffix. */
    constexpr int kMaxFileNameBytes = 200;

    /** The folder "Presets" of the application-data folder. */
    juce::File getFolder();

    /** The preset object as written: format, version 1, name, description, params (all 111 keys). */
    juce::var makeObject (const juce::String& name, const juce::String& description, const ChainParams& params);

    /**
        The base file name (without extension) for a preset name: the framework's legal file name, then
        without control characters and the invisible controls of the text direction, blanks at either end, and leading dots or tildes (a leading "~" would
        lead out of the folder, a leading dot hide the file), cut to kMaxFileNameBytes; "Preset" when nothing
        is left.
    */
    juce::String legalFileName (const juce::String& presetName);

    /** A preset's name (or description) as the interface shows it: without the invisible controls of the text
        direction (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), so that no name can turn the text
        around it (the rest of a line, a file name's extension) the other way round. The name itself, as stored
        and as rules refer to it, stays as it is. */
    juce::String shownName (const juce::String& presetName);

    /** The file for a preset name in that folder; always a direct child of the folder. */
    juce::File fileFor (const juce::File& folder, const juce::String& presetName);

    /** The n-th numbered sibling name (n from 2) as the framework numbers free siblings: the base with n
        appended, an underscore between when the base ends in a digit, in brackets when it ends in ")". */
    juce::File numberedSibling (const juce::File& file, int n);

    /**
        Where a preset of that name is saved without harming another preset: the file for the name, else its
        numbered siblings in turn; the first that does not exist, or that holds a preset of exactly that name
        and is not one of `keep`, is the one. An empty file when none is found within 10000 names.
    */
    juce::File findTargetFor (const juce::File& folder, const juce::String& presetName,
                              const juce::Array<juce::File>& keep);

    /** findTargetFor with the files to keep told by a function (a set's lookup where many files are kept). */
    juce::File findTargetKeeping (const juce::File& folder, const juce::String& presetName,
                                  const std::function<bool (const juce::File&)>& isKept);

    /**
        findTargetFor for many presets in a row (a restore): each call gives the file findTargetFor would give
        with every file given before in `keep`, in time linear in the presets and files seen, however many of
        them share a name or a file name. Every file of the folder is read at most once.
    */
    class TargetFinder
    {
    public:
        explicit TargetFinder (const juce::File& presetFolder) : folder (presetFolder) {}

        /** The file for the next preset of that name; an empty file when none is free within 10000 names. */
        juce::File next (const juce::String& presetName);

    private:
        struct Series
        {
            int firstUnseen = 1;                            // candidates before it exist or were given out
            std::map<juce::String, std::deque<int>> holders; // existing files before it, by the preset name they hold
        };

        juce::File folder;
        std::map<juce::String, Series> series; // by the path of the series' first file
        std::set<juce::String> given;          // paths handed out
    };

    /** Reads a file of at most kMaxFileBytes and parses it within the limits; false when it is not JSON. */
    bool readJson (const juce::File& file, juce::var& result);

    /** True for a JSON object (arrays are not objects here, unlike the framework's var). */
    bool isObject (const juce::var& value);

    /**
        The first step of an import: the bytes of a preset file become the object to store. False when they
        are not a JSON object whose "format" is exactly kFormat. Its "params" are replaced by all 111 keys with
        clamped values (appended when missing); every other member stays as it is.
    */
    bool prepareImport (const juce::MemoryBlock& bytes, juce::var& object);

    /** The multi-line text of the object written to the target through a temporary file. Returns a German
        error text, empty on success; on failure the target is untouched. */
    juce::String write (const juce::File& target, const juce::var& object);
} // namespace PresetFile

} // namespace vlp
