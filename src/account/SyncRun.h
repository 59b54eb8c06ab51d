#pragma once

#include "account/HttpResponse.h"
#include "account/SyncItem.h"

#include <vector>

namespace vlp::account
{

struct SyncResult;

/** The way a sync run reaches the web service; the run itself owns no connection. Called on the run's thread. */
class SyncTransport
{
public:
    virtual ~SyncTransport() = default;

    /** One authorised request to a path below the service's address. */
    virtual HttpResponse send (const juce::String& method, const juce::String& path, const juce::var& body) = 0;

    /** True once the run must send nothing more: the program is closing, or the sign-in it began under ended. */
    virtual bool shouldStop() = 0;

    /** Called after each item the run has dealt with, with the result so far: what its state records by then was
        agreed with the server, apart from the entries of items still waiting in toDelete. Nothing by default. */
    virtual void itemDone (const SyncResult& soFar) { juce::ignoreUnused (soFar); }
};

/** What one run found and decided; handed from the run's thread to the message thread, which applies it. */
struct SyncResult
{
    struct LocalDeletion
    {
        juce::String kind, name;
    };

    juce::String error;     // German text of the last failed request or refused reply; empty when all went well
    int uploaded = 0;       // uploads answered with 2xx
    int downloaded = 0;     // items queued for writing locally (conflict copies not counted)
    int deleted = 0;        // local items deleted for the server, plus server items deleted for this computer
    int conflicts = 0;      // items changed on both sides with different contents
    int failed = 0;         // items whose request failed or whose data was refused
    bool stopped = false;   // the run ended early: lost connection, closing, or the sign-in ended
    juce::StringArray unsynced; // local items refused (409) because their entry on the server cannot be read here:
                                // refused again at every run until the user acts
    juce::StringArray refused;  // local items the server refused (409) again after its entry was fetched and decided
    juce::StringArray tooLarge; // items whose reply exceeded the size limit: skipped, the rest of the run goes on
    std::vector<LocalDeletion> toDelete;
    std::vector<SyncDownload> downloads; // in the order found
    juce::var state;        // the run's working copy of the sync state (an object)
};

/** The text of a list reply without an "items" array, or with an element that is no object. */
juce::String invalidListError();

/** The text of an item whose data from the server is no usable preset, profile, rule list or settings object. */
juce::String invalidItemError (const juce::String& kind, const juce::String& name);

/** The text when the sign-in changed while a run was under way. */
juce::String signInChangedError();

/** True for the kinds this program keeps: "preset", "profile", "app_rules" and "settings". */
bool isKnownItemKind (const juce::String& kind);

/** The status line under a run's result naming the local items the server refuses at every run, because their
    entry there cannot be read; empty when there are none. */
juce::String unsyncedItemsNote (const juce::StringArray& names);

/** The status line naming the local items the server refuses to take even on the version it holds now; empty
    when there are none. */
juce::String refusedItemsNote (const juce::StringArray& names);

/** The status line naming the items skipped because the server's reply for them is larger than any reply may
    be; empty when there are none. */
juce::String tooLargeItemsNote (const juce::StringArray& names);

/** The note lines of a run's result (unsynced, refused, too large), in that order; empty when it has none. */
juce::StringArray syncResultNotes (const SyncResult& result);

/** True when a status text holds a line of one of those notes. */
bool holdsUnsyncedItemsNote (const juce::String& status);

/** The text of an upload answered with success but without the version the item now has on the server (a
    portal's or proxy's page, an empty reply): the upload did not happen as far as the run can tell. */
juce::String uploadUnconfirmedError (const juce::String& name);

/**
    Downloaded data checked as it will be written: a preset as an import, a profile as a stored one, program rules
    and settings as objects. Returns the data to write (presets and profiles in their stored form), or void when it
    must not be written.
*/
juce::var checkDownloadedData (const juce::String& kind, const juce::String& name, const juce::var& data);

/** The hash a downloaded preset or profile has once a run has stored it here (checked by checkDownloadedData,
    named after its item by nameAfterItem, as the next collection reads it back); empty for other kinds and for
    data that would not be stored. Equal to a local item's hash when that item is what storing the download gives,
    as after a run that was killed between writing an item and recording it. */
juce::String storedItemHash (const juce::String& kind, const juce::String& name, const juce::var& data);

/**
    One sync run against the service: the list, then per local item and per server-only item the decision, with
    at most one download and one upload per item, one after another on the calling thread. Works only on its
    arguments and the transport; the caller applies the result on the message thread.

    Items that have never been agreed with the server (no entry in the state) and exist there too take the
    server's version for settings, program rules and microphone profiles: the download is marked firstContact,
    so that the caller keeps the local values recoverable before writing it. Presets keep the usual rule (the
    local one wins, the server's becomes a " (Cloud)" copy).

    Program rules and settings are taken only under the name this program writes ("main"); the server's items of
    those kinds under other names are named in the log and left alone.

    An upload counts only when the reply names the item's new version. One refused with 409 has the item's entry
    fetched and the conflict decided once (a preset's " (Cloud)" copy at most once per server version, since the
    version whose content was kept is recorded), then the upload is tried once more on the server's version; a
    second refusal names the item as not backed up. A server version below the agreed one (a server restored
    from a backup) is a conflict that the local item wins, even unchanged here.

    The run stops at the first request that got no reply at all and whenever the transport says so; whatever it
    decided before stays in the result. A reply larger than the limit is no lost connection: that item is
    skipped and named, and the run goes on.
*/
SyncResult runSyncRequests (const std::vector<SyncItem>& items, const juce::var& loadedState,
                            const juce::String& deviceName, SyncTransport& transport);

} // namespace vlp::account
