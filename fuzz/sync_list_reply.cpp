// A whole cloud-backup run against a hostile service: any list reply, then any status and body for each item
// request that follows, through every decision of the run. What the run queues for writing must be what the
// computer's own checks accept, and after a request without a reply nothing more goes out.
//
// Input: one byte choosing the computer's sync state, the list reply, then per later request "\0", one byte
// choosing its status (status 0 either a lost connection or a reply too large) and its body.

#include "FuzzChecks.h"
#include "account/SyncRun.h"
#include "state/JsonText.h"

#include <set>

using namespace vlp;
using namespace vlp::account;

namespace
{
constexpr int kTooLarge = -1; // a reply that exceeded the size limit: status 0, but the connection is sound
constexpr int kStatuses[] = { 200, 201, 204, 404, 409, 401, 500, 0, kTooLarge };

juce::var parsed (const char* text)
{
    juce::var value;
    JsonText::parse (juce::String::fromUTF8 (text), value);
    return value;
}

/** The computer: two presets, a profile, rules and settings, always the same. */
const std::vector<SyncItem>& localItems()
{
    static const std::vector<SyncItem> items = [] {
        std::vector<SyncItem> made;
        const auto add = [&made] (const char* kind, const char* name, juce::var data) {
            made.push_back ({ kind, juce::String::fromUTF8 (name), data, itemHash (data) });
        };
        ChainParams params;
        add ("preset", "Talk", PresetFile::makeObject ("Talk", "", params));
        add ("preset", "Voice (warm)", PresetFile::makeObject ("Voice (warm)", "", params));
        add ("profile", "USB Mic", parsed (R"({"mic": "USB Mic", "params": {}, "preset": "", "modified": false, "noiseFloor": 0.0, "noiseRate": 0.0, "noiseProfile": ""})"));
        add ("app_rules", "main", parsed (R"({"rules": [], "autoSwitch": false})"));
        add ("settings", "main", parsed (R"({"uiMode": 0, "monitorVolume": 0.800000011920929, "monitorProcessed": true, "closeToTray": true})"));
        return made;
    }();
    return items;
}

/** None, agreed on every local item and one deleted here, or agreed on other contents. */
juce::var loadedState (uint8_t choice)
{
    juce::var state (new juce::DynamicObject());
    if (choice % 3 == 0)
        return state;
    for (const auto& item : localItems())
        recordItemState (state, syncItemKey (item.kind, item.name), 1, choice % 3 == 1 ? item.hash : juce::String ("0"));
    recordItemState (state, "preset/Alt", 2, "0");
    return state;
}

class ScriptedService : public SyncTransport
{
public:
    explicit ScriptedService (std::vector<std::pair<int, juce::String>> repliesInOrder) : replies (std::move (repliesInOrder)) {}

    HttpResponse send (const juce::String& method, const juce::String& path, const juce::var&) override
    {
        fuzz::require (! lostConnection, "a request after the connection was lost");
        fuzz::require (path.startsWith ("/api/v1/sync"), "a request outside the sync calls");
        fuzz::require (method == "GET" || method == "PUT" || method == "DELETE", "an unexpected method");
        ++requests;

        HttpResponse response;
        if (next < replies.size())
        {
            const auto& [status, body] = replies[next++];
            response.status = juce::jmax (0, status);
            if (status == kTooLarge)
            {
                response.error = replyTooLargeError();
            }
            else if (status != 0)
            {
                response.bytes = std::make_shared<const juce::MemoryBlock> (body.toRawUTF8(), body.getNumBytesAsUTF8());
                JsonText::parse (*response.bytes, response.body);
            }
        }
        else
        {
            response.status = 200;
        }
        lostConnection = response.status == 0 && response.error.isEmpty();
        if (method == "PUT")
        {
            ++uploads;
            juce::int64 version = 0;
            if (response.isSuccess() && readVersion (response.body["version"], version) && version >= 0)
                ++confirmedUploads;
        }
        return response;
    }

    bool shouldStop() override { return false; }

    size_t requests = 0;
    int uploads = 0, confirmedUploads = 0; // PUTs, and those whose reply named a version

private:
    std::vector<std::pair<int, juce::String>> replies;
    size_t next = 0;
    bool lostConnection = false;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    // The list reply, then "\0" + status byte + body per later request.
    std::vector<std::pair<int, juce::String>> replies;
    size_t start = 1;
    bool first = true;
    while (start <= size)
    {
        size_t end = start;
        while (end < size && data[end] != 0)
            ++end;
        if (first)
        {
            replies.push_back ({ 200, juce::String::fromUTF8 ((const char*)data + start, (int)(end - start)) });
            first = false;
        }
        else if (end > start)
        {
            const int status = kStatuses[data[start] % std::size (kStatuses)];
            replies.push_back ({ status, juce::String::fromUTF8 ((const char*)data + start + 1, (int)(end - start - 1)) });
        }
        start = end + 1;
    }

    ScriptedService service (replies);
    const auto result = runSyncRequests (localItems(), loadedState (data[0]), "Linux-PC", service);

    fuzz::require (PresetFile::isObject (result.state), "the state is no longer an object");
    fuzz::require (result.uploaded >= 0 && result.downloaded >= 0 && result.deleted >= 0 && result.conflicts >= 0,
                   "a negative count");
    fuzz::require (result.error.isEmpty() == (result.failed == 0), "a failure without a text, or a text without one");
    fuzz::require (result.uploaded <= service.confirmedUploads, "an upload counted without a version in its reply");
    fuzz::require (service.uploads <= 2 * (int)localItems().size(), "more than one upload and its one retry per item");

    // Every recorded version is a whole number of the run's own or the server's.
    if (auto* object = result.state.getDynamicObject())
        for (const auto& member : object->getProperties())
            if (member.name.toString() != "account")
                fuzz::require (member.value["v"].isInt() || member.value["v"].isInt64(), "a version recorded as no integer");

    std::set<juce::String> localKeys;
    for (const auto& item : localItems())
        localKeys.insert (syncItemKey (item.kind, item.name));

    int counted = 0;
    for (const auto& download : result.downloads)
    {
        fuzz::require (isKnownItemKind (download.kind), "a download of an unknown kind");
        fuzz::require (download.name.isNotEmpty() && sanitizeItemName (download.name) == download.name, "a download without a clean name");
        fuzz::require (! (download.firstContact && download.kind == "preset"), "a preset replaced on first contact");
        fuzz::require (! checkDownloadedData (download.kind, download.name, download.data).isVoid(), "a download the checks refuse");

        if (download.version < 0)
        {
            fuzz::require (download.kind == "preset" && download.version == -1, "a copy of something other than a preset");
            continue;
        }
        ++counted;
        if (download.kind == "preset")
        {
            juce::var preset;
            fuzz::require (readDownloadedPreset (download.data, download.name, preset), "a preset an import refuses");
            fuzz::requireSaneParams (paramsFromJson (preset["params"]));
        }
        else if (download.kind == "profile")
        {
            juce::var profile;
            fuzz::require (readDownloadedProfile (download.data, profile), "a profile that would not be stored");
            fuzz::requireSaneParams (paramsFromJson (profile["params"]));
        }
        else if (download.kind == "settings")
        {
            const auto settings = readDownloadedSettings (download.data);
            fuzz::require (settings.monitorVolume >= 0.0f && settings.monitorVolume <= 1.0f, "a monitor volume out of range");
        }
    }
    fuzz::require (counted == result.downloaded, "downloads miscounted");

    for (const auto& deletion : result.toDelete)
        fuzz::require (localKeys.count (syncItemKey (deletion.kind, deletion.name)) == 1, "a deletion of an item this computer does not hold");
    return 0;
}
