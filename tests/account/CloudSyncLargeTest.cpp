// A large account against the test service: thousands of presets from the server written without holding the
// message thread for long, the state kept as a run goes so that a run killed while it writes leaves nothing to
// fetch, copy or send twice, and one connection for all of a run's requests.

#include "account/ChildComputer.h"
#include "account/HttpRequest.h"
#include "account/SyncRun.h"
#include "state/AppStateFixture.h"

#include <dirent.h>

#include <algorithm>
#include <set>

namespace vlp::test
{
namespace
{
using namespace vlp::account;

/** A preset as another version of the program uploaded it: of its parameters only the ratio, so that the file
    written here (every parameter) is not the server's data byte for byte. */
juce::var sparsePreset (const juce::String& name, double ratio)
{
    return jsonObject ({ { "format", PresetFile::kFormat }, { "version", 1 }, { "name", name }, { "description", "" },
                         { "params", jsonObject ({ { "comp.ratio", ratio } }) } });
}

/** Stores the presets "Cloud 0" ... "Cloud <count - 1>" in the service as another computer would, and after them
    the marks of as many presets "Entfernt 0" ... that another computer deleted. */
void putCloudPresets (TestService& service, int count, int deletedCount = 0)
{
    juce::Array<juce::var> items;
    for (int i = 0; i < count; ++i)
    {
        const auto name = "Cloud " + juce::String (i);
        items.add (jsonObject ({ { "kind", "preset" }, { "name", name }, { "data", sparsePreset (name, 1.0 + i % 10) } }));
    }
    for (int i = 0; i < deletedCount; ++i)
        items.add (jsonObject ({ { "kind", "preset" }, { "name", "Entfernt " + juce::String (i) }, { "deleted", true } }));
    service.control ("/_test/sync/put_many", jsonObject ({ { "email", SyncComputer::kEmail }, { "items", items } }));
}

/** The sync calls in the service's log: "METHOD path", queries left out, and the connections they came on. */
struct SyncCalls
{
    explicit SyncCalls (TestService& service)
    {
        for (const auto& entry : service.log())
        {
            const auto path = entry["path"].toString().upToFirstOccurrenceOf ("?", false, false);
            if (! path.startsWith ("/api/v1/sync"))
                continue;
            calls.add (entry["method"].toString() + " " + path);
            ports.insert ((int)entry["client_port"]);
        }
    }

    int count (const juce::String& prefix) const
    {
        return (int)std::count_if (calls.begin(), calls.end(), [&] (const juce::String& c) { return c.startsWith (prefix); });
    }

    juce::StringArray calls;
    std::set<int> ports;
};

/** Runs the message loop until the condition holds, timing each message it dispatches: the longest is the
    longest the window would not have answered. */
struct TimedMessageLoop
{
    bool runUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
        while (! condition() && juce::Time::getMillisecondCounter() < end)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            if (juce::dispatchNextMessageOnSystemQueue (true))
                longestMs = std::max (longestMs, juce::Time::getMillisecondCounterHiRes() - start);
            else
                juce::Thread::sleep (1);
            if (onEachMessage)
                onEachMessage();
        }
        return condition();
    }

    double longestMs = 0;
    std::function<void()> onEachMessage;
};

/** The user preset files in a folder, counted without the parsing a listing would do. */
int presetFilesIn (const juce::File& folder)
{
    int count = 0;
    if (DIR* dir = ::opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (const auto* entry = ::readdir (dir))
            if (entry->d_name[0] != '.' && juce::String (entry->d_name).endsWith (PresetFile::kExtension))
                ++count;
        ::closedir (dir);
    }
    return count;
}

class CloudSyncLargeTest : public AppStateFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.isRunning()) << "the test service did not start (python3 and openssl needed)";
        createState();
    }

    TestService service;
};

TEST_F (CloudSyncLargeTest, AThousandPresetsFromTheServerAreWrittenInShortSlicesOverOneConnection)
{
    // A list of 2000 items: 1000 presets to fetch and write (each costs a durable file write: the benchmark
    // takes 2000 of them), and the marks of 1000 deleted elsewhere.
    constexpr int kPresets = 1000;
    putCloudPresets (service, kPresets, 1000);

    SyncComputer a (*state, service.baseUrl());
    a.execute (command ("signIn")); // backup still off: no run yet
    bool switched = false;
    a.account().setCloudSyncEnabled (true, [&] (const HttpResponse&) { switched = true; });
    ASSERT_TRUE (runMessagesUntil ([&] { return switched; }, 20000));
    service.reset();

    // The run, with every message the loop dispatches timed, as the window's loop would dispatch them (the
    // click's own collection included), and the status the account page would show at each.
    TimedMessageLoop loop;
    juce::StringArray progress;
    loop.onEachMessage = [&] {
        const auto status = a.sync().getStatusText();
        if (status.contains (" von ") && ! progress.contains (status))
            progress.add (status);
    };
    juce::String status;
    bool done = false;
    const auto clickStart = juce::Time::getMillisecondCounterHiRes();
    a.sync().syncNow ([&] (const juce::String& text) { status = text; done = true; });
    loop.longestMs = juce::Time::getMillisecondCounterHiRes() - clickStart;
    ASSERT_TRUE (loop.runUntil ([&] { return done; }, 240000)) << "the run did not end";

    EXPECT_TRUE (status.endsWith ("(2 hochgeladen, 1000 geladen)")) << status;
    int userPresets = 0;
    for (const auto& entry : state->listPresets())
        userPresets += entry.isFactory ? 0 : 1;
    EXPECT_EQ (userPresets, kPresets);

    // A generous bound for a busy machine under the sanitizers: the figures are the benchmark's.
    EXPECT_LT (loop.longestMs, 1000.0) << "the window went without answering for that long at once";
    EXPECT_FALSE (progress.isEmpty()) << "the status shows how far the writing has got";
    if (! progress.isEmpty())
        EXPECT_TRUE (progress[0].startsWith (juce::String::fromUTF8 ("Abgleich läuft … "))) << progress[0];

    const SyncCalls run (service);
    EXPECT_EQ (run.count ("GET /api/v1/sync/preset/"), kPresets);
    EXPECT_LE (run.ports.size(), 2u) << "the run's " << run.calls.size() << " requests came on " << run.ports.size()
                                     << " connections";

    // Each preset was recorded as it is stored here: the next run has nothing to fetch or send.
    service.reset();
    EXPECT_TRUE (a.syncNow().startsWith ("Zuletzt abgeglichen: "));
    EXPECT_EQ (SyncCalls (service).calls, juce::StringArray ("GET /api/v1/sync"));
}

TEST_F (CloudSyncLargeTest, ARunKilledWhileWritingLeavesNothingToFetchCopyOrSendAgain)
{
    constexpr int kCloudPresets = 600, kOwnPresets = 30;
    putCloudPresets (service, kCloudPresets);

    // B has presets of its own, which its first run uploads before it writes the server's.
    const auto root = folders.root.getChildFile ("computer-b");
    const auto appData = root.getChildFile ("config").getChildFile ("Vellora Pro");
    const auto presetFolder = appData.getChildFile ("Presets");
    int writtenAtKill = 0;
    {
        ChildComputer b (root, service.baseUrl());
        ASSERT_TRUE (b.isRunning());
        for (int i = 0; i < kOwnPresets; ++i)
            b.call (command ("writePreset", { { "name", "Eigen " + juce::String (i) }, { "ratio", 2.0 } }));
        b.call (command ("signIn")); // backup still off: no run yet

        // Switching the backup on starts the run; B is killed once it has written half of the server's presets.
        ASSERT_TRUE (b.send (command ("enable")));
        const auto end = juce::Time::getMillisecondCounter() + 180000;
        while ((writtenAtKill = presetFilesIn (presetFolder)) < kOwnPresets + kCloudPresets / 2
               && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (1);
        b.kill();
    }
    const auto written = presetFilesIn (presetFolder);
    ASSERT_GE (writtenAtKill, kOwnPresets + kCloudPresets / 2) << "B never got to writing the server's presets";
    ASSERT_LT (written, kOwnPresets + kCloudPresets) << "B had written everything before it was killed";

    // What B's state file holds now is what the run had agreed by then.
    const auto kept = parseSyncState (appData.getChildFile ("cloud_sync_state.json").loadFileAsString(), SyncComputer::kEmail);
    int cloudRecorded = 0, ownRecorded = 0;
    for (const auto& member : kept.getDynamicObject()->getProperties())
    {
        cloudRecorded += member.name.toString().startsWith ("preset/Cloud ") ? 1 : 0;
        ownRecorded += member.name.toString().startsWith ("preset/Eigen ") ? 1 : 0;
    }
    EXPECT_EQ (ownRecorded, kOwnPresets) << "every upload is on disk";
    EXPECT_GT (cloudRecorded, 0) << "written presets are on disk as the run goes";

    // B starts again (signing in anew) and runs to its end.
    appData.getChildFile ("account.dat").deleteFile();
    service.reset();
    ChildComputer again (root, service.baseUrl());
    ASSERT_TRUE (again.isRunning());
    const auto status = again.call (command ("signIn"))["status"].toString();
    EXPECT_TRUE (status.startsWith ("Zuletzt abgeglichen: ")) << status;
    EXPECT_FALSE (status.contains ("Konflikte")) << status;

    const SyncCalls clean (service);
    EXPECT_EQ (clean.count ("PUT "), 0) << "nothing unchanged is sent again:\n" << clean.calls.joinIntoString ("\n");
    EXPECT_EQ (clean.count ("GET /api/v1/sync/preset/Eigen"), 0) << "nothing uploaded is fetched to compare";
    EXPECT_EQ (clean.count ("GET /api/v1/sync/preset/Cloud"), kCloudPresets - cloudRecorded)
        << "only what the killed run had not recorded is fetched";

    const auto presets = again.call (command ("presets"))["presets"];
    ASSERT_TRUE (presets.getDynamicObject() != nullptr);
    int copies = 0;
    for (const auto& p : presets.getDynamicObject()->getProperties())
        copies += p.name.toString().contains ("(Cloud") ? 1 : 0;
    EXPECT_EQ (copies, 0) << "no preset is copied as a conflict with itself";
    EXPECT_EQ (presets.getDynamicObject()->getProperties().size(), kOwnPresets + kCloudPresets);
}

} // namespace
} // namespace vlp::test
