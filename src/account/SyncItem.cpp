/*
 * Prepares what the cloud sync compares, sends and stores. Local names are sanitized and made
 * distinct before they become keys and request paths, and a hash of the content shows whether an
 * item changed. Downloaded values pass through a reader for their kind, which refuses them or
 * replaces unusable parts by defaults. The sync state is a JSON object passed in by the caller:
 * loadSyncState reads it, recordItemState changes one entry, and saveSyncState stamps it with the
 * account that the next load compares. Nothing is kept in memory between calls.
 */
#include "account/SyncItem.h"

#include "account/Sha256.h"
#include "dsp/ParamFields.h"
#include "platform/SystemFolders.h"
#include "state/JsonText.h"
#include "state/MicProfileRanges.h"
#include "state/PresetFile.h"
#include "state/SafeFile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace vlp::account
{

namespace
{
// Names with an added ending are cut to this length too, always in front of the ending, so that
// the part telling them apart survives.
constexpr int kMaxItemNameChars = 120;

/** The sync state of a few thousand items is well below this. */
constexpr size_t kMaxStateFileBytes = 16 * 1024 * 1024;

bool isObject (const juce::var& value)
{
    return PresetFile::isObject (value);
}

/** A JSON number as a finite double; the fallback for anything else. */
double finiteNumber (const juce::var& value, double fallback)
{
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return fallback;
    // A number too large for a double can arrive as infinity, which would pass the type check
    // above.
    const auto number = (double)value;
    return std::isfinite (number) ? number : fallback;
}

bool flagOr (const juce::var& value, bool fallback)
{
    // Only a missing value takes the fallback; one that is present goes through JsonText::flagOf,
    // whatever its type.
    return value.isVoid() ? fallback : JsonText::flagOf (value);
}
} // namespace

//==============================================================================

juce::String sanitizeItemName (const juce::String& text)
{
    // The first two strings pair up by position, so they must stay equally long. "a/b" becomes
    // "a-b"; a text of blanks and line breaks alone becomes empty, which the readers below test
    // for.
    return text.replaceCharacters ("/\\", "--").removeCharacters ("\r\n\t").trim().substring (0, kMaxItemNameChars);
}

bool isOwnItemName (const juce::String& kind, const juce::String& name)
{
    return (kind != "app_rules" && kind != "settings") || name == kSingleItemName;
}

juce::String syncItemKey (const juce::String& kind, const juce::String& name)
{
    // Sanitized names hold no "/", so the one slash ends the kind. parseSyncState also relies on
    // it to tell item entries from other members.
    return kind + "/" + name;
}

juce::String syncItemPath (const juce::String& kind, const juce::String& name)
{
    // Address mode with round brackets escaped: letters, digits and , $ _ - . * ! ' stay as they are. A name of
    // dots alone would be a step in the path: its dots are escaped too.
    const auto escaped = name == "." || name == ".." ? name.replace (".", "%2E")
                                                     : juce::URL::addEscapeChars (name, false, false);
    // The kind goes in unescaped and must therefore be one of the plain kind names; a name such as
    // "Mic 1" becomes "Mic%201".
    return "/api/v1/sync/" + kind + "/" + escaped;
}

juce::String conflictCopyName (const juce::String& presetName, int number)
{
    const auto ending = number <= 1 ? juce::String (" (Cloud)") : " (Cloud " + juce::String (number) + ")";
    // The name is sanitized before the cut, so that removed characters do not use up room: "
    // (Cloud)" leaves 112 characters for it, " (Cloud 2)" leaves 110. The outer call trims the
    // joined text, so an empty name gives "(Cloud)".
    return sanitizeItemName (sanitizeItemName (presetName).substring (0, kMaxItemNameChars - ending.length()) + ending);
}

juce::String itemHash (const juce::var& data)
{
    // The hash covers the UTF-8 bytes without the terminating zero.
    const auto text = JsonText::toOneLine (data);
    return juce::String (sha256Hex (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

void giveDistinctNames (std::vector<SyncItem>& items, const juce::StringArray& originalNames)
{
    // Every name that stays as it is, so that no new name meets one.
    std::set<juce::String> taken;
    // Groups are visited in name order, not in the order of items, so the names handed out do not
    // depend on how the items were found.
    std::map<juce::String, std::vector<size_t>> groups;
    for (size_t i = 0; i < items.size(); ++i)
    {
        taken.insert (items[i].name);
        groups[items[i].name].push_back (i);
    }

    for (auto& group : groups)
    {
        const auto& name = group.first;
        auto& members = group.second;
        if (members.size() < 2)
            continue;

        // The item whose own name is the plain one keeps it; else the first by name, then by content.
        std::sort (members.begin(), members.end(),
                   [&] (size_t a, size_t b)
                   {
                       // originalNames needs one entry per item at the same index; the indices
                       // stay valid because only the index lists are sorted, never items.
                       const auto& originalA = originalNames[(int)a];
                       const auto& originalB = originalNames[(int)b];
                       const bool plainA = originalA == name, plainB = originalB == name;
                       if (plainA != plainB)
                           return plainA;
                       if (originalA != originalB)
                           return originalA.compare (originalB) < 0;
                       // Reached only for equal original names. With "a/b" and "a\b", neither is
                       // the plain "a-b", so "a/b" sorts first and keeps that name.
                       return items[a].hash.compare (items[b].hash) < 0;
                   });

        // The others are told apart by their own name, which other presets do not change; presets of one
        // exact name by their content; a counter ends any remaining clash.
        for (size_t m = 1; m < members.size(); ++m)
        {
            auto& item = items[members[m]];
            const auto original = originalNames[(int)members[m]];
            // Attempt 0 marks by the original name, attempt 1 by name and content. From attempt 2
            // on the source stays the same and "-2", "-3" and so on set the candidates apart,
            // which is what ends the loop.
            const juce::String sources[] = {original, original + "\n" + item.hash};
            for (int attempt = 0;; ++attempt)
            {
                const auto source = sources[std::min (attempt, 1)];
                auto mark = juce::String (sha256Hex (source.toRawUTF8(), source.getNumBytesAsUTF8())).substring (0, 8);
                if (attempt > 1)
                    mark << "-" << attempt;
                const auto suffix = " (#" + mark + ")";
                // The usual suffix has 12 characters, leaving 108 for the name; with "-2" it has
                // 14, leaving 106.
                const auto candidate = name.substring (0, kMaxItemNameChars - suffix.length()) + suffix;
                // The insertion tests and reserves the name in one step, so later members and
                // later groups cannot get it.
                if (taken.insert (candidate).second)
                {
                    item.name = candidate;
                    break;
                }
            }
        }
    }
}

//==============================================================================

bool readDownloadedPreset (const juce::var& data, const juce::String& itemName, juce::var& preset)
{
    // Cleared first, so a caller that gets false never holds an earlier or half-checked value.
    preset = juce::var();

    // Checked as an import checks a file: the same limits, format and clamped parameters.
    const auto text = JsonText::toOneLine (data);
    const juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    juce::var checked;
    if (! PresetFile::prepareImport (bytes, checked))
        return false;

    const auto ownName = JsonText::textOf (checked["name"]);
    const auto name = ownName.isNotEmpty() ? ownName : itemName;
    // Only tests that the name is usable: the preset keeps its unsanitized name. A name of its own
    // that sanitizes to nothing is refused even when the item name would do.
    if (sanitizeItemName (name).isEmpty())
        return false;

    // A preset without a name of its own would list without one: it takes the item's.
    if (ownName.isEmpty())
        checked.getDynamicObject()->setProperty ("name", name);

    preset = checked;
    return true;
}

bool readDownloadedProfile (const juce::var& data, juce::var& profile)
{
    profile = juce::var();
    // The microphone and the parameters are required; the members read further down fall back to
    // empty, false or 0 instead.
    if (! isObject (data) || ! data["mic"].isString() || data["mic"].toString().isEmpty())
        return false;
    if (! isObject (data["params"]))
        return false;

    auto* object = new juce::DynamicObject();
    object->setProperty ("mic", data["mic"].toString());
    // What is stored is what paramsToJson writes from the parameters read, not the downloaded
    // object itself.
    object->setProperty ("params", paramsToJson (paramsFromJson (data["params"])));
    object->setProperty ("preset", JsonText::textOf (data["preset"]));
    object->setProperty ("modified", JsonText::flagOf (data["modified"]));
    // finiteNumber comes first, so the range functions never see an infinity or a value that is no
    // number.
    object->setProperty ("noiseFloor", (double) MicProfileRanges::noiseFloorInRange (finiteNumber (data["noiseFloor"], 0.0)));
    object->setProperty ("noiseRate", MicProfileRanges::noiseRateInRange (finiteNumber (data["noiseRate"], 0.0)));
    object->setProperty ("noiseProfile", data["noiseProfile"].isString() ? data["noiseProfile"].toString() : juce::String());
    profile = juce::var (object);
    return true;
}

// Changes the object in place, and a juce::var shares its object with its copies, so stored should
// not be a value that others still need unchanged.
void nameAfterItem (const juce::String& kind, const juce::String& itemName, juce::var& stored)
{
    if (! isObject (stored) || sanitizeItemName (itemName).isEmpty())
        return;
    const char* member = kind == "preset" ? "name" : kind == "profile" ? "mic" : nullptr;
    // The comparison uses the sanitized name, so a preset "a/b" under the item "a-b" keeps its own
    // spelling. Under an item name with a "(#…)" mark it would be collected as "a-b", so there it
    // takes the item's name.
    if (member != nullptr && sanitizeItemName (JsonText::textOf (stored[member])) != itemName)
        stored.getDynamicObject()->setProperty (member, itemName);
}

juce::Array<AppRule> readDownloadedRules (const juce::var& data, bool& autoSwitch)
{
    juce::Array<AppRule> rules;
    if (const auto* list = data["rules"].getArray())
    {
        // No element is dropped: one without usable members still becomes a rule, enabled unless
        // it says otherwise, so the number and order of rules match the download.
        for (const auto& element : *list)
        {
            AppRule rule;
            rule.enabled = flagOr (element["enabled"], true);
            rule.process = JsonText::textOf (element["process"]);
            rule.preset = JsonText::textOf (element["preset"]);
            rules.add (rule);
        }
    }

    // Data without the switch turns automatic switching off; the caller's earlier value is not
    // kept.
    autoSwitch = flagOr (data["autoSwitch"], false);
    return rules;
}

SyncSettings readDownloadedSettings (const juce::var& data)
{
    SyncSettings settings;
    // Truncated and limited while still a double, because converting an out-of-range double to int
    // is undefined: 1.9 gives 1, 1e300 gives 2, -5 gives 0.
    settings.uiMode = (int)juce::jlimit (0.0, 2.0, std::trunc (finiteNumber (data["uiMode"], 0.0)));
    settings.monitorVolume = (float)juce::jlimit (0.0, 1.0, finiteNumber (data["monitorVolume"], 0.8));
    settings.monitorProcessed = flagOr (data["monitorProcessed"], true);
    settings.closeToTray = flagOr (data["closeToTray"], true);
    return settings;
}

//==============================================================================

juce::File syncStateFile()
{
    return getAppDataFolder().getChildFile ("cloud_sync_state.json");
}

juce::var parseSyncState (const juce::String& text, const juce::String& email)
{
    juce::var parsed;
    // A state of another account is treated like a broken one: its versions and hashes say nothing
    // about this account's items and could make them look already agreed or deleted.
    if (! JsonText::parse (text, parsed) || ! isObject (parsed) || JsonText::textOf (parsed["account"]) != email)
        return juce::var (new juce::DynamicObject());

    // Only well-formed entries are kept: an item without one is compared afresh, which loses nothing.
    juce::var state (new juce::DynamicObject());
    state.getDynamicObject()->setProperty ("account", email);
    for (const auto& member : parsed.getDynamicObject()->getProperties())
    {
        const auto key = member.name.toString();
        const auto& entry = member.value;
        // This also skips "account", which has no slash and was set above from the argument.
        if (! key.containsChar ('/') || ! isObject (entry) || ! entry["h"].isString())
            continue;

        juce::int64 version = 0;
        // -1 is let through because a conflict copy carries it in place of a server version.
        if (! readVersion (entry["v"], version) || version < -1)
            continue;

        // The entry is built anew, so members other than "v" and "h" are not carried over.
        recordItemState (state, key, version, entry["h"].toString());
    }
    return state;
}

juce::var loadSyncState (const juce::String& email)
{
    juce::MemoryBlock bytes;
    // A missing, unreadable or oversized file counts as no state at all, so the items are compared
    // as if never synced.
    if (! SafeFile::readLimited (syncStateFile(), kMaxStateFileBytes, bytes))
        return juce::var (new juce::DynamicObject());
    // The size limit on reading keeps the byte count well within an int.
    return parseSyncState (juce::String::fromUTF8 ((const char*)bytes.getData(), (int)bytes.getSize()), email);
}

void saveSyncState (juce::var& state, const juce::String& email)
{
    // Stamped at every save, since the empty state given for a new account has no "account"
    // member, and parseSyncState would refuse the file without it.
    if (auto* object = state.getDynamicObject(); object != nullptr && ! state.isArray())
        object->setProperty ("account", email);
    SafeFile::replaceWithText (syncStateFile(), JsonText::toMultiLine (state));
}

void recordItemState (juce::var& state, const juce::String& key, juce::int64 version, const juce::String& hash)
{
    auto* object = state.getDynamicObject();
    if (object == nullptr || state.isArray())
        return;

    // Small versions stay plain ints, as the state has always held them.
    const bool fitsInt = version >= std::numeric_limits<int>::min() && version <= std::numeric_limits<int>::max();
    // A new object replaces the old entry instead of being written into it, so a juce::var still
    // holding the old entry keeps its values.
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("v", fitsInt ? juce::var ((int)version) : juce::var (version));
    entry->setProperty ("h", hash);
    object->setProperty (key, juce::var (entry));
}

// version is written only when the result is true, so a caller's preset value survives a refusal.
bool readVersion (const juce::var& value, juce::int64& version)
{
    if (value.isInt() || value.isInt64())
    {
        version = (juce::int64)value;
        return true;
    }
    if (! value.isDouble())
        return false;

    // Whole numbers the reader took as doubles ("5.0", "1e3"): only where a double holds every integer.
    constexpr double kExactLimit = 9007199254740992.0; // 2^53
    const auto number = (double)value;
    // 5.5 fails the comparison with its floor and 1e16 exceeds the limit. The checks come before
    // the cast, which is undefined for a double outside the 64-bit range.
    if (! std::isfinite (number) || number != std::floor (number) || std::abs (number) > kExactLimit)
        return false;
    version = (juce::int64)number;
    return true;
}

} // namespace vlp::account
