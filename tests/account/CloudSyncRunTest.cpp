// The cloud backup's runs against the test service's sync store: two computers (the second in a child process,
// since the program's folders are process-wide), a computer joining an account that already holds values, the
// triggers, and what a failing or hostile service, a sign-in that changes and the program closing do to a run.

#include "account/ChildComputer.h"
#include "account/SyncRun.h"
#include "dsp/ParamFields.h"
#include "state/AppStateFixture.h"
#include "support/FakeRunningPrograms.h"
#include "ui/Translation.h"

#include <map>

namespace vlp::test
{
namespace
{
using namespace vlp::account;

// JUCE's String constructor from a plain const char* expects ASCII, so German texts with umlauts
// or the one-character ellipsis go through here. A text compared against a status has to be built
// the same way, or the two differ in their characters.
juce::String u8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

/** The counts a successful run shows ("1 hochgeladen, 0 geladen"), "" when it shows none, or the whole text of a
    run that did not succeed. */
juce::String countsOf (const juce::var& status)
{
    // A failed run comes back with a prefix instead of as "", because "" already means a
    // successful run that shows no counts. A test that expects "" therefore fails on an error and
    // prints the error text with it.
    const auto text = status.toString();
    if (! text.startsWith ("Zuletzt abgeglichen: "))
        return "not a success: " + text;
    // The counts stand in brackets after two spaces: "Zuletzt abgeglichen: 13.12.2026 09:40  (3
    // hochgeladen, 0 geladen)" gives "3 hochgeladen, 0 geladen". Without such a bracket the first
    // cut already yields an empty text. A note on a second line falls away too, as long as it
    // holds no closing bracket itself.
    return text.fromFirstOccurrenceOf ("  (", false, false).upToLastOccurrenceOf (")", false, false);
}

/** The user presets of a computer as "name=ratio|..." in name order. */
juce::String presetsOf (const juce::var& reply)
{
    // A reply without a "presets" object gives "", the same as a computer without presets. Ratios
    // are written with one decimal, so expected texts must say "3.0" and not "3".
    juce::StringArray entries;
    if (auto* presets = reply["presets"].getDynamicObject())
        for (const auto& p : presets->getProperties())
            entries.add (p.name.toString() + "=" + juce::String ((double)p.value, 1));
    // The sort is case-sensitive and works on the whole entry, ratio included. A copy therefore
    // comes before its original, since the space in "Neu (Cloud)=7.0" sorts before the equals sign
    // in "Neu=8.0", and "Neu (Cloud 2)" comes before "Neu (Cloud)" because a space also sorts
    // before a closing bracket.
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
    // Apart from the gain these are default parameters, so a test recognises the downloaded
    // profile by that one number, for example 7 dB in the live setting of a microphone that stood
    // at 0 dB.
    ChainParams params;
    params.input.gainDb = gainDb;
    return jsonObject ({ { "mic", mic }, { "params", paramsToJson (params) }, { "preset", "Natural Studio" },
                         { "modified", true }, { "noiseFloor", -61.5 }, { "noiseRate", 48000.0 }, { "noiseProfile", "" } });
}

// The name given here goes into the data. putOnServer takes the item's own name separately, so a
// test can store an item "Stream" whose data calls itself "Ganz anders".
juce::var presetData (const juce::String& name, float ratio)
{
    ChainParams params;
    params.comp.ratio = ratio;
    params.sanitize();
    return PresetFile::makeObject (name, {}, params);
}

/** The log lines written while it is the framework's logger (from its construction until stop). */
struct RecordingLogger : juce::Logger
{
    // The framework keeps a bare pointer to its current logger and does not own it. The object
    // therefore has to withdraw itself before it dies, also when a fatal assertion leaves the test
    // early; the destructor sees to that.
    RecordingLogger() { juce::Logger::setCurrentLogger (this); }
    ~RecordingLogger() override { stop(); }
    void stop()
    {
        // The check makes a second call harmless, such as the destructor's after an explicit
        // stop(), and leaves a logger alone that somebody else has installed since. The collected
        // lines stay readable after stopping.
        if (juce::Logger::getCurrentLogger() == this)
            juce::Logger::setCurrentLogger (nullptr);
    }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::String text() const { return lines.joinIntoString ("\n"); }
    juce::StringArray lines;
};

/** Computer A in this process, the test service, and the service's store and log. */
class CloudSyncRunTest : public AppStateFixture
{
protected:
    // A fatal failure here keeps the test body from running at all. The order is fixed: the state
    // must exist before computer A, which is built on a reference to it and on the service's
    // address.
    void SetUp() override
    {
        ASSERT_TRUE (service.isRunning()) << "the test service did not start (python3 and openssl needed)";
        createState();
        a = std::make_unique<SyncComputer> (*state, service.baseUrl());
    }

    // Computer A goes first, while the state and the service it was built on still exist. A test
    // that has already destroyed A to imitate the program closing leaves a null pointer here,
    // which reset() accepts.
    void TearDown() override { a.reset(); }

    // Computer B understands the same command objects through its pipe, so a scripted step can be
    // addressed to either computer without being written twice.
    juce::var onA (const juce::var& c) { return a->execute (c); }

    /** Signs A in and switches the backup on; the status of the run that follows. */
    juce::String joinA()
    {
        // Signing in comes first, with the backup still off, so that no run starts yet and the
        // reply to "enable" carries the status of the first run. On a computer that signs in with
        // the backup already on, the sign-in itself leads to the run, as for computer B below.
        onA (command ("signIn"));
        return onA (command ("enable"))["status"].toString();
    }

    /** Stores an item in the service as another computer would. */
    juce::var putOnServer (const juce::String& kind, const juce::String& name, const juce::var& data, bool deleted = false,
                           juce::int64 version = 0)
    {
        // This goes through the service's control path and not its sync interface, so it does not
        // appear in syncCalls(). Without an explicit version the service counts on by itself: an
        // item put once into an empty account has version 1, the next change makes it 2.
        auto body = jsonObject ({ { "email", SyncComputer::kEmail }, { "kind", kind }, { "name", name }, { "data", data },
                                  { "deleted", deleted } });
        if (version > 0) // exactly this version (a restored server, a 64-bit counter); else one more
            body.getDynamicObject()->setProperty ("version", version);
        return service.control ("/_test/sync/put", body);
    }

    // The key is "kind/name", such as "preset/Talk" or "settings/main". An item the service does
    // not hold gives a void value whose members cast to 0 or false, so "not deleted" alone does
    // not prove that the item exists.
    juce::var serverItem (const juce::String& key)
    {
        return service.control ("/_test/sync", jsonObject ({ { "email", SyncComputer::kEmail } }))[juce::Identifier (key)];
    }

    /** The sync calls since the last reset as "METHOD path" lines, queries left out. */
    juce::StringArray syncCalls()
    {
        // The lines keep the order of the service's log, and the list request counts as well as
        // the requests for single items. A settled run is therefore exactly one line, "GET
        // /api/v1/sync", and anything beyond it is work the run found to do.
        juce::StringArray calls;
        for (const auto& entry : service.log())
            if (entry["path"].toString().startsWith ("/api/v1/sync"))
                calls.add (entry["method"].toString() + " " + entry["path"].toString().upToFirstOccurrenceOf ("?", false, false));
        return calls;
    }

    /** Every local item's key and hash: what a run could lose. */
    juce::String localItems()
    {
        // Equal texts before and after a run mean that no item was added, removed or changed in
        // content, because each line pairs an item's key with the hash of its content.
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

// An ordinary pass over all tests reaches this one too and skips it. It does its work in a process
// that was started with both environment variables set, where it plays the second computer for as
// long as serve() runs.
TEST_F (SyncComputerChild, ServesCommands)
{
    const char* root = std::getenv ("VLP_SYNC_CHILD_ROOT");
    const char* url = std::getenv ("VLP_SYNC_CHILD_URL");
    if (root == nullptr || url == nullptr)
        GTEST_SKIP() << "runs only as the second computer of CloudSyncRunTest";

    // The folders must point into the child's own root before the state is created, since the
    // state is opened from them. Set afterwards, the child would work on the folders the fixture
    // had chosen.
    folders.roaming = juce::File (root).getChildFile ("config");
    folders.local = juce::File (root).getChildFile ("share");
    createState();
    SyncComputer computer (*state, url);
    ChildComputer::serve (computer);
}

//==============================================================================================================

TEST_F (CloudSyncRunTest, TwoComputersKeepEachOtherInStep)
{
    // B needs a process of its own because the program's folders are process-wide. The assertion
    // stops the test here if the child did not start; otherwise each later command to B would fail
    // with a less telling message.
    ChildComputer b (folders.root.getChildFile ("computer-b"), service.baseUrl());
    ASSERT_TRUE (b.isRunning());
    const auto onB = [&b] (const juce::var& c) { return b.call (c); };

    // A: a preset, a calibrated microphone, a rule and its settings; backup switched on after signing in.
    onA (command ("writePreset", { { "name", "Talk" }, { "ratio", 3.0 } }));
    onA (command ("mic", { { "name", "USB Mic" }, { "gain", 4.0 } }));
    onA (command ("set", { { "uiMode", 2 }, { "monitorVolume", 0.5 }, { "autoSwitch", true },
                           { "rules", array ({ jsonObject ({ { "process", "discord" }, { "preset", "Talk" } }) }) } }));
    // Four items go up: the preset "Talk", the profile of "USB Mic", the rules and the settings. A
    // computer with nothing of its own still uploads two, its rules and its settings, so elsewhere
    // in these tests a first run reads "2 hochgeladen" plus one for each preset or profile.
    EXPECT_EQ (countsOf (joinA()), "4 hochgeladen, 0 geladen") << "first run against an empty account";

    // B: a fresh installation with the same microphone at its default, signing in with backup already on.
    onB (command ("mic", { { "name", "USB Mic" }, { "gain", 0.0 } }));

    // One row of the script. Rows are not independent: each starts from what the rows before it
    // left on both computers and on the server, so a row inserted or moved changes the expected
    // counts and presets further down.
    struct Step
    {
        const char* what;
        char computer;           // 'A' or 'B'
        juce::var action;        // the command; "sync" runs are checked against counts
        const char* counts;      // expected status counts of a run (nullptr for other commands)
        std::function<void()> check;
    };

    // The preset listings are functions and not values, because a check has to ask the computer at
    // the moment its step has run, not when the table is built.
    const auto presetsOnA = [&] { return presetsOf (onA (command ("presets"))); };
    const auto presetsOnB = [&] { return presetsOf (onB (command ("presets"))); };
    const auto sync = command ("sync");

    // An empty count means the run found nothing to change, while "0 hochgeladen, 0 geladen" means
    // it did something that is neither, such as passing on a deletion. A preset conflict spans two
    // runs: A uploads 7.0, B holds 8.0, so B uploads its own and stores 7.0 as "Neu (Cloud)",
    // counted as one upload and one conflict. The copy goes up with B's next run, after which A
    // downloads two presets.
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
              // Both values matter: the stored profile alone could be right while the microphone
              // in use still ran with B's 0 dB. The 4 dB were set on A.
              const auto gains = onB (command ("gains", { { "mic", "USB Mic" } }));
              EXPECT_FLOAT_EQ ((float)(double)gains["live"], 4.0f) << "the downloaded profile is the live setting";
              EXPECT_FLOAT_EQ ((float)(double)gains["profile"], 4.0f);
              // B had values of its own, if only defaults, and the account's replaced them. One
              // backup holds what was replaced, not one for each of the four downloaded items.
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
              // The server's version is newer than the one B recorded and B has edited too, so the
              // run has to fetch the item to compare. The contents turn out equal, hence no
              // upload, no conflict and no counts.
              EXPECT_EQ (syncCalls(), juce::StringArray ({ "GET /api/v1/sync", "GET /api/v1/sync/settings/main" }));
              // Recording the server's version is what settles the matter. Were it left at the old
              // number, the next run would fetch the same item again, which the following step
              // rules out.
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
        // Clearing the log before each step lets a check read syncCalls() as the requests of that
        // step alone.
        service.reset();
        const auto reply = step.computer == 'A' ? onA (step.action) : onB (step.action);
        // This is fatal because the later steps build on this one. A reply that is no object means
        // that the computer, most likely the child process, no longer answers.
        ASSERT_TRUE (reply.isObject()) << "computer " << step.computer << " did not answer";
        // A null count marks a command that is no run and whose reply carries no status worth
        // checking. It is different from "", which demands a successful run without counts.
        if (step.counts != nullptr)
            EXPECT_EQ (countsOf (reply["status"]), juce::String (step.counts));
        if (step.check)
            step.check();
    }

    // In the end both computers hold the same items.
    EXPECT_EQ (presetsOnA(), presetsOnB());
    // The settings are compared as one line of text, so a member that exists on one computer alone
    // is found as well as a differing value.
    const auto settingsA = onA (command ("get")), settingsB = onB (command ("get"));
    EXPECT_EQ (JsonText::toOneLine (settingsA), JsonText::toOneLine (settingsB));
}

//==============================================================================================================
// A computer joining an account that already holds values

TEST_F (CloudSyncRunTest, AFreshComputerJoiningAnAccountTakesItsRulesSettingsAndProfile)
{
    // The stored values differ from what a fresh computer has, which is uiMode 0 and closeToTray
    // true. Finding them here after the run therefore proves that they came from the account.
    putOnServer ("settings", "main", jsonObject ({ { "uiMode", 2 }, { "monitorVolume", 0.25 }, { "monitorProcessed", false },
                                                   { "closeToTray", false } }));
    putOnServer ("app_rules", "main", jsonObject ({ { "rules", array ({ jsonObject ({ { "enabled", true }, { "process", "obs" },
                                                                                      { "preset", "Talk" } }) }) },
                                                    { "autoSwitch", true } }));
    putOnServer ("profile", "USB Mic", profileData ("USB Mic", 7.0f));
    onA (command ("mic", { { "name", "USB Mic" }, { "gain", 0.0 } }));

    service.reset();
    EXPECT_EQ (countsOf (joinA()), "0 hochgeladen, 3 geladen");
    // Two checks for the same rule: no upload was attempted, and each item still has version 1,
    // the number it got when it was stored. A default written over the account's value would have
    // raised it to 2.
    EXPECT_FALSE (syncCalls().joinIntoString ("|").contains ("PUT")) << "the account's values are not replaced by defaults";
    for (const auto* key : { "settings/main", "app_rules/main", "profile/USB Mic" })
        EXPECT_EQ ((int)serverItem (key)["version"], 1) << key;

    const auto got = onA (command ("get"));
    EXPECT_EQ ((int)got["uiMode"], 2);
    EXPECT_FLOAT_EQ ((float)(double)got["monitorVolume"], 0.25f);
    EXPECT_FALSE ((bool)got["closeToTray"]);
    EXPECT_EQ (got["rules"].toString(), "obs>Talk");
    EXPECT_TRUE ((bool)got["autoSwitch"]);
    EXPECT_FLOAT_EQ ((float)(double)onA (command ("gains", { { "mic", "USB Mic" } }))["live"], 7.0f);
    EXPECT_EQ ((int)onA (command ("backups"))["count"], 1) << "the defaults it replaced are kept in a backup";

    service.reset();
    EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "");
    EXPECT_EQ (syncCalls(), juce::StringArray ({ "GET /api/v1/sync" }));
}

// Joining treats the kinds differently. The account's rules, settings and profile replace the
// local ones, which go into a backup, while a preset of the same name stays as it is here and the
// account's arrives beside it as a copy.
TEST_F (CloudSyncRunTest, AComputerWithItsOwnValuesLosesNoneWhenItJoins)
{
    putOnServer ("settings", "main", jsonObject ({ { "uiMode", 2 } }));
    putOnServer ("app_rules", "main", jsonObject ({ { "rules", array ({ jsonObject ({ { "process", "obs" }, { "preset", "Eigen" } }) }) } }));
    putOnServer ("profile", "USB Mic", profileData ("USB Mic", 7.0f));
    putOnServer ("preset", "Eigen", presetData ("Eigen", 4.0f));

    // This computer's own: two presets (one of the account's name), a second microphone, rules and settings.
    onA (command ("writePreset", { { "name", "Eigen" }, { "ratio", 6.0 } }));
    onA (command ("writePreset", { { "name", "Nur hier" }, { "ratio", 2.0 } }));
    onA (command ("mic", { { "name", "Headset" }, { "gain", 5.0 } }));
    // The profile is stored explicitly while "Headset" is the microphone in use. The next command
    // switches to "USB Mic", and the test needs both microphones to have a profile when the run
    // begins.
    state->saveMicProfile ("Headset");
    onA (command ("mic", { { "name", "USB Mic" }, { "gain", 3.0 } }));
    onA (command ("set", { { "uiMode", 1 }, { "rules", array ({ jsonObject ({ { "process", "discord" }, { "preset", "Eigen" } }) }) } }));

    // Up go the presets "Eigen" and "Nur hier" and the profile of "Headset"; down come the
    // settings, the rules and the profile of "USB Mic". The conflict is "Eigen", 6.0 here and 4.0
    // in the account: the local one is among the three uploads, and its copy waits for the next
    // run.
    EXPECT_EQ (countsOf (joinA()), "3 hochgeladen, 3 geladen, 1 Konflikte");
    EXPECT_EQ (presetsOf (onA (command ("presets"))), "Eigen (Cloud)=4.0|Eigen=6.0|Nur hier=2.0");
    EXPECT_EQ (JsonText::textOf (serverItem ("profile/Headset")["data"]["mic"]), "Headset");
    EXPECT_EQ ((double)serverItem ("preset/Eigen")["data"]["params"]["comp.ratio"], 6.0);
    EXPECT_EQ ((int)onA (command ("get"))["uiMode"], 2);

    // What the account's values replaced is in the backup, as a settings backup that can be restored.
    const auto backups = getAppDataFolder().getChildFile ("Sicherungen").findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (backups.size(), 1);
    juce::var backup;
    ASSERT_TRUE (JsonText::parse (backups[0].loadFileAsString(), backup));
    // A backup holds the settings as texts, so uiMode is compared with "1" as a string. The
    // profile is JSON text inside the JSON and has to be parsed a second time before its gain can
    // be read.
    const auto saved = backup["settings"];
    EXPECT_EQ (saved["uiMode"].toString(), "1");
    EXPECT_TRUE (saved["appRules"].toString().contains ("discord"));
    juce::var savedProfile;
    ASSERT_TRUE (JsonText::parse (saved[juce::Identifier (makeDeviceProfileKey ("USB Mic"))].toString(), savedProfile));
    EXPECT_EQ ((double)savedProfile["params"]["input.gainDb"], 3.0);
    // Restoring comes last because it puts the old values back into this computer's state; the
    // checks above look at what the run left there.
    EXPECT_EQ (state->restoreBackup (backups[0]), "");
}

TEST_F (CloudSyncRunTest, WithoutABackupTheAccountsValuesReplaceNothing)
{
    putOnServer ("settings", "main", jsonObject ({ { "uiMode", 2 } }));
    onA (command ("set", { { "uiMode", 1 } }));
    // A plain file now has the name of the backup folder, so the folder cannot be created and the
    // local values cannot be put aside. The run then has to leave them as they are instead of
    // overwriting them without a copy.
    getAppDataFolder().getChildFile ("Sicherungen").replaceWithText ("kein Ordner");

    EXPECT_EQ (joinA(), "Abgleich fehlgeschlagen: "
                            + u8 ("Die eigenen Werte dieses Computers konnten nicht gesichert werden; die Werte aus der Cloud wurden nicht übernommen."));
    EXPECT_EQ ((int)onA (command ("get"))["uiMode"], 1);
    EXPECT_EQ ((int)serverItem ("settings/main")["data"]["uiMode"], 2);
    // No successful run has taken place, so no time of a last sync is stored and the default "0"
    // comes back.
    EXPECT_EQ (state->getSettings().getValue ("cloudLastSync", "0"), "0");

    // With the obstacle gone an ordinary run is enough. The failed run must not have recorded the
    // settings as agreed, or this one would find nothing to download.
    getAppDataFolder().getChildFile ("Sicherungen").deleteFile();
    EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "0 hochgeladen, 1 geladen");
    EXPECT_EQ ((int)onA (command ("get"))["uiMode"], 2);
}

//==============================================================================================================
// Names, deletions and failures

TEST_F (CloudSyncRunTest, PresetsWhoseNamesMeetStayApartOnTheServer)
{
    // The names differ only in a character that a file name cannot hold as it stands, so a key
    // built from the sanitized name would be the same for both. Four uploads, two of them presets
    // beside the rules and the settings, show that each has its own item.
    onA (command ("writePreset", { { "name", "Talk/Stream" }, { "ratio", 2.0 } }));
    onA (command ("writePreset", { { "name", "Talk-Stream" }, { "ratio", 3.0 } }));
    EXPECT_EQ (countsOf (joinA()), "4 hochgeladen, 0 geladen");

    service.reset();
    EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "") << "neither overwrites the other every run";
    EXPECT_EQ (syncCalls(), juce::StringArray ({ "GET /api/v1/sync" }));

    // Deleted on another computer: only that item's preset goes.
    putOnServer ("preset", "Talk-Stream", {}, true);
    // A deletion counts as neither upload nor download, hence two zeros instead of an empty text.
    // "Talk/Stream" must survive it, which it would not if the two shared an item or a file.
    EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "0 hochgeladen, 0 geladen");
    EXPECT_EQ (presetsOf (onA (command ("presets"))), "Talk/Stream=2.0");
}

TEST_F (CloudSyncRunTest, AServerPresetNamedOtherwiseInItsDataSettlesInOneRun)
{
    onA (command ("writePreset", { { "name", "Anders" }, { "ratio", 2.0 } }));
    EXPECT_EQ (countsOf (joinA()), "3 hochgeladen, 0 geladen");

    struct Case
    {
        const char* what;
        const char* item;     // the item's name on the server
        const char* dataName; // the "name" its data holds
        const char* presets;  // this computer's presets after one run
    } const cases[] = {
        { "a name of its own", "Stream", "Ganz anders", "Anders=2.0|Stream=4.0" },
        { "the name of a preset this computer has", "Podcast", "Anders", "Anders=2.0|Podcast=4.0|Stream=4.0" },
        { "a name that only its sanitizing tells apart", "Talk-Stream", "Talk/Stream",
          "Anders=2.0|Podcast=4.0|Stream=4.0|Talk/Stream=4.0" },
    };

    // The cases build on one another, so the expected lists grow: each run adds one preset to
    // those already there. The local preset "Anders" keeps its 2.0 throughout, even when an item
    // "Podcast" arrives whose data also claims that name.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        putOnServer ("preset", c.item, presetData (c.dataName, 4.0f));
        EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "0 hochgeladen, 1 geladen");
        EXPECT_EQ (presetsOf (onA (command ("presets"))), c.presets);

        // Every later run, the five-minute timer's included, finds nothing to do.
        for (int run = 0; run < 3; ++run)
        {
            // One quiet run would not be enough here. A preset stored under a name that does not
            // lead back to its item would look deleted on one side and new on the other, and the
            // runs would keep sending something.
            service.reset();
            EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "") << "run " << run;
            EXPECT_EQ (syncCalls(), juce::StringArray ({ "GET /api/v1/sync" })) << "run " << run;
        }
        EXPECT_EQ (presetsOf (onA (command ("presets"))), c.presets);
    }
    EXPECT_EQ ((double)serverItem ("preset/Anders")["data"]["params"]["comp.ratio"], 2.0) << "the own preset stays as it was";
}

TEST_F (CloudSyncRunTest, ASecondConflictKeepsTheFirstCopyAndTakesTheNextFreeName)
{
    onA (command ("writePreset", { { "name", "Neu" }, { "ratio", 2.0 } }));
    EXPECT_EQ (countsOf (joinA()), "3 hochgeladen, 0 geladen");

    struct Step
    {
        const char* what;
        std::function<void()> before; // edits here and on the server before the run
        const char* counts;
        const char* presets;
    };
    // In the third step two things changed here, the copy to 5.0 and "Neu" to 10.0, so two uploads
    // are expected. The server's 9.0 needs a place of its own: "Neu (Cloud)" is taken by the
    // user's work, so it becomes "Neu (Cloud 2)" and goes up one run later.
    const Step steps[] = {
        { "a first conflict makes the copy",
          [&] {
              putOnServer ("preset", "Neu", presetData ("Neu", 7.0f));
              onA (command ("writePreset", { { "name", "Neu" }, { "ratio", 8.0 } }));
          },
          "1 hochgeladen, 0 geladen, 1 Konflikte", "Neu (Cloud)=7.0|Neu=8.0" },
        { "the copy goes up", [] {}, "1 hochgeladen, 0 geladen", "Neu (Cloud)=7.0|Neu=8.0" },
        { "the user works on the copy while a second conflict arrives",
          [&] {
              onA (command ("writePreset", { { "name", "Neu (Cloud)" }, { "ratio", 5.0 } }));
              putOnServer ("preset", "Neu", presetData ("Neu", 9.0f));
              onA (command ("writePreset", { { "name", "Neu" }, { "ratio", 10.0 } }));
          },
          "2 hochgeladen, 0 geladen, 1 Konflikte", "Neu (Cloud 2)=9.0|Neu (Cloud)=5.0|Neu=10.0" },
        { "the second copy goes up", [] {}, "1 hochgeladen, 0 geladen", "Neu (Cloud 2)=9.0|Neu (Cloud)=5.0|Neu=10.0" },
        { "and all is settled", [] {}, "", "Neu (Cloud 2)=9.0|Neu (Cloud)=5.0|Neu=10.0" },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.before();
        EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), juce::String (step.counts));
        EXPECT_EQ (presetsOf (onA (command ("presets"))), juce::String (step.presets));
    }
    // The server's copy must hold the user's 5.0. A second conflict that reused the first copy's
    // name would have put 9.0 over it.
    EXPECT_EQ ((double)serverItem ("preset/Neu (Cloud)")["data"]["params"]["comp.ratio"], 5.0);
}

TEST_F (CloudSyncRunTest, AnUnreadableListElementIsSkippedAndLoggedAndTheRestSyncs)
{
    EXPECT_EQ (countsOf (joinA()), "2 hochgeladen, 0 geladen");
    putOnServer ("preset", "Vom Server", presetData ("Vom Server", 6.0f));
    onA (command ("writePreset", { { "name", "Von hier" }, { "ratio", 3.0 } }));

    // The service's own list, with an element whose name holds a NUL that no text of this program can hold.
    juce::StringArray elements;
    // The list is rebuilt from what the service really stores, so that apart from the one added
    // element the run sees true versions and deletion marks and has no other reason to act.
    const auto stored = service.control ("/_test/sync", jsonObject ({ { "email", SyncComputer::kEmail } }));
    if (auto* store = stored.getDynamicObject())
        for (const auto& entry : store->getProperties())
            elements.add (JsonText::toOneLine (jsonObject ({ { "kind", entry.value["kind"] }, { "name", entry.value["name"] },
                                                             { "version", entry.value["version"] },
                                                             { "deleted", entry.value["deleted"] } })));
    // The element stands second, between readable ones, so that reading must also go on after it.
    // The raw string keeps the backslash, so the NUL reaches the reader as a JSON escape and not
    // as a character that would end the C string.
    elements.insert (1, R"({"kind": "preset", "name": "B\u0000se", "version": 1, "deleted": false})");
    const auto list = "{\"items\": [" + elements.joinIntoString (", ") + "]}";
    juce::var whole;
    // This secures the premise of the test: the list cannot be parsed in one piece. If the reader
    // ever accepted it, the success below would no longer show that the elements are read one by
    // one.
    ASSERT_FALSE (JsonText::parse (list, whole)) << "the reader refuses the list as a whole";

    RecordingLogger logger;
    service.fault ("/api/v1/sync", "status", { { "status", 200 }, { "body", list } });
    const auto status = onA (command ("sync"))["status"];
    // Recording ends before the checks, so the lines hold what the run logged and nothing from the
    // commands that follow.
    logger.stop();

    EXPECT_EQ (countsOf (status), "1 hochgeladen, 1 geladen");
    EXPECT_EQ (presetsOf (onA (command ("presets"))), "Vom Server=6.0|Von hier=3.0");
    EXPECT_EQ ((double)serverItem ("preset/Von hier")["data"]["params"]["comp.ratio"], 3.0);
    EXPECT_TRUE (logger.lines.joinIntoString ("\n").contains ("1 unlesbare")) << logger.lines.joinIntoString ("\n");
}

TEST_F (CloudSyncRunTest, RulesAndSettingsOfAnotherNameAreLeftOnTheServerAndNeverApplied)
{
    EXPECT_EQ (countsOf (joinA()), "2 hochgeladen, 0 geladen");

    // Another version of the program (or a migrated server) keeps its own rules and settings beside ours.
    putOnServer ("settings", "desktop-2", jsonObject ({ { "uiMode", 2 }, { "monitorVolume", 0.25 }, { "monitorProcessed", false },
                                                        { "closeToTray", false } }));
    putOnServer ("app_rules", "alt", jsonObject ({ { "rules", array ({ jsonObject ({ { "process", "obs" }, { "preset", "Fremd" } }) }) },
                                                   { "autoSwitch", true } }));
    // The number of items in the account, taken before the runs. Compared after each run, it shows
    // that no extra item was stored, for instance a copy of the foreign settings.
    const auto storeSize = [this] {
        return service.control ("/_test/sync", jsonObject ({ { "email", SyncComputer::kEmail } })).getDynamicObject()->getProperties().size();
    };
    const int itemsOnServer = storeSize();

    for (int run = 1; run <= 3; ++run)
    {
        SCOPED_TRACE ("run " + juce::String (run));
        // The user's own edit before each run: it is uploaded, and it stays.
        const int uiMode = run % 3;
        const auto process = "zoom" + juce::String (run);
        onA (command ("set", { { "uiMode", uiMode }, { "monitorVolume", 0.5 },
                               { "rules", array ({ jsonObject ({ { "process", process }, { "preset", "Eigen" } }) }) } }));

        service.reset();
        RecordingLogger logger;
        EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "2 hochgeladen, 0 geladen");
        logger.stop();

        // The foreign items hold the opposite values, such as a volume of 0.25 and autoSwitch on.
        // Any of them showing up here would mean that the run had applied an item not named
        // "main".
        const auto got = onA (command ("get"));
        EXPECT_EQ ((int)got["uiMode"], uiMode);
        EXPECT_FLOAT_EQ ((float)(double)got["monitorVolume"], 0.5f);
        EXPECT_TRUE ((bool)got["closeToTray"]);
        EXPECT_EQ (got["rules"].toString(), process + ">Eigen");
        EXPECT_FALSE ((bool)got["autoSwitch"]);

        EXPECT_EQ ((int)serverItem ("settings/main")["data"]["uiMode"], uiMode);
        EXPECT_EQ (serverItem ("app_rules/main")["data"]["rules"][0]["process"].toString(), process);
        EXPECT_EQ ((int)serverItem ("settings/desktop-2")["version"], 1) << "left alone";
        EXPECT_EQ ((int)serverItem ("app_rules/alt")["version"], 1) << "left alone";
        EXPECT_EQ (storeSize(), itemsOnServer) << "nothing grows";
        EXPECT_FALSE (syncCalls().joinIntoString ("|").contains ("desktop-2")) << syncCalls().joinIntoString ("|");
        EXPECT_FALSE (syncCalls().joinIntoString ("|").contains ("/alt")) << syncCalls().joinIntoString ("|");
        // The skipped items are expected in the log of each run and not just the first, which is
        // why the recorder is created anew inside the loop.
        EXPECT_TRUE (logger.text().contains ("settings/desktop-2") && logger.text().contains ("app_rules/alt")) << logger.text();
    }

    // Settled: the next run only lists.
    service.reset();
    EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "");
    EXPECT_EQ (syncCalls(), juce::StringArray ({ "GET /api/v1/sync" }));
}

TEST_F (CloudSyncRunTest, ALocalPresetWhoseServerEntryIsUnreadableIsNamedUnderEveryOutcome)
{
    onA (command ("writePreset", { { "name", "Von hier" }, { "ratio", 3.0 } }));
    EXPECT_EQ (countsOf (joinA()), "3 hochgeladen, 0 geladen");

    // The service's own list with the preset's element unreadable.
    const auto list = service.syncListWithUnreadableEntry (SyncComputer::kEmail, "preset/Von hier");

    const auto note = u8 ("Nicht gesichert, weil der Eintrag auf dem Server unlesbar ist: Von hier");
    // The order matters: first the preset as it was last agreed, then with a local edit. The note
    // is due in both cases, since an unreadable entry leaves the run unable to tell whether the
    // server still holds the preset.
    for (const bool changedHere : { false, true })
    {
        SCOPED_TRACE (changedHere ? "changed here" : "unchanged");
        if (changedHere)
            onA (command ("writePreset", { { "name", "Von hier" }, { "ratio", 5.0 } }));
        // The prepared list answers a single request, so it is set up again before each run. After
        // the loop the service gives its own list, and the edit to 5.0 can go up.
        service.fault ("/api/v1/sync", "status", { { "status", 200 }, { "body", list } });
        const auto status = onA (command ("sync"))["status"].toString();

        // Refused by the service (409), as at every run: said on the account page under the outcome.
        const auto lines = juce::StringArray::fromLines (status);
        ASSERT_EQ (lines.size(), 2) << status;
        EXPECT_TRUE (lines[0].startsWith ("Zuletzt abgeglichen: ")) << status;
        EXPECT_FALSE (lines[0].contains ("hochgeladen")) << status;
        EXPECT_EQ (lines[1], note);
        // The whole status is translated, note included, as it would be shown on the account page.
        // The language is shared by the whole process, so it goes back to German before the next
        // comparison.
        ui::setLanguage ("en");
        EXPECT_TRUE (ui::tr (status).contains ("\nNot backed up because its entry on the server cannot be read: Von hier")) << ui::tr (status);
        ui::setLanguage ("de");
    }

    // Readable again: the change made here goes up, and the note goes.
    const auto status = onA (command ("sync"))["status"].toString();
    EXPECT_EQ (countsOf (status), "1 hochgeladen, 0 geladen");
    EXPECT_FALSE (status.contains ("\n")) << status;
}

TEST_F (CloudSyncRunTest, AFailedDeletionFailsTheRunAndIsTriedAgain)
{
    onA (command ("writePreset", { { "name", "Weg" }, { "ratio", 2.0 } }));
    EXPECT_EQ (countsOf (joinA()), "3 hochgeladen, 0 geladen");

    struct Case
    {
        const char* what;
        int status;
        juce::String expected; // the run's status
    };
    // The cases run one after another on the same pending deletion: the preset is removed here
    // once, before the loop, and each case must leave the deletion still to be done for the next.
    const Case cases[] = {
        { "a server error fails the run", 500, "Abgleich fehlgeschlagen: " + u8 ("Der Server ist gerade nicht erreichbar. Bitte später erneut versuchen.") },
        { "a refusal with its own message", 403, "Abgleich fehlgeschlagen: Nicht erlaubt" },
        { "a conflict is no failure: the next run compares again", 409, "" },
    };

    onA (command ("deletePreset", { { "name", "Weg" } }));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto lastSyncBefore = state->getSettings().getValue ("cloudLastSync");
        service.fault ("/api/v1/sync/preset/Weg", "status",
                       { { "method", "DELETE" }, { "status", c.status }, { "body", c.status == 403 ? "{\"message\": \"Nicht erlaubt\"}" : "" } });
        const auto status = onA (command ("sync"))["status"].toString();
        if (c.expected.isEmpty())
        {
            EXPECT_EQ (countsOf (status), "");
        }
        else
        {
            EXPECT_EQ (status, c.expected);
            // The time of the last sync stays, because it tells the user when everything was last
            // backed up. A 409 does not count as a failure, so that case checks for a successful
            // run without counts instead.
            EXPECT_EQ (state->getSettings().getValue ("cloudLastSync"), lastSyncBefore);
        }
        // The entry in the state is what tells a preset deleted here from one this computer never
        // had. If it went before the server had confirmed the deletion, the next run would take
        // the server's item for a new one and download it again.
        EXPECT_TRUE (onA (command ("syncState"))["state"].hasProperty ("preset/Weg")) << "the item is still known";
        EXPECT_FALSE ((bool)serverItem ("preset/Weg")["deleted"]);
    }

    // No fault is set for this run, so the deletion goes through. Now that the server holds the
    // mark, the entry may leave the state.
    EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "0 hochgeladen, 0 geladen");
    EXPECT_TRUE ((bool)serverItem ("preset/Weg")["deleted"]);
    EXPECT_FALSE (onA (command ("syncState"))["state"].hasProperty ("preset/Weg"));
}

TEST_F (CloudSyncRunTest, HostileRepliesChangeNothingAndSayWhy)
{
    onA (command ("writePreset", { { "name", "Talk" }, { "ratio", 3.0 } }));
    onA (command ("mic", { { "name", "USB Mic" }, { "gain", 4.0 } }));
    EXPECT_EQ (countsOf (joinA()), "4 hochgeladen, 0 geladen");

    const auto listError = invalidListError();
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        juce::String error;
    };
    // Returns a function instead of setting the fault at once, because the table is built before
    // the loop and each fault may only be in place for its own case. The inner function copies
    // what it needs, since this call's arguments are gone by then.
    const auto listReply = [this] (int status, const char* body) {
        return [this, status, body] { service.fault ("/api/v1/sync", "status", { { "status", status }, { "body", body } }); };
    };
    const auto stored = [this] (const char* kind, const char* name, juce::var data) {
        return [this, kind, name, data] { putOnServer (kind, name, data); };
    };
    const Case cases[] = {
        { "a list without items", listReply (200, "{\"sync\": []}"), listError },
        { "items that are no array", listReply (200, "{\"items\": {\"name\": \"Talk\"}}"), listError },
        { "an item that is no object", listReply (200, "{\"items\": [1]}"), listError },
        { "a list that is no JSON", listReply (200, "<html>Wartung</html>"), listError },
        { "a list that is an array", listReply (200, "[{\"items\": []}]"), listError },
        { "the service's own message", listReply (503, "{\"message\": \"Wartungsarbeiten\"}"), "Wartungsarbeiten" },
        { "a preset of another format", stored ("preset", "Talk", jsonObject ({ { "format", "fremd" }, { "name", "Talk" } })),
          invalidItemError ("preset", "Talk") },
        { "a preset that is a text", stored ("preset", "Talk", "Talk"), invalidItemError ("preset", "Talk") },
        { "a profile without a microphone", stored ("profile", "USB Mic", jsonObject ({ { "mic", 5 }, { "params", jsonObject ({}) } })),
          invalidItemError ("profile", "USB Mic") },
        { "a profile without parameters", stored ("profile", "USB Mic", jsonObject ({ { "mic", "USB Mic" } })),
          invalidItemError ("profile", "USB Mic") },
        { "settings that are an array", stored ("settings", "main", array ({ 1, 2 })), invalidItemError ("settings", "main") },
        { "rules that are a text", stored ("app_rules", "main", jsonObject ({ { "rules", "alle" } })), invalidItemError ("app_rules", "main") },
        { "an item reply that is no object",
          [&] {
              // The item gets a newer version first. Without one the run would have no reason to
              // fetch it, and the faulty reply to the GET would never be used.
              putOnServer ("preset", "Talk", presetData ("Talk", 9.0f));
              service.fault ("/api/v1/sync/preset/Talk", "status", { { "method", "GET" }, { "status", 200 }, { "body", "[1]" } });
          },
          invalidItemError ("preset", "Talk") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The local items and the time of the last sync are taken before the reply is prepared. A
        // refused reply must leave both alone, also where valid items stand beside the bad one.
        const auto before = localItems();
        const auto lastSyncBefore = state->getSettings().getValue ("cloudLastSync");
        c.arrange();
        EXPECT_EQ (onA (command ("sync"))["status"].toString(), "Abgleich fehlgeschlagen: " + c.error);
        EXPECT_EQ (localItems(), before) << "nothing local changed";
        EXPECT_EQ (state->getSettings().getValue ("cloudLastSync"), lastSyncBefore);

        // The service is put right again: this computer's items go back up.
        for (const auto& item : a->sync().collectLocalItems())
            if (JsonText::toOneLine (serverItem (syncItemKey (item.kind, item.name))["data"]) != JsonText::toOneLine (item.data))
                putOnServer (item.kind, item.name, item.data);
        // The local items were put on the server again as new versions, so this run finds equal
        // content or small differences to settle. Both accepted endings exclude a conflict, whose
        // text would end in "Konflikte", and an error, which must not be carried into the next
        // case.
        const auto repaired = countsOf (onA (command ("sync"))["status"]);
        EXPECT_TRUE (repaired.isEmpty() || repaired.endsWith ("geladen")) << repaired;
    }

    // A monitor volume far above unity arrives clamped.
    putOnServer ("settings", "main", jsonObject ({ { "uiMode", 0 }, { "monitorVolume", 40.0 } }));
    EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "0 hochgeladen, 1 geladen");
    EXPECT_FLOAT_EQ ((float)(double)onA (command ("get"))["monitorVolume"], 1.0f);
}

TEST_F (CloudSyncRunTest, ALostConnectionEndsTheRunAtOnce)
{
    EXPECT_EQ (countsOf (joinA()), "2 hochgeladen, 0 geladen");
    for (const auto* name : { "Eins", "Zwei", "Drei" })
        onA (command ("writePreset", { { "name", name }, { "ratio", 2.0 } }));

    // The log is cleared before the faults are set and not after, because the reset also takes
    // faults away.
    service.reset();
    for (const auto* name : { "Eins", "Zwei", "Drei" })
        service.fault (juce::String ("/api/v1/sync/preset/") + name, "cut", { { "method", "PUT" } });
    const auto status = onA (command ("sync"))["status"].toString();
    EXPECT_TRUE (status.startsWith ("Abgleich fehlgeschlagen: " + u8 ("Keine Verbindung zum Server."))) << status;
    // Three uploads are waiting, and each of them would be cut. A run that tried them all would
    // make four requests with the list; ending at the first lost connection makes it two.
    EXPECT_EQ (syncCalls().size(), 2) << "the list and one upload, then nothing: " << syncCalls().joinIntoString (", ");

    // Offline from the start: one request, and the state stays as it was.
    const auto stateBefore = JsonText::toOneLine (onA (command ("syncState"))["state"]);
    // The address is changed to a local port where nothing is expected to listen, so the
    // connection is refused at once and the test need not wait for a timeout.
    state->getSettings().setValue ("serverUrl", "http://127.0.0.1:9");
    EXPECT_TRUE (onA (command ("sync"))["status"].toString().startsWith ("Abgleich fehlgeschlagen: " + u8 ("Keine Verbindung zum Server.")));
    EXPECT_EQ (JsonText::toOneLine (onA (command ("syncState"))["state"]), stateBefore);
}

TEST_F (CloudSyncRunTest, TheRunsOwnStoredProfileIsTheUsersSettingWhileARuleIsInForce)
{
    FakeRunningPrograms programs;
    onA (command ("writePreset", { { "name", "Spiel" }, { "ratio", 9.0 } }));
    onA (command ("mic", { { "name", "USB Mic" }, { "gain", 4.0 } }));
    onA (command ("set", { { "autoSwitch", true }, { "rules", array ({ jsonObject ({ { "process", "game" }, { "preset", "Spiel" } }) }) } }));
    // The rule applies because the faked list of programs contains its process. Polling by hand
    // stands in for the timer, and the two assertions below make sure the rule's ratio of 9.0 is
    // live before the backup starts.
    programs.running = { "game" };
    state->pollAppRules();
    ASSERT_EQ (state->getActiveRuleProcess(), "game");
    ASSERT_FLOAT_EQ (state->getParams().comp.ratio, 9.0f) << "the rule's preset is in force";

    EXPECT_EQ (countsOf (joinA()), "4 hochgeladen, 0 geladen");
    // The live parameters now mix the user's gain with the rule's preset. The uploaded profile
    // must hold the 4 dB without the 9.0, or another computer would receive the preset of a
    // passing rule as the microphone's own calibration.
    const auto params = serverItem ("profile/USB Mic")["data"]["params"];
    EXPECT_EQ ((double)params["input.gainDb"], 4.0);
    EXPECT_NE ((double)params["comp.ratio"], 9.0) << "the rule's preset is not the microphone's profile";
}

//==============================================================================================================
// A run belongs to its sign-in, and ends with the program

TEST_F (CloudSyncRunTest, ARunWhoseSignInEndsSendsAndWritesNothingMore)
{
    onA (command ("writePreset", { { "name", "Alt" }, { "ratio", 2.0 } }));
    EXPECT_EQ (countsOf (joinA()), "3 hochgeladen, 0 geladen");

    struct Case
    {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        { "signed out", [this] { a->account().signOut(); } },
        { "signed in again as another account",
          [this] {
              a->account().signOut();
              // The code for the second factor is fetched right before it is used, because such
              // codes are valid for a short time only.
              const auto code = service.control ("/_test/totp")["code"].toString();
              bool done = false;
              a->account().signIn ("mfa@example.org", "zweiter Faktor", code, [&] (const HttpResponse&) { done = true; });
              runMessagesUntil ([&] { return done; }, 20000);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // In the first round A is still signed in from the start. The second begins signed out, so
        // it signs in again and lets the run that follows finish before the changes are prepared.
        if (! a->account().isSignedIn() || a->account().getEmail() != SyncComputer::kEmail)
            onA (command ("signIn")); // and the run that follows
        // Changes the held run would upload, and what the state file and the service hold before it.
        const auto ratioOnServer = (double)serverItem ("preset/Alt")["data"]["params"]["comp.ratio"];
        onA (command ("writePreset", { { "name", "Alt" }, { "ratio", ratioOnServer + 1.0 } }));
        onA (command ("set", { { "uiMode", (int)onA (command ("get"))["uiMode"] == 2 ? 1 : 2 } }));
        const auto stateFile = syncStateFile().loadFileAsString();
        service.reset();
        // Holding the list reply stops the run at a known point: its first request is out and
        // nothing has been decided yet. It is set after the reset, which would otherwise remove it
        // again.
        service.fault ("/api/v1/sync", "hold");

        juce::String status;
        a->sync().syncNow ([&] (const juce::String& text) { status = text; });
        // The sign-in may change only once the request has reached the service. Changed earlier,
        // the run might already start with the new sign-in, and the case in question would not
        // occur.
        ASSERT_TRUE (runMessagesUntil ([this] { return syncCalls().size() >= 1; }, 20000));
        ASSERT_EQ (syncCalls(), juce::StringArray ({ "GET /api/v1/sync" }));
        c.change();
        // Released after the change, so the list requested under the old sign-in arrives under the
        // new one, or under none. The run has to notice this before it acts on the list.
        service.release();
        ASSERT_TRUE (runMessagesUntil ([&] { return ! a->sync().isBusy(); }, 30000));

        EXPECT_EQ (status, "Abgleich fehlgeschlagen: " + signInChangedError());
        EXPECT_EQ (syncCalls(), juce::StringArray ({ "GET /api/v1/sync" })) << "no request went out with the new sign-in";
        EXPECT_EQ (syncStateFile().loadFileAsString(), stateFile) << "nothing saved under the new e-mail";
        EXPECT_EQ ((double)serverItem ("preset/Alt")["data"]["params"]["comp.ratio"], ratioOnServer);
    }
}

TEST_F (CloudSyncRunTest, ClosingWhileTheListIsHeldEndsTheRunAtOnceWithoutItsCompletion)
{
    EXPECT_EQ (countsOf (joinA()), "2 hochgeladen, 0 geladen");
    service.fault ("/api/v1/sync", "hold");

    bool completed = false;
    a->sync().syncNow ([&] (const juce::String&) { completed = true; });
    ASSERT_TRUE (runMessagesUntil ([this] { return syncCalls().size() >= 1; }, 20000));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // Destroying A stands for the program closing. The service is still holding the reply at this
    // point, so a destructor that waited for it would go past the bound of five seconds.
    a.reset();
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_LT (tookMs, 5000.0) << "the request in flight is aborted, not waited out";

    // Messages are dispatched before and after the release, so that a completion left in the
    // queue, or one set off by the late reply, would have its chance to run and be noticed.
    runMessagesFor (300);
    service.release();
    runMessagesFor (300);
    EXPECT_FALSE (completed);
}

TEST_F (CloudSyncRunTest, RunsStartWhenBackupIsSwitchedOnOrAskedForAndNeverTwice)
{
    auto& sync = a->sync();
    onA (command ("signIn"));

    // Switched off: a caller is told so, and the status stays.
    juce::String told;
    // The refusal is given within the call itself: the text is checked on the next line without
    // any message being dispatched. The status text stays empty, because no run has taken place.
    sync.syncNow ([&] (const juce::String& text) { told = text; });
    EXPECT_EQ (told, "Cloud-Sicherung ist ausgeschaltet.");
    EXPECT_EQ (sync.getStatusText(), "");
    // Calling the timer's function directly replaces waiting for its interval. With the backup off
    // it must not start a run either.
    sync.timerCallback();
    EXPECT_FALSE (sync.isBusy());

    // Switched on: one run 1.5 s later; further notifications start none.
    service.reset();
    EXPECT_EQ (countsOf (onA (command ("enable"))["status"]), "2 hochgeladen, 0 geladen");
    a->account().notifyListeners();
    a->account().notifyListeners();
    // The wait is longer than the 1.5 seconds between switching on and the run, so a run set off
    // by the two notifications would already have made its list request and raised the count to 2.
    runMessagesFor (2500);
    EXPECT_EQ (service.callsOf ("/api/v1/sync").size(), 1);

    // Off and on again: another run.
    bool switched = false;
    // Switching off and on again must count as a new start, although a run for this sign-in has
    // already taken place. The list requests since the reset then number two.
    a->account().setCloudSyncEnabled (false, [&] (const HttpResponse&) { switched = true; });
    runMessagesUntil ([&] { return switched; }, 20000);
    EXPECT_FALSE (sync.isEnabled());
    EXPECT_TRUE (sync.getStatusText().startsWith ("Zuletzt abgeglichen: ")) << "switching off keeps the status";
    onA (command ("enable"));
    EXPECT_EQ (service.callsOf ("/api/v1/sync").size(), 2);

    // The timer's run, and a second request during it that is never answered.
    service.fault ("/api/v1/sync", "hold");
    // The held list keeps this run busy for as long as the test needs. The busy flag and the
    // status are set within the call, before any request is answered.
    sync.timerCallback();
    EXPECT_TRUE (sync.isBusy());
    EXPECT_EQ (sync.getStatusText(), u8 ("Abgleich läuft …"));
    bool secondCalled = false;
    // A request during a run is dropped, not queued: its callback is not called, not even when the
    // run ends. Code that waits for the callback therefore has to look at isBusy() first.
    sync.syncNow ([&] (const juce::String&) { secondCalled = true; });
    sync.timerCallback();
    ASSERT_TRUE (runMessagesUntil ([this] { return service.callsOf ("/api/v1/sync").size() == 3; }, 20000));
    service.release();
    ASSERT_TRUE (runMessagesUntil ([&] { return ! sync.isBusy(); }, 30000));
    EXPECT_TRUE (sync.getStatusText().startsWith ("Zuletzt abgeglichen: ")) << sync.getStatusText();
    runMessagesFor (300);
    EXPECT_FALSE (secondCalled);
    // One list request each for the first switching on, the second switching on and the timer. The
    // two attempts during the held run added none.
    EXPECT_EQ (service.callsOf ("/api/v1/sync").size(), 3);
    EXPECT_GT (sync.getLastSync(), 0);
    EXPECT_EQ (state->getSettings().getValue ("cloudLastSync"), juce::String (sync.getLastSync()));
}

//==============================================================================================================
// Replies that say less than they seem to: an upload without a version, a server gone back, versions past 2^31,
// uploads refused at every run, an item larger than any reply may be

TEST_F (CloudSyncRunTest, AnUploadAnsweredWithoutItsVersionFailsAndIsSentAgain)
{
    onA (command ("writePreset", { { "name", "Warm" }, { "ratio", 1.0 } }));
    EXPECT_EQ (countsOf (joinA()), "3 hochgeladen, 0 geladen");

    struct Case
    {
        const char* what;
        int status;
        const char* body;
        const char* contentType;
        double ratio; // the edit made before the run
    } const cases[] = {
        { "a portal's or proxy's HTML page", 200, "<html><body>Bitte am WLAN anmelden</body></html>", "text/html", 5.0 },
        { "an empty 200", 200, "", "application/json", 6.0 },
        { "a 204", 204, "", "application/json", 7.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const double before = (double)serverItem ("preset/Warm")["data"]["params"]["comp.ratio"];
        onA (command ("writePreset", { { "name", "Warm" }, { "ratio", c.ratio } }));

        // The server stores nothing: the run says the upload failed and records nothing for the item.
        service.fault ("/api/v1/sync/preset/Warm", "status",
                       { { "method", "PUT" }, { "status", c.status }, { "body", c.body }, { "content_type", c.contentType } });
        // All three replies carry a success status, so the status alone does not show that the
        // item was stored. What they lack is the version the server gave it, and without that the
        // run has nothing to record as agreed.
        EXPECT_EQ (onA (command ("sync"))["status"].toString(), "Abgleich fehlgeschlagen: " + uploadUnconfirmedError ("Warm"));
        EXPECT_EQ ((double)serverItem ("preset/Warm")["data"]["params"]["comp.ratio"], before);

        // The next run uploads it again; the edit reaches the server and nothing comes back over it.
        EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "1 hochgeladen, 0 geladen");
        EXPECT_EQ ((double)serverItem ("preset/Warm")["data"]["params"]["comp.ratio"], c.ratio);
        // The third run closes the case: the version was recorded with the repeated upload, so
        // nothing is sent or fetched and the edit stays as it is.
        EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "");
        EXPECT_EQ (presetsOf (onA (command ("presets"))), "Warm=" + juce::String (c.ratio, 1));
    }
}

TEST_F (CloudSyncRunTest, AServerGoneBackToAnOlderVersionLosesNoLocalEdit)
{
    onA (command ("writePreset", { { "name", "Warm" }, { "ratio", 1.0 } }));
    onA (command ("set", { { "uiMode", 1 } }));
    EXPECT_EQ (countsOf (joinA()), "3 hochgeladen, 0 geladen");

    // Both edited and agreed at version 2 ...
    onA (command ("writePreset", { { "name", "Warm" }, { "ratio", 5.0 } }));
    onA (command ("set", { { "uiMode", 2 } }));
    EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "2 hochgeladen, 0 geladen");
    ASSERT_EQ ((int)serverItem ("preset/Warm")["version"], 2);

    // ... then the server is restored from a backup that holds version 1.
    putOnServer ("preset", "Warm", presetData ("Warm", 1.0f), false, 1);
    putOnServer ("settings", "main", jsonObject ({ { "uiMode", 1 }, { "monitorVolume", 0.800000011920929 },
                                                   { "monitorProcessed", true }, { "closeToTray", true } }), false, 1);

    // The local work stays and goes up again; the server's older preset comes as a copy.
    EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "2 hochgeladen, 0 geladen, 2 Konflikte");
    EXPECT_EQ (presetsOf (onA (command ("presets"))), "Warm (Cloud)=1.0|Warm=5.0");
    EXPECT_EQ ((int)onA (command ("get"))["uiMode"], 2);
    EXPECT_EQ ((double)serverItem ("preset/Warm")["data"]["params"]["comp.ratio"], 5.0);
    EXPECT_EQ ((int)serverItem ("settings/main")["data"]["uiMode"], 2);

    EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "1 hochgeladen, 0 geladen") << "the copy goes up";
    EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "");
    EXPECT_EQ (presetsOf (onA (command ("presets"))), "Warm (Cloud)=1.0|Warm=5.0");
}

TEST_F (CloudSyncRunTest, VersionsPast2To31AreReadWhole)
{
    EXPECT_EQ (countsOf (joinA()), "2 hochgeladen, 0 geladen");

    // The first number is 2147483648, one more than a signed 32-bit integer can hold, so a cast to
    // int anywhere on the way would turn it into a different version. The second needs 41 bits.
    const juce::int64 versions[] = { (juce::int64)1 << 31, 1765900000000 }; // a 64-bit counter, a time stamp in ms
    for (const auto version : versions)
    {
        SCOPED_TRACE (juce::String (version));
        const auto name = "Warm " + juce::String (version);
        putOnServer ("preset", name, presetData (name, 1.0f), false, version);
        EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "0 hochgeladen, 1 geladen");
        // The version is compared as text, as it stands in the state, so that a number shortened
        // on the way or written with an exponent would be noticed.
        EXPECT_EQ (JsonText::toOneLine (onA (command ("syncState"))["state"][juce::Identifier ("preset/" + name)]["v"]),
                   juce::String (version))
            << "the state file holds the version whole";

        // The edit reaches the server on top of that version.
        onA (command ("writePreset", { { "name", name }, { "ratio", 5.0 } }));
        EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "1 hochgeladen, 0 geladen");
        EXPECT_EQ ((double)serverItem ("preset/" + name)["data"]["params"]["comp.ratio"], 5.0);
        // The server adds one to the version it holds, giving 2147483649 in the first case. A run
        // that named a shortened version as its base would have been refused instead.
        EXPECT_EQ ((juce::int64)serverItem ("preset/" + name)["version"], version + 1);

        // Settled: no copy at any later run; another computer's change still arrives.
        for (int run = 0; run < 2; ++run)
            EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "") << "run " << run;
        putOnServer ("preset", name, presetData (name, 9.0f));
        EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "0 hochgeladen, 1 geladen");
        EXPECT_FALSE (presetsOf (onA (command ("presets"))).contains ("Cloud")) << presetsOf (onA (command ("presets")));
        EXPECT_TRUE (presetsOf (onA (command ("presets"))).contains (name + "=9.0")) << presetsOf (onA (command ("presets")));
    }
}

TEST_F (CloudSyncRunTest, AnUploadRefusedAtEveryRunMakesOneCopyAndIsNamed)
{
    onA (command ("writePreset", { { "name", "Warm" }, { "ratio", 1.0 } }));
    EXPECT_EQ (countsOf (joinA()), "3 hochgeladen, 0 geladen");

    // A conflict: changed on another computer and here; then the server refuses every upload of the item.
    putOnServer ("preset", "Warm", presetData ("Warm", 3.0f));
    onA (command ("writePreset", { { "name", "Warm" }, { "ratio", 5.0 } }));
    // The refusal is set for far more requests than four runs can make, so it is not used up
    // within the loop.
    service.fault ("/api/v1/sync/preset/Warm", "status",
                   { { "method", "PUT" }, { "status", 409 }, { "body", "{\"code\": \"conflict\"}" }, { "times", 1000 } });

    const auto note = u8 ("Nicht gesichert, weil der Server das Hochladen ablehnt: Warm");
    // The first run stores the server's 3.0 as a copy, but its upload of "Warm" is refused, so it
    // shows no counts. The second uploads the copy, which the refusal does not concern. From the
    // third on nothing but the refused item is left.
    const char* const counts[] = { "", "1 hochgeladen, 0 geladen", "", "" }; // the second run uploads the copy
    for (int run = 1; run <= 4; ++run)
    {
        SCOPED_TRACE ("run " + juce::String (run));
        const auto lines = juce::StringArray::fromLines (onA (command ("sync"))["status"].toString());
        ASSERT_EQ (lines.size(), 2) << lines.joinIntoString ("\n");
        EXPECT_TRUE (lines[0].startsWith ("Zuletzt abgeglichen: ")) << lines[0];
        EXPECT_EQ (countsOf (lines[0]), counts[run - 1]);
        EXPECT_EQ (lines[1], note) << "named as not backed up";
        // The conflict exists anew in every run, because the refused upload keeps it from being
        // settled. The run must recognise that this version of the server's has already been
        // copied, or there would be one more copy each time.
        EXPECT_EQ (presetsOf (onA (command ("presets"))), "Warm (Cloud)=3.0|Warm=5.0") << "one copy for the one conflict";
        EXPECT_EQ ((double)serverItem ("preset/Warm")["data"]["params"]["comp.ratio"], 3.0);
    }

    // Taken again: the edit goes up, and the runs settle.
    service.reset();
    EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "1 hochgeladen, 0 geladen");
    EXPECT_EQ ((double)serverItem ("preset/Warm")["data"]["params"]["comp.ratio"], 5.0);
    EXPECT_EQ ((double)serverItem ("preset/Warm (Cloud)")["data"]["params"]["comp.ratio"], 3.0);
    EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "");
    EXPECT_EQ (presetsOf (onA (command ("presets"))), "Warm (Cloud)=3.0|Warm=5.0");
}

TEST_F (CloudSyncRunTest, AnItemLargerThanAnyReplyIsSkippedAndNamedAndTheOthersArrive)
{
    EXPECT_EQ (countsOf (joinA()), "2 hochgeladen, 0 geladen");
    for (const auto* name : { "Alpha", "Gross", "Zeta" }) // in key order, the large one between the others
        putOnServer ("preset", name, presetData (name, 2.0f));
    // Two oversized replies are prepared, one for each run of the loop. The run after the loop
    // gets the item at its real size.
    service.fault ("/api/v1/sync/preset/Gross", "huge", { { "method", "GET" }, { "megabytes", 6 }, { "times", 2 } });

    const auto note = u8 ("Nicht geladen, weil die Antwort des Servers zu groß ist: Gross");
    // The first run brings "Alpha" and "Zeta"; "Zeta" comes after the large item, so the run did
    // go on. The second finds nothing else to do, but it must try the large item again and name it
    // again, since it is still not here.
    const char* const counts[] = { "0 hochgeladen, 2 geladen", "" };
    for (const auto* expected : counts)
    {
        const auto lines = juce::StringArray::fromLines (onA (command ("sync"))["status"].toString());
        ASSERT_EQ (lines.size(), 2) << lines.joinIntoString ("\n");
        EXPECT_EQ (countsOf (lines[0]), expected);
        EXPECT_EQ (lines[1], note);
        EXPECT_EQ (presetsOf (onA (command ("presets"))), "Alpha=2.0|Zeta=2.0");
    }

    EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "0 hochgeladen, 1 geladen") << "small again, it arrives";
    EXPECT_EQ (presetsOf (onA (command ("presets"))), "Alpha=2.0|Gross=2.0|Zeta=2.0");
}

TEST_F (CloudSyncRunTest, EveryRulesAndSettingsItemOfAnotherNameIsNamedInTheLog)
{
    EXPECT_EQ (countsOf (joinA()), "2 hochgeladen, 0 geladen");

    const auto longName = juce::String::repeatedString ("x", 300);
    // A plain name is logged as it is. One that would mislead a reader is put in quotes: blanks at
    // the ends become visible, control and direction characters appear as escapes, and a name of
    // 300 characters is cut to its first 60 with the full length behind it.
    struct Case
    {
        const char* kind;
        juce::String name;
        juce::String logged; // as the log names it
    } const cases[] = {
        { "settings", "desktop-2", "settings/desktop-2" },
        { "settings", " main ", "settings/\" main \"" },
        { "app_rules", "\tmain", "app_rules/\"\\u0009main\"" },
        { "settings", "", "settings/\"\"" },
        { "app_rules", u8 ("main\u202e"), "app_rules/\"main\\u202E\"" },
        { "settings", longName, "settings/\"" + longName.substring (0, 60) + u8 ("\"… (300 Zeichen)") },
    };
    for (const auto& c : cases)
        putOnServer (c.kind, c.name, jsonObject ({ { "uiMode", 2 } }));

    service.reset();
    RecordingLogger logger;
    EXPECT_EQ (countsOf (onA (command ("sync"))["status"]), "");
    logger.stop();

    const auto line = logger.lines.joinIntoString ("\n");
    for (const auto& c : cases)
        EXPECT_TRUE (line.contains (c.logged)) << c.logged << "\n" << line;
    EXPECT_EQ (syncCalls(), juce::StringArray ({ "GET /api/v1/sync" })) << "none of them is fetched";
    // Each of the items holds uiMode 2, so the 0 shows that none was taken for this computer's
    // settings, not even those whose names differ from "main" by blanks or an invisible character.
    EXPECT_EQ ((int)onA (command ("get"))["uiMode"], 0) << "nor applied";
}

TEST (CloudSyncTextsTest, EveryStatusOfARunHasItsEnglishForm)
{
    // Many texts come from the functions the run itself uses. A change to their German wording
    // that is not carried over to the translation therefore fails here, without this list having
    // to be changed.
    const juce::String texts[] = {
        "Zuletzt abgeglichen: 13.12.2026 09:40",
        "Zuletzt abgeglichen: 13.12.2026 09:40  (3 hochgeladen, 0 geladen)",
        "Zuletzt abgeglichen: 13.12.2026 09:40  (1 hochgeladen, 12 geladen, 2 Konflikte)",
        "Abgleich fehlgeschlagen: " + invalidListError(),
        "Abgleich fehlgeschlagen: " + invalidItemError ("preset", "Talk"),
        "Abgleich fehlgeschlagen: " + invalidItemError ("profile", "USB Mic"),
        "Abgleich fehlgeschlagen: " + invalidItemError ("app_rules", "main"),
        "Abgleich fehlgeschlagen: " + invalidItemError ("settings", "main"),
        "Abgleich fehlgeschlagen: " + signInChangedError(),
        "Abgleich fehlgeschlagen: " + uploadUnconfirmedError ("Warm"),
        "Zuletzt abgeglichen: 13.12.2026 09:40\n" + refusedItemsNote ({ "Warm", "Kalt" }),
        "Zuletzt abgeglichen: 13.12.2026 09:40  (0 hochgeladen, 2 geladen)\n" + tooLargeItemsNote ({ "Gross" }),
        "Abgleich fehlgeschlagen: " + u8 ("Die eigenen Werte dieses Computers konnten nicht gesichert werden; die Werte aus der Cloud wurden nicht übernommen."),
        "Abgleich fehlgeschlagen: " + u8 ("Keine Verbindung zum Server. Prüfe deine Internetverbindung."),
        u8 ("Abgleich läuft …"),
        u8 ("Abgleich läuft … 120 von 1000 übernommen"),
        "Cloud-Sicherung ist ausgeschaltet.",
    };

    ui::setLanguage ("en");
    for (const auto& text : texts)
    {
        const auto english = ui::tr (text);
        // A difference alone is not enough, because a status is put together from parts: with just
        // the beginning translated it would already differ. The search for leftover German words
        // finds the parts that stayed as they were.
        EXPECT_NE (english, text) << text;
        for (const auto* german : { "abgeglichen", "hochgeladen", "geladen", "Konflikte", "fehlgeschlagen", "Server ist", "ungültig", "Anmeldung", "Werte", "Verbindung", "gesichert", "bestätigt", "Hochladen" })
            EXPECT_FALSE (english.contains (german)) << english;
    }
    // Texts with numbers cannot be looked up word for word. These two comparisons check that date
    // and counts arrive in the English sentence unchanged and in the right places.
    EXPECT_EQ (ui::tr (texts[2]), "Last synced: 13.12.2026 09:40  (1 uploaded, 12 downloaded, 2 conflicts)");
    EXPECT_EQ (ui::tr (u8 ("Abgleich läuft … 120 von 1000 übernommen")), u8 ("Syncing … 120 of 1000 applied"));
    // The language stays set beyond this test, and the other tests compare German texts.
    ui::setLanguage ("de");
}

} // namespace
} // namespace vlp::test
