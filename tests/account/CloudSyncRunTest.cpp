// The cloud backup's runs against the test service's sync store: two computers (the second in a child process,
// since the program's folders are process-wide), a computer joining an account that already holds values, the
// triggers, and what a failing or hostile service, a sign-in that changes and the program closing do to a run.

#include "account/ChildComputer.h"
#include "account/SyncRun.h"
#include "dsp/ParamFields.h"
#include "state/AppStateFixture.h"
#include "support/FakeRunningPrograms.h"

#include <map>

namespace vlp::test
{
namespace
{
using namespace vlp::account;

juce::String u8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

/** The counts a successful run shows ("1 hochgeladen, 0 geladen"), "" when it shows none, or the whole text of a
    run that did not succeed. */
juce::String countsOf (const juce::var& status)
{
    const auto text = status.toString();
    if (! text.startsWith ("Zuletzt abgeglichen: "))
        return "not a success: " + text;
    return text.fromFirstOccurrenceOf ("  (", false, false).upToLastOccurrenceOf (")", false, false);
}

/** The user presets of a computer as "name=ratio|..." in name order. */
juce::String presetsOf (const juce::var& reply)
{
    juce::StringArray entries;
    if (auto* presets = reply["presets"].getDynamicObject())
        for (const auto& p : presets->getProperties())
            entries.add (p.name.toString() + "=" + juce::String ((double)p.value, 1));
    entries.sort (false);
    return entries.joinIntoString ("|");
}

juce::var array (std::initializer_list<juce::var> values)
{
    return juce::Array<juce::var> (values);
}

/** A stored microphone profile as the service would hold it for another computer. */
juce::var profileData (const juce::String& mic, float gainDb)
{
    ChainParams params;
    params.input.gainDb = gainDb;
    return jsonObject ({ { "mic", mic }, { "params", paramsToJson (params) }, { "preset", "Natural Studio" },
                         { "modified", true }, { "noiseFloor", -61.5 }, { "noiseRate", 48000.0 }, { "noiseProfile", "" } });
}

juce::var presetData (const juce::String& name, float ratio)
{
    ChainParams params;
    params.comp.ratio = ratio;
    params.sanitize();
    return PresetFile::makeObject (name, {}, params);
}

/** Computer A in this process, the test service, and the service's store and log. */
class CloudSyncRunTest : public AppStateFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.isRunning()) << "the test service did not start (python3 and openssl needed)";
        createState();
        a = std::make_unique<SyncComputer> (*state, service.baseUrl());
    }

    void TearDown() override { a.reset(); }

    juce::var onA (const juce::var& c) { return a->execute (c); }

    /** Signs A in and switches the backup on; the status of the run that follows. */
    juce::String joinA()
    {
        onA (command ("signIn"));
        return onA (command ("enable"))["status"].toString();
    }

    /** Stores an item in the service as another computer would. */
    juce::var putOnServer (const juce::String& kind, const juce::String& name, const juce::var& data, bool deleted = false)
    {
        return service.control ("/_test/sync/put", jsonObject ({ { "email", SyncComputer::kEmail }, { "kind", kind },
                                                                 { "name", name }, { "data", data }, { "deleted", deleted } }));
    }

    juce::var serverItem (const juce::String& key)
    {
        return service.control ("/_test/sync", jsonObject ({ { "email", SyncComputer::kEmail } }))[juce::Identifier (key)];
    }

    /** The sync calls since the last reset as "METHOD path" lines, queries left out. */
    juce::StringArray syncCalls()
    {
        juce::StringArray calls;
        for (const auto& entry : service.log())
            if (entry["path"].toString().startsWith ("/api/v1/sync"))
                calls.add (entry["method"].toString() + " " + entry["path"].toString().upToFirstOccurrenceOf ("?", false, false));
        return calls;
    }

    /** Every local item's key and hash: what a run could lose. */
    juce::String localItems()
    {
        juce::StringArray lines;
        for (const auto& item : a->sync().collectLocalItems())
            lines.add (syncItemKey (item.kind, item.name) + " " + item.hash);
        return lines.joinIntoString ("\n");
    }

    TestService service;
    std::unique_ptr<SyncComputer> a;
};

/** Run only as the child of the two-computer test: computer B, serving the commands of the test on its pipe. */
class SyncComputerChild : public AppStateFixture
{
};

TEST_F (SyncComputerChild, ServesCommands)
{
    const char* root = std::getenv ("VLP_SYNC_CHILD_ROOT");
    const char* url = std::getenv ("VLP_SYNC_CHILD_URL");
    if (root == nullptr || url == nullptr)
        GTEST_SKIP() << "runs only as the second computer of CloudSyncRunTest";

    folders.roaming = juce::File (root).getChildFile ("config");
    folders.local = juce::File (root).getChildFile ("share");
    createState();
    SyncComputer computer (*state, url);
    ChildComputer::serve (computer);
}

//==============================================================================================================

TEST_F (CloudSyncRunTest, TwoComputersKeepEachOtherInStep)
{
    ChildComputer b (folders.root.getChildFile ("computer-b"), service.baseUrl());
    ASSERT_TRUE (b.isRunning());
    const auto onB = [&b] (const juce::var& c) { return b.call (c); };

    // A: a preset, a calibrated microphone, a rule and its settings; backup switched on after signing in.
    onA (command ("writePreset", { { "name", "Talk" }, { "ratio", 3.0 } }));
    onA (command ("mic", { { "name", "USB Mic" }, { "gain", 4.0 } }));
    onA (command ("set", { { "uiMode", 2 }, { "monitorVolume", 0.5 }, { "autoSwitch", true },
                           { "rules", array ({ jsonObject ({ { "process", "discord" }, { "preset", "Talk" } }) }) } }));
    EXPECT_EQ (countsOf (joinA()), "4 hochgeladen, 0 geladen") << "first run against an empty account";

    // B: a fresh installation with the same microphone at its default, signing in with backup already on.
    onB (command ("mic", { { "name", "USB Mic" }, { "gain", 0.0 } }));

    struct Step
    {
        const char* what;
        char computer;           // 'A' or 'B'
        juce::var action;        // the command; "sync" runs are checked against counts
        const char* counts;      // expected status counts of a run (nullptr for other commands)
        std::function<void()> check;
    };

    const auto presetsOnA = [&] { return presetsOf (onA (command ("presets"))); };
    const auto presetsOnB = [&] { return presetsOf (onB (command ("presets"))); };
    const auto sync = command ("sync");

    const Step steps[] = {
        { "an unchanged run sends only the list request", 'A', sync, "",
          [&] { EXPECT_EQ (syncCalls(), juce::StringArray ({ "GET /api/v1/sync" })); } },
        { "B joins: the account's preset, profile, rules and settings arrive; B's own defaults are kept aside", 'B',
          command ("signIn"), "0 hochgeladen, 4 geladen",
          [&] {
              EXPECT_EQ (presetsOnB(), "Talk=3.0");
              const auto got = onB (command ("get"));
              EXPECT_EQ ((int)got["uiMode"], 2);
              EXPECT_FLOAT_EQ ((float)(double)got["monitorVolume"], 0.5f);
              EXPECT_EQ (got["rules"].toString(), "discord>Talk");
              EXPECT_TRUE ((bool)got["autoSwitch"]);
              const auto gains = onB (command ("gains", { { "mic", "USB Mic" } }));
              EXPECT_FLOAT_EQ ((float)(double)gains["live"], 4.0f) << "the downloaded profile is the live setting";
              EXPECT_FLOAT_EQ ((float)(double)gains["profile"], 4.0f);
              EXPECT_EQ ((int)onB (command ("backups"))["count"], 1);
          } },
        { "B's next run changes nothing", 'B', sync, "",
          [&] { EXPECT_EQ (syncCalls(), juce::StringArray ({ "GET /api/v1/sync" })); } },
        { "made on A", 'A', command ("writePreset", { { "name", "Neu" }, { "ratio", 5.0 } }), nullptr, {} },
        { "A uploads it", 'A', sync, "1 hochgeladen, 0 geladen", {} },
        { "it appears on B", 'B', sync, "0 hochgeladen, 1 geladen", [&] { EXPECT_EQ (presetsOnB(), "Neu=5.0|Talk=3.0"); } },
        { "edited on B", 'B', command ("writePreset", { { "name", "Neu" }, { "ratio", 6.0 } }), nullptr, {} },
        { "B uploads the edit", 'B', sync, "1 hochgeladen, 0 geladen", {} },
        { "A gets the edit", 'A', sync, "0 hochgeladen, 1 geladen", [&] { EXPECT_EQ (presetsOnA(), "Neu=6.0|Talk=3.0"); } },
        { "edited on A", 'A', command ("writePreset", { { "name", "Neu" }, { "ratio", 7.0 } }), nullptr, {} },
        { "and differently on B", 'B', command ("writePreset", { { "name", "Neu" }, { "ratio", 8.0 } }), nullptr, {} },
        { "A uploads first", 'A', sync, "1 hochgeladen, 0 geladen", {} },
        { "B keeps its own and A's as a copy", 'B', sync, "1 hochgeladen, 0 geladen, 1 Konflikte",
          [&] { EXPECT_EQ (presetsOnB(), "Neu (Cloud)=7.0|Neu=8.0|Talk=3.0"); } },
        { "B's next run uploads the copy", 'B', sync, "1 hochgeladen, 0 geladen", {} },
        { "A gets both", 'A', sync, "0 hochgeladen, 2 geladen",
          [&] { EXPECT_EQ (presetsOnA(), "Neu (Cloud)=7.0|Neu=8.0|Talk=3.0"); } },
        { "the microphone is recalibrated on A", 'A', command ("mic", { { "name", "USB Mic" }, { "gain", 1.0 } }), nullptr, {} },
        { "and on B", 'B', command ("mic", { { "name", "USB Mic" }, { "gain", 2.0 } }), nullptr, {} },
        { "A uploads its profile", 'A', sync, "1 hochgeladen, 0 geladen", {} },
        { "B's profile wins without a copy", 'B', sync, "1 hochgeladen, 0 geladen, 1 Konflikte",
          [&] { EXPECT_EQ (presetsOnB(), "Neu (Cloud)=7.0|Neu=8.0|Talk=3.0"); } },
        { "A takes B's profile as its live setting", 'A', sync, "0 hochgeladen, 1 geladen",
          [&] { EXPECT_FLOAT_EQ ((float)(double)onA (command ("gains", { { "mic", "USB Mic" } }))["live"], 2.0f); } },
        { "the same edit on A", 'A', command ("set", { { "uiMode", 1 } }), nullptr, {} },
        { "and on B", 'B', command ("set", { { "uiMode", 1 } }), nullptr, {} },
        { "A uploads it", 'A', sync, "1 hochgeladen, 0 geladen", {} },
        { "B finds the same content and only records the version", 'B', sync, "",
          [&] {
              EXPECT_EQ (syncCalls(), juce::StringArray ({ "GET /api/v1/sync", "GET /api/v1/sync/settings/main" }));
              EXPECT_EQ ((int)onB (command ("syncState"))["state"]["settings/main"]["v"], (int)serverItem ("settings/main")["version"]);
          } },
        { "B's next run sends only the list", 'B', sync, "",
          [&] { EXPECT_EQ (syncCalls(), juce::StringArray ({ "GET /api/v1/sync" })); } },
        { "deleted on A", 'A', command ("deletePreset", { { "name", "Talk" } }), nullptr, {} },
        { "A deletes it on the server", 'A', sync, "0 hochgeladen, 0 geladen",
          [&] { EXPECT_TRUE ((bool)serverItem ("preset/Talk")["deleted"]); } },
        { "B deletes it too", 'B', sync, "0 hochgeladen, 0 geladen", [&] { EXPECT_EQ (presetsOnB(), "Neu (Cloud)=7.0|Neu=8.0"); } },
        { "edited on B", 'B', command ("writePreset", { { "name", "Neu" }, { "ratio", 9.0 } }), nullptr, {} },
        { "while A deletes it", 'A', command ("deletePreset", { { "name", "Neu" } }), nullptr, {} },
        { "A's deletion reaches the server first", 'A', sync, "0 hochgeladen, 0 geladen", {} },
        { "B's edit brings it back", 'B', sync, "1 hochgeladen, 0 geladen", {} },
        { "and A gets it again", 'A', sync, "0 hochgeladen, 1 geladen", [&] { EXPECT_EQ (presetsOnA(), "Neu (Cloud)=7.0|Neu=9.0"); } },
        { "deleted on B", 'B', command ("deletePreset", { { "name", "Neu (Cloud)" } }), nullptr, {} },
        { "while A edits it", 'A', command ("writePreset", { { "name", "Neu (Cloud)" }, { "ratio", 10.0 } }), nullptr, {} },
        { "A's newer version reaches the server first", 'A', sync, "1 hochgeladen, 0 geladen", {} },
        { "B's deletion loses: the preset comes back", 'B', sync, "0 hochgeladen, 1 geladen",
          [&] { EXPECT_EQ (presetsOnB(), "Neu (Cloud)=10.0|Neu=9.0"); } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        service.reset();
        const auto reply = step.computer == 'A' ? onA (step.action) : onB (step.action);
        ASSERT_TRUE (reply.isObject()) << "computer " << step.computer << " did not answer";
        if (step.counts != nullptr)
            EXPECT_EQ (countsOf (reply["status"]), juce::String (step.counts));
        if (step.check)
            step.check();
    }

    // In the end both computers hold the same items.
    EXPECT_EQ (presetsOnA(), presetsOnB());
    const auto settingsA = onA (command ("get")), settingsB = onB (command ("get"));
    EXPECT_EQ (JsonText::toOneLine (settingsA), JsonText::toOneLine (settingsB));
}

} // namespace
} // namespace vlp::test
