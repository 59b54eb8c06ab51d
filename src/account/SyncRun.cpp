#include "account/SyncRun.h"

#include "account/AccountReplies.h"

#include "dsp/GermanText.h"
#include "state/JsonText.h"
#include "state/PresetFile.h"

#include <map>
#include <set>

namespace vlp::account
{

namespace
{
constexpr size_t kMaxStateCopyBytes = 64 * 1024 * 1024; // the run's copy of the state; the file is far smaller

/** A version from the server or the state (64-bit: counters past 2^31, time stamps in ms), else the fallback. */
juce::int64 versionOf (const juce::var& value, juce::int64 fallback)
{
    juce::int64 version = 0;
    return readVersion (value, version) ? version : fallback;
}

/** An item name as the log shows it: as it is when it is a plain name, else in quotes with its hidden characters
    escaped, and a long one cut with its length said, so that every name the log lists can be told apart. */
juce::String nameForLog (const juce::String& name)
{
    constexpr int kMaxLoggedChars = 60;
    bool plain = name.isNotEmpty() && sanitizeItemName (name) == name && ! name.containsAnyOf ("\",\\");
    for (auto c = name.getCharPointer(); plain && ! c.isEmpty(); ++c)
        plain = *c == ' ' || ! (isUnicodeBlank (*c) || isHiddenCharacter (*c));
    if (plain && name.length() <= kMaxLoggedChars)
        return name;

    juce::String shown ("\"");
    int count = 0;
    for (auto c = name.getCharPointer(); ! c.isEmpty() && count < kMaxLoggedChars; ++c, ++count)
    {
        const auto character = *c;
        if (character == '"' || character == '\\')
            shown << "\\" << juce::String::charToString (character);
        else if (character != ' ' && (isUnicodeBlank (character) || isHiddenCharacter (character)))
            shown << "\\u" << juce::String::toHexString ((int)character).toUpperCase().paddedLeft ('0', 4);
        else
            shown << juce::String::charToString (character);
    }
    shown << "\"";
    if (name.length() > kMaxLoggedChars)
        shown << juce::String::fromUTF8 ("… (") << name.length() << " Zeichen)";
    return shown;
}

juce::var propertyOf (const juce::var& object, const char* name)
{
    return PresetFile::isObject (object) ? object.getDynamicObject()->getProperty (name) : juce::var();
}

juce::var deepCopy (const juce::var& value)
{
    juce::var copy;
    if (! JsonText::parse (JsonText::toOneLine (value), copy, { kMaxStateCopyBytes, 64 }))
        return {};
    return copy;
}

void removeKey (juce::var& state, const juce::String& key)
{
    if (auto* object = state.getDynamicObject(); object != nullptr && ! state.isArray())
        object->removeProperty (key);
}

/** One run: the decisions of the list, item by item, over the transport. */
class Runner
{
public:
    Runner (const std::vector<SyncItem>& localItems, const juce::var& loaded, const juce::String& device,
            SyncTransport& link)
        : items (localItems), loadedState (loaded), deviceName (device), transport (link)
    {
        result.state = deepCopy (loadedState);
        if (! PresetFile::isObject (result.state))
            result.state = juce::var (new juce::DynamicObject());
    }

    SyncResult run()
    {
        HttpResponse list;
        if (! request ("GET", "/api/v1/sync", {}, list))
            return std::move (result);
        if (! list.isSuccess())
        {
            fail (list.errorMessage());
            return std::move (result);
        }
        if (! readList (list))
        {
            fail (invalidListError());
            return std::move (result);
        }

        std::set<juce::String> seen;
        for (const auto& item : items)
        {
            if (result.stopped)
                break;
            const auto key = syncItemKey (item.kind, item.name);
            seen.insert (key);
            decideLocal (item, key);
            transport.itemDone (result);
        }

        for (const auto& [key, element] : server)
        {
            if (result.stopped)
                break;
            if (seen.count (key) == 0)
            {
                decideServerOnly (key, element);
                transport.itemDone (result);
            }
        }
        return std::move (result);
    }

private:
    /** The server's items by key; false when the reply is no list of objects. Elements of kinds this program does
        not keep, or with names it would never give, are left alone. */
    bool readList (const HttpResponse& list)
    {
        juce::Array<juce::var> elements;
        if (const auto* parsed = propertyOf (list.body, "items").getArray())
        {
            elements = *parsed;
        }
        else
        {
            // A reply the reader refused as a whole may be a list of which only some elements are unreadable:
            // those are left out, the rest is synced.
            int unreadable = 0;
            if (list.bytes == nullptr
                || ! readArrayElements (*list.bytes, list.bytes->getSize(), "items", elements, unreadable))
                return false;
            if (unreadable > 0)
                juce::Logger::writeToLog ("Cloud-Abgleich: " + juce::String (unreadable)
                                          + utf8 (" unlesbare Einträge der Liste des Servers übergangen"));
            unreadableEntries += unreadable;
        }

        juce::StringArray foreign;
        for (const auto& element : elements)
        {
            if (! PresetFile::isObject (element))
                return false;
            const auto kind = element["kind"], name = element["name"];
            if (! kind.isString() || ! name.isString())
            {
                ++unreadableEntries; // it could be any item's
                continue;
            }
            if (! isKnownItemKind (kind.toString()))
                continue;
            const auto nameText = name.toString();
            if (! isOwnItemName (kind.toString(), nameText))
            {
                foreign.add (syncItemKey (kind.toString(), nameForLog (nameText)));
                continue;
            }
            if (nameText.isEmpty() || sanitizeItemName (nameText) != nameText)
                continue;
            server[syncItemKey (kind.toString(), nameText)] = element;
        }

        // Never applied: one of them would overwrite this computer's rules or settings at every run.
        if (! foreign.isEmpty())
            juce::Logger::writeToLog (utf8 ("Cloud-Abgleich: Einträge des Servers unter einem fremden Namen übergangen "
                                            "(nicht übernommen, auf dem Server belassen): ")
                                      + foreign.joinIntoString (", "));
        return true;
    }

    juce::var stateEntry (const juce::String& key) const
    {
        const auto entry = propertyOf (loadedState, key.toRawUTF8());
        return PresetFile::isObject (entry) ? entry : juce::var();
    }

    static juce::int64 serverVersion (const juce::var& element)
    {
        return juce::jmax ((juce::int64)0, versionOf (element["version"], 0));
    }
    static bool isDeleted (const juce::var& element) { return element["deleted"].isBool() && (bool)element["deleted"]; }

    void decideLocal (const SyncItem& item, const juce::String& key)
    {
        const auto st = stateEntry (key);
        const bool noState = st.isVoid();
        const bool localChanged = noState || JsonText::textOf (st["h"]) != item.hash;

        const auto found = server.find (key);
        if (found == server.end())
        {
            uploadItem (item, 0, false);
            return;
        }

        const auto& element = found->second;
        const auto version = serverVersion (element);

        if (isDeleted (element))
        {
            if (noState || localChanged)
            {
                uploadItem (item, version); // the local item comes back
            }
            else
            {
                result.toDelete.push_back ({ item.kind, item.name });
                removeKey (result.state, key);
                ++result.deleted;
            }
            return;
        }

        const auto agreedVersion = versionOf (st["v"], -1);
        const bool remoteChanged = noState || agreedVersion != version;

        // A server put back to an older version (restored from a backup) holds nothing newer than what was agreed:
        // the item here is the later work, changed since or not.
        const bool serverWentBack = ! noState && version < agreedVersion;

        if ((localChanged && remoteChanged) || serverWentBack)
        {
            bool ok = false;
            const auto data = downloadItem (item.kind, item.name, ok);
            if (! ok || data.isVoid())
                return;

            // The same content, or the local item is what storing this download gave (a run ended between
            // writing it and recording it).
            if (itemHash (data) == item.hash || storedItemHash (item.kind, item.name, data) == item.hash)
            {
                recordItemState (result.state, key, version, item.hash);
                return;
            }

            // Never agreed with the server: the account's settings, rules and profiles win over a computer that
            // has only just joined it (its own values are kept aside by the caller before the download is written).
            if (noState && item.kind != "preset")
            {
                queueDownload (item.kind, item.name, data, version, true);
                return;
            }

            decideConflict (item, key, data, version);
            uploadItem (item, version);
        }
        else if (localChanged)
        {
            uploadItem (item, version);
        }
        else if (remoteChanged)
        {
            bool ok = false;
            const auto data = downloadItem (item.kind, item.name, ok);
            if (ok && ! data.isVoid())
                queueDownload (item.kind, item.name, data, version, false);
        }
    }

    void decideServerOnly (const juce::String& key, const juce::var& element)
    {
        const auto kind = element["kind"].toString(), name = element["name"].toString();
        const auto version = serverVersion (element);

        if (isDeleted (element))
        {
            removeKey (result.state, key);
            return;
        }

        const auto st = stateEntry (key);
        if (! st.isVoid() && versionOf (st["v"], -1) == version)
        {
            deleteServerItem (kind, name, key, version); // deleted here since the last agreement
            return;
        }

        bool ok = false;
        const auto data = downloadItem (kind, name, ok);
        if (ok && ! data.isVoid())
            queueDownload (kind, name, data, version, false);
    }

    /** Both sides changed: the local item wins; a preset's server version is kept as a copy. The server's version
        is recorded with its content's hash, so that it is decided once: should the upload fail, the next run
        uploads the item again without making another copy. */
    void decideConflict (const SyncItem& item, const juce::String& key, const juce::var& serverData,
                         juce::int64 serverVersion)
    {
        ++result.conflicts;
        if (item.kind == "preset")
            queueConflictCopy (item.name, serverData);
        recordItemState (result.state, key, serverVersion, itemHash (serverData));
    }

    void queueDownload (const juce::String& kind, const juce::String& name, const juce::var& data, juce::int64 version,
                        bool firstContact)
    {
        const auto checked = checkDownloadedData (kind, name, data);
        if (checked.isVoid())
        {
            fail (invalidItemError (kind, name));
            return;
        }
        result.downloads.push_back ({ version, checked, name, kind, firstContact, {} });
        ++result.downloaded;
    }

    void queueConflictCopy (const juce::String& name, const juce::var& data)
    {
        auto copy = deepCopy (data);
        auto ownName = JsonText::textOf (propertyOf (copy, "name"));
        if (ownName.isEmpty())
            ownName = name;
        const auto copyName = conflictCopyName (ownName, 1); // the caller moves it on to a free name
        if (PresetFile::isObject (copy))
            copy.getDynamicObject()->setProperty ("name", copyName);

        const auto checked = checkDownloadedData ("preset", copyName, copy);
        if (checked.isVoid())
        {
            fail (invalidItemError ("preset", name));
            return;
        }
        result.downloads.push_back ({ -1, checked, copyName, "preset", false, ownName });
    }

    //==========================================================================================================

    /** Sends one request unless the run must stop; false when it did not get a reply to act on. */
    bool request (const juce::String& method, const juce::String& path, const juce::var& body, HttpResponse& reply)
    {
        if (result.stopped || transport.shouldStop())
        {
            result.stopped = true;
            return false;
        }

        reply = transport.send (method, path, body);

        if (transport.shouldStop())
        {
            result.stopped = true;
            return false;
        }
        if (reply.status == 0 && ! isTooLarge (reply))
        {
            // Without a connection every further item would wait out its own time-out.
            fail (reply.errorMessage());
            result.stopped = true;
            return false;
        }
        return true;
    }

    /** A reply that came but exceeded the size limit: the connection is sound, only this item cannot be read. */
    static bool isTooLarge (const HttpResponse& reply) { return reply.status == 0 && reply.error == replyTooLargeError(); }

    void fail (const juce::String& message)
    {
        result.error = message;
        ++result.failed;
    }

    /** The item's data on the server; void when it has none. ok is false when the request failed or the reply
        was refused (both counted as a failed item). */
    juce::var downloadItem (const juce::String& kind, const juce::String& name, bool& ok)
    {
        ok = false;
        HttpResponse reply;
        if (! request ("GET", syncItemPath (kind, name), {}, reply))
            return {};

        if (reply.status == 404)
        {
            ok = true;
            return {};
        }
        if (isTooLarge (reply))
        {
            result.tooLarge.addIfNotAlreadyThere (name); // skipped at every run, but said, and the others go on
            return {};
        }
        if (! reply.isSuccess())
        {
            fail (reply.errorMessage());
            return {};
        }
        if (! PresetFile::isObject (reply.body))
        {
            fail (invalidItemError (kind, name));
            return {};
        }
        ok = true;
        return reply.body.getDynamicObject()->getProperty ("data");
    }

    bool sendUpload (const SyncItem& item, juce::int64 baseVersion, HttpResponse& reply)
    {
        auto* body = new juce::DynamicObject();
        body->setProperty ("base_version", baseVersion);
        body->setProperty ("data", item.data);
        body->setProperty ("device_name", deviceName);
        return request ("PUT", syncItemPath (item.kind, item.name), juce::var (body), reply);
    }

    void uploadItem (const SyncItem& item, juce::int64 baseVersion, bool listed = true)
    {
        HttpResponse reply;
        if (! sendUpload (item, baseVersion, reply))
            return;

        if (reply.status == 409)
        {
            // An item it holds but did not list readably is refused this way at every run: that the user is told.
            if (! listed && unreadableEntries > 0)
            {
                result.unsynced.add (item.name);
                return;
            }

            // Written elsewhere since the list, or refused on this version: what the server holds now is decided
            // once, and the upload tried once more on its version.
            juce::int64 current = 0;
            if (! settleRefusedUpload (item, current) || ! sendUpload (item, current, reply))
                return;
            if (reply.status == 409)
            {
                result.refused.addIfNotAlreadyThere (item.name);
                return;
            }
        }

        if (! reply.isSuccess())
        {
            fail (reply.errorMessage());
            return;
        }

        // Only a reply naming the new version shows that the server holds the item: a portal's or a proxy's page,
        // an empty 200 or a 204 may have stored nothing, and recording it would let the old version come back.
        juce::int64 version = 0;
        if (! readVersion (propertyOf (reply.body, "version"), version) || version < 0)
        {
            fail (uploadUnconfirmedError (item.name));
            return;
        }
        recordItemState (result.state, syncItemKey (item.kind, item.name), version, item.hash);
        ++result.uploaded;
    }

    /** After a refused upload: fetches the item's entry and decides it as the list would have. True when the
        upload is to be tried again on the version the server holds (current); false when nothing more is to be
        sent for the item (it is there already, the server's values take its place, or the entry cannot be read). */
    bool settleRefusedUpload (const SyncItem& item, juce::int64& current)
    {
        HttpResponse reply;
        if (! request ("GET", syncItemPath (item.kind, item.name), {}, reply))
            return false;
        if (isTooLarge (reply))
        {
            result.tooLarge.addIfNotAlreadyThere (item.name);
            return false;
        }
        if (reply.status == 404 || (reply.isSuccess() && ! readVersion (propertyOf (reply.body, "version"), current)))
        {
            result.refused.addIfNotAlreadyThere (item.name); // no version to write on
            return false;
        }
        if (! reply.isSuccess())
        {
            fail (reply.errorMessage());
            return false;
        }

        const auto key = syncItemKey (item.kind, item.name);
        const auto data = propertyOf (reply.body, "data");
        if (! data.isVoid() && itemHash (data) == item.hash)
        {
            recordItemState (result.state, key, current, item.hash);
            return false;
        }

        // A version this run has not decided yet (a conflict already decided recorded its version).
        const auto known = propertyOf (result.state, key.toRawUTF8());
        if (! data.isVoid() && ! (PresetFile::isObject (known) && versionOf (known["v"], -1) == current))
        {
            if (stateEntry (key).isVoid() && item.kind != "preset")
            {
                queueDownload (item.kind, item.name, data, current, true); // as on first contact
                return false;
            }
            decideConflict (item, key, data, current);
        }
        return true;
    }

    void deleteServerItem (const juce::String& kind, const juce::String& name, const juce::String& key, juce::int64 version)
    {
        const auto path = syncItemPath (kind, name) + "?base_version=" + juce::String (version)
                          + "&device_name=" + juce::URL::addEscapeChars (deviceName, true, true);
        HttpResponse reply;
        if (! request ("DELETE", path, {}, reply))
            return;

        if (reply.isSuccess())
        {
            removeKey (result.state, key);
            ++result.deleted;
        }
        else if (reply.status != 409) // 409: changed elsewhere meanwhile; the next run downloads it again
        {
            fail (reply.errorMessage());
        }
    }

    const std::vector<SyncItem>& items;
    const juce::var& loadedState;
    const juce::String deviceName;
    SyncTransport& transport;
    std::map<juce::String, juce::var> server; // plain string order of the keys
    int unreadableEntries = 0;                // elements of the list that could not be read (or named no item)
    SyncResult result;
};
} // namespace

juce::String invalidListError()
{
    return utf8 ("Die Antwort des Servers ist keine gültige Liste der gesicherten Daten.");
}

juce::String invalidItemError (const juce::String& kind, const juce::String&)
{
    if (kind == "preset")
        return utf8 ("Ein Preset vom Server ist ungültig und wurde nicht übernommen.");
    if (kind == "profile")
        return utf8 ("Ein Mikrofonprofil vom Server ist ungültig und wurde nicht übernommen.");
    if (kind == "app_rules")
        return utf8 ("Die Programm-Profile vom Server sind ungültig und wurden nicht übernommen.");
    return utf8 ("Die Einstellungen vom Server sind ungültig und wurden nicht übernommen.");
}

juce::String signInChangedError()
{
    return utf8 ("Die Anmeldung hat sich während des Abgleichs geändert.");
}

bool isKnownItemKind (const juce::String& kind)
{
    return kind == "preset" || kind == "profile" || kind == "app_rules" || kind == "settings";
}

constexpr const char* kUnsyncedItemsNoteStart = "Nicht gesichert, weil der Eintrag auf dem Server unlesbar ist: ";

constexpr const char* kRefusedItemsNoteStart = "Nicht gesichert, weil der Server das Hochladen ablehnt: ";
constexpr const char* kTooLargeItemsNoteStart = "Nicht geladen, weil die Antwort des Servers zu groß ist: ";

namespace
{
juce::String noteOf (const char* start, const juce::StringArray& names)
{
    return names.isEmpty() ? juce::String() : utf8 (start) + names.joinIntoString (", ");
}
} // namespace

juce::String unsyncedItemsNote (const juce::StringArray& names)
{
    return noteOf (kUnsyncedItemsNoteStart, names);
}

juce::String refusedItemsNote (const juce::StringArray& names)
{
    return noteOf (kRefusedItemsNoteStart, names);
}

juce::String tooLargeItemsNote (const juce::StringArray& names)
{
    return noteOf (kTooLargeItemsNoteStart, names);
}

juce::StringArray syncResultNotes (const SyncResult& result)
{
    juce::StringArray notes { unsyncedItemsNote (result.unsynced), refusedItemsNote (result.refused),
                              tooLargeItemsNote (result.tooLarge) };
    notes.removeEmptyStrings();
    return notes;
}

bool holdsUnsyncedItemsNote (const juce::String& status)
{
    for (const auto* start : { kUnsyncedItemsNoteStart, kRefusedItemsNoteStart, kTooLargeItemsNoteStart })
        if (("\n" + status).contains ("\n" + utf8 (start)))
            return true;
    return false;
}

juce::String uploadUnconfirmedError (const juce::String& name)
{
    return utf8 ("Der Server hat das Hochladen nicht bestätigt: ") + name;
}

juce::var checkDownloadedData (const juce::String& kind, const juce::String& name, const juce::var& data)
{
    juce::var checked;
    if (kind == "preset")
        return readDownloadedPreset (data, name, checked) ? checked : juce::var();
    if (kind == "profile")
        return readDownloadedProfile (data, checked) ? checked : juce::var();
    if (kind == "app_rules")
    {
        const auto rules = propertyOf (data, "rules");
        return PresetFile::isObject (data) && (rules.isVoid() || rules.isArray()) ? data : juce::var();
    }
    if (kind == "settings")
        return PresetFile::isObject (data) ? data : juce::var();
    return {};
}

juce::String storedItemHash (const juce::String& kind, const juce::String& name, const juce::var& data)
{
    if (kind != "preset" && kind != "profile")
        return {};
    auto stored = checkDownloadedData (kind, name, data);
    if (stored.isVoid())
        return {};
    nameAfterItem (kind, name, stored);

    // Through its text, as a collection reads the stored item back.
    juce::var readBack;
    if (! JsonText::parse (JsonText::toOneLine (stored), readBack))
        return {};
    return itemHash (readBack);
}

SyncResult runSyncRequests (const std::vector<SyncItem>& items, const juce::var& loadedState,
                            const juce::String& deviceName, SyncTransport& transport)
{
    return Runner (items, loadedState, deviceName, transport).run();
}

} // namespace vlp::account
