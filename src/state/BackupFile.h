#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace vlp
{

/**
    The settings backup: one JSON object {"format": "VelloraPro-Backup", "version": 1, "settings": every key of
    the settings file as text, "presets": the user's preset files as JSON (null for a file that was not JSON)}
    in the multi-line layout with CR LF line ends.

    A backup may come from anywhere, so reading it is bounded in size and nesting, and a restore takes over only
    the settings the program itself writes: never the web service's address (a changed "serverUrl" would send
    the user's password elsewhere at the next sign-in) nor the account services' own keys.
*/
namespace BackupFile
{
    constexpr const char* kFormat = "VelloraPro-Backup";

    /** All settings and hundreds of presets take a few MB. */
    constexpr size_t kMaxFileBytes = 32 * 1024 * 1024;
    constexpr int kMaxDepth = 32;

    /** No object of a backup has more members: the settings file itself holds no more keys, and the framework's
        parser takes time that grows with the square of an object's members. */
    constexpr int kMaxObjectMembers = 4096;

    /** The settings a restore takes over fill at most half of what a settings file may hold. */
    constexpr size_t kMaxSettingsBytes = 8 * 1024 * 1024;

    /** The presets a restore writes at most; later ones are left out and reported. */
    constexpr int kMaxPresets = 2000;

    /** What a restore takes over from a backup. */
    struct Content
    {
        juce::StringArray keys, values; // the settings that may be restored, in the backup's order
        juce::Array<juce::var> presets; // the preset objects, in order; elements that are not objects are left out
        int numSkippedPresets = 0;      // elements that were not objects (a preset file that was broken at backup)
        juce::String refusal;           // why parse refused the bytes (German); empty when it did not
    };

    /** The most members of any one object in JSON text (counted in one pass, without recursion); for text that
        is not JSON some number, since only JSON is parsed afterwards. */
    int largestObjectMembers (const char* utf8, size_t numBytes);

    /** True for a settings key that a restore may write: the program's own keys and microphone profiles. */
    bool isRestorableKey (const juce::String& key);

    /** The text a setting gets from a backup value: strings as they are, numbers and booleans in the
        framework's text form, nothing for null, objects and arrays. */
    juce::String settingText (const juce::var& value);

    /** Reads a backup's bytes. False when they are too large, too deeply nested, not JSON, not an object or
        not of the backup format, or beyond the limits above; `content` then holds only the refusal text. */
    bool parse (const juce::MemoryBlock& bytes, Content& content);

    /** What the file part of a restore did. */
    struct Outcome
    {
        Content content;             // the settings still to be taken over; empty when refused
        bool refused = false;        // the file was no backup or beyond the limits: nothing was written
        juce::StringArray failed;    // names of presets that could not be written
        int numPresetsLeftOut = 0;   // presets beyond kMaxPresets
    };

    /**
        The part of a restore that needs nothing of the running program, for any thread: reads and checks the
        file, then writes its presets into the folder (a preset replaces only a file holding a preset of the same
        name). `progress` (may be null) goes from 0 to 1; `stop` (may be null) ends the preset writing early.
        Time linear in the file's size.
    */
    Outcome restoreFiles (const juce::File& source, const juce::File& presetFolder, std::atomic<float>* progress,
                          const std::atomic<bool>* stop);
} // namespace BackupFile

} // namespace vlp
