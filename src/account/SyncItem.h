#pragma once

#include "state/AppRule.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace vlp::account
{

/** One local item of the cloud backup: a user preset, a microphone profile, the program rules or the settings. */
struct SyncItem
{
    juce::String kind; // "preset", "profile", "app_rules" or "settings"
    juce::String name; // sanitized; unique per kind in one collection
    juce::var data;    // the item's JSON value
    juce::String hash; // itemHash of data
};

/** One item to write locally at the end of a sync run. */
struct SyncDownload
{
    juce::int64 version = -1; // the server's version; -1 for a conflict copy
    juce::var data;
    juce::String name;
    juce::String kind;
    bool firstContact = false; // replaces a local value that was never agreed with the server
    juce::String copyOf;       // a conflict copy: the name of the preset it is a copy of; empty otherwise
};

/** The four main settings that travel as the item "settings"/"main", read from downloaded data. */
struct SyncSettings
{
    int uiMode = 0;             // 0..2
    float monitorVolume = 0.8f; // linear, 0..1
    bool monitorProcessed = true;
    bool closeToTray = true;
};

//==============================================================================
// Names, keys, paths and hashes (pure; any thread)

/** "/" and "\" become "-", carriage returns, line feeds and tabs go, blanks at both ends are trimmed, and the
    first 120 characters are kept. */
juce::String sanitizeItemName (const juce::String& text);

/** The one name under which this program keeps the kinds that exist once ("app_rules" and "settings"): "main".
    An item of such a kind under another name (another version of the program, a migrated server) is no item
    of this program's: it is left on the server and never applied. */
inline const char* const kSingleItemName = "main";

/** True when this program writes an item of that kind under that name: any name for presets and profiles, only
    kSingleItemName for the program rules and the settings. */
bool isOwnItemName (const juce::String& kind, const juce::String& name);

/** kind + "/" + name: the item's key in the sync state and in the server's list. */
juce::String syncItemKey (const juce::String& kind, const juce::String& name);

/** "/api/v1/sync/" + kind + "/" + the name percent-escaped (letters, digits and , $ _ - . * ! ' stay). */
juce::String syncItemPath (const juce::String& kind, const juce::String& name);

/** The name of the number-th copy of a preset that lost a conflict: name + " (Cloud)", then " (Cloud 2)",
    " (Cloud 3)" …, sanitized, the name cut so that the ending stays within 120 characters. */
juce::String conflictCopyName (const juce::String& presetName, int number);

/** The SHA-256 of the value's one-line JSON text (the program's own writer, so the hash does not change with
    the framework's), as 64 lower-case hexadecimal digits. */
juce::String itemHash (const juce::var& data);

/**
    Gives items of one kind distinct names, so that no two share a key. A name that only one item sanitizes to
    stays. Of items that meet in one name, the item whose own name is that name keeps it (else the first by
    own name, then by hash); each other gets " (#" and 8 hexadecimal digits of the SHA-256 of its own name,
    or of its name and content when its own name is not unique either, cut to fit 120 characters. A name
    therefore depends on the item and on the items it meets, never on the order in which they were found.
    originalNames holds each item's unsanitized name, in the order of items.
*/
void giveDistinctNames (std::vector<SyncItem>& items, const juce::StringArray& originalNames);

//==============================================================================
// Downloaded data, checked before anything local is touched (pure)

/** A preset as it may be stored: the checks and clamping of a preset import, the name taken from the data or
    else the item name. False when the data is no preset file or has no usable name. */
bool readDownloadedPreset (const juce::var& data, const juce::String& itemName, juce::var& preset);

/** A microphone profile as it may be stored: an object with a non-empty "mic", its parameters complete and
    clamped, its numbers finite, in the members and order of a stored profile. False otherwise. */
bool readDownloadedProfile (const juce::var& data, juce::var& profile);

/** A checked preset or profile as a run stores it: a preset whose own name would be collected under another item
    name takes its item's name, a profile is stored for the microphone its item names. Either would otherwise
    be fetched again at every run and sent back as a new item. */
void nameAfterItem (const juce::String& kind, const juce::String& itemName, juce::var& stored);

/** The rules and the switch of an "app_rules" item; a missing "rules" array gives no rules. */
juce::Array<AppRule> readDownloadedRules (const juce::var& data, bool& autoSwitch);

/** The settings of a "settings" item, each in its range; missing or unusable values give the defaults. */
SyncSettings readDownloadedSettings (const juce::var& data);

//==============================================================================
// The sync state: per item key {"v": server version, "h": hash} at the last agreement, and the account

/** "cloud_sync_state.json" in the application-data folder. */
juce::File syncStateFile();

/** The state in a file's text when it belongs to that e-mail address: an object holding "account" and the item
    entries that are well formed ({"v": whole number from -1 up, 64-bit, "h": text} under a key holding "/"). A new empty object
    for anything else. */
juce::var parseSyncState (const juce::String& text, const juce::String& email);

/** The state of syncStateFile for that account; never void. */
juce::var loadSyncState (const juce::String& email);

/** Sets "account" to the e-mail address and writes the state to syncStateFile (multi-line, through a temporary
    file that replaces it). A failed write is silent: the next run compares the items again. */
void saveSyncState (juce::var& state, const juce::String& email);

/** state[key] := {"v": version, "h": hash}, replacing an earlier entry; nothing when state is no object. */
void recordItemState (juce::var& state, const juce::String& key, juce::int64 version, const juce::String& hash);

/** A version as the service and the state file give it: a whole JSON number that a 64-bit integer holds exactly
    (a counter past 2^31, a time stamp in milliseconds). False for anything else: a text, a fraction, a number
    beyond 2^53 that came as a double. */
bool readVersion (const juce::var& value, juce::int64& version);

} // namespace vlp::account
