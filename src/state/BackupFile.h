#pragma once

#include <juce_core/juce_core.h>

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

    /** What a restore takes over from a backup. */
    struct Content
    {
        juce::StringArray keys, values; // the settings that may be restored, in the backup's order
        juce::Array<juce::var> presets; // the preset objects, in order; elements that are not objects are left out
        int numSkippedPresets = 0;      // elements that were not objects (a preset file that was broken at backup)
    };

    /** True for a settings key that a restore may write: the program's own keys and microphone profiles. */
    bool isRestorableKey (const juce::String& key);

    /** The text a setting gets from a backup value: strings as they are, numbers and booleans in the
        framework's text form, nothing for null, objects and arrays. */
    juce::String settingText (const juce::var& value);

    /** Reads a backup's bytes. False when they are too large, too deeply nested, not JSON, not an object or
        not of the backup format; `content` is then empty. */
    bool parse (const juce::MemoryBlock& bytes, Content& content);
} // namespace BackupFile

} // namespace vlp
