/*
 * Drives per-program preset switching with scripted lists of running programs and checks what the
 * state and the engine hold after each poll. A test sets rules, hands over a snapshot and calls
 * the poll itself; the state then loads a rule's preset, keeps it, or puts back the setting the
 * user had before the first rule. That setting is captured once during set-up and serves as the
 * reference for the restore checks. Order matters throughout: steps inside a test build on the
 * same state, so a changed or moved step alters what the later ones expect.
 */
#include "AppStateFixture.h"

#include "dsp/FactoryPresets.h"
#include "state/JsonText.h"
#include "state/PresetFile.h"
#include "support/FakeRunningPrograms.h"
#include "support/TemporaryHome.h"

#include <functional>

namespace vlp::test
{
namespace
{
// Registered while globals are initialised, so GoogleTest sets the environment up before the first
// test and tears it down after the last one. The variable exists only to make that call happen,
// hence maybe_unused.
[[maybe_unused]] auto* const temporaryHome = ::testing::AddGlobalTestEnvironment (new TemporaryHome());

// The three preset names must match factory presets letter for letter, since factory() compares
// exactly. Expected log lines and settings texts below also spell these names out, so a renamed
// preset has to be changed there too.
const juce::String kPresetA = "Gaming Pro";
const juce::String kPresetB = "Streaming Studio";
const juce::String kPresetC = "Radio Host";
const juce::String kUsbMic = "USB Mikrofon";
const juce::String kHeadsetMic = "Headset Mikrofon";

// Throws for an unknown name, so a mistyped or renamed preset ends the test with a clear message
// instead of letting it compare against the wrong parameters.
const FactoryPreset& factory (const juce::String& name)
{
    for (auto& preset : factoryPresets())
        if (preset.name == name)
            return preset;
    throw std::runtime_error ("no factory preset " + name.toStdString());
}

/** AppState with scripted running programs; the user's own setting is an edited "Natural Studio". */
class RulesFixture : public AppStateFixture
{
protected:
    // The de-esser is toggled rather than set, so it differs from the preset whatever the preset
    // holds. userParams is read back from the state after the edit, so later comparisons use the
    // values the state actually accepted.
    void SetUp() override
    {
        createState();
        state->updateParams ([] (ChainParams& p)
                             {
                                 p.input.gainDb = 4.5f;
                                 p.comp.ratio = 5.5f;
                                 p.deEsser.enabled = ! p.deEsser.enabled;
                             });
        userParams = state->getParams();
    }

    // Both setters act at once: with an empty list, or with the switch off, the user's setting is
    // back before the next poll. Tests that count snapshots therefore read the counter only after
    // this call.
    void setRules (const juce::Array<AppRule>& rules, bool autoSwitch = true)
    {
        state->setAppRules (rules);
        state->setAppAutoSwitch (autoSwitch);
    }

    // Clears the failing flag, so a failure scripted by an earlier step does not leak into this
    // poll. An empty list passed here is a snapshot that succeeds and lists nothing, which is a
    // different case from a failed one. The list stays in place afterwards, so polls made by timer
    // ticks see the same programs.
    void poll (const juce::StringArray& running)
    {
        programs.running = running;
        programs.failing = false;
        state->pollAppRules();
    }

    /** The user's own setting is in force, and is what the engine runs. */
    void expectUserSetting (const char* when)
    {
        EXPECT_EQ (state->getPresetName(), "Natural Studio") << when;
        EXPECT_TRUE (state->isModified()) << when;
        EXPECT_TRUE (sameParams (state->getParams(), userParams)) << when;
        // The engine is compared with the effective parameters, not the plain ones, because it
        // runs the values after the tone macros have been applied.
        EXPECT_TRUE (sameParams (engine->getLiveParams().read().value, state->getEffectiveParams())) << when;
    }

    FakeRunningPrograms programs;
    // The user's own setting as the state returned it at the end of SetUp; the restore checks
    // compare the whole record with it, not just the three edited fields.
    ChainParams userParams;
};

// Keeps the order of the rules, which is their priority: the first enabled rule whose program runs
// is the one that counts.
juce::Array<AppRule> ruleList (const std::vector<AppRule>& rules)
{
    juce::Array<AppRule> list;
    for (const auto& rule : rules)
        list.add (rule);
    return list;
}

// Discord stands before OBS, so it wins when both run. This constant has to stay below the preset
// names, because globals of one source file are initialised from top to bottom and it copies those
// strings.
const auto discordAndObs = ruleList ({ { true, "discord.exe", kPresetA }, { true, "obs64.exe", kPresetB } });
} // namespace

//==============================================================================
// The state machine

TEST_F (RulesFixture, ScenarioOfTwoRulesAndAPresetTheUserPicks)
{
    setRules (discordAndObs);

    struct Step
    {
        const char* what;
        juce::StringArray running; // the snapshot of this poll; empty: the snapshot fails
        juce::String userLoads;    // a preset the user loads before the poll
        juce::String preset;       // expected afterwards; empty: the user's own setting
        juce::String active;
    };
    // The steps run on one state without a reset. Picking C under Discord's rule leaves that rule
    // active, and the next polls do not load A over it. When Discord ends, B replaces C; when OBS
    // ends too, the setting from before A returns, so C is not what gets restored.
    const Step steps[] = {
        { "no program of a rule", { "bash", "steam" }, {}, {}, {} },
        { "both run: the first rule wins", { "obs64.exe", "discord.exe", "bash" }, {}, kPresetA, "discord.exe" },
        { "the user picks C while A is in force", { "obs64.exe", "discord.exe" }, kPresetC, kPresetC, "discord.exe" },
        { "a failed snapshot changes nothing", {}, {}, kPresetC, "discord.exe" },
        { "discord ends while OBS runs", { "obs64.exe", "bash" }, {}, kPresetB, "obs64.exe" },
        { "OBS keeps running", { "obs64.exe" }, {}, kPresetB, "obs64.exe" },
        { "all end: the setting from before A", { "bash" }, {}, {}, {} },
        { "nothing runs, nothing to restore", { "bash" }, {}, {}, {} },
    };

    for (const auto& step : steps)
    {
        // The user's choice comes before the poll, so the poll has to notice that its rule is
        // already in force and leave the chosen preset alone.
        if (step.userLoads.isNotEmpty())
            state->applyPresetParams (factory (step.userLoads).params, step.userLoads);

        programs.running = step.running;
        // In this table an empty list means a failed snapshot, unlike in poll(), where it means a
        // successful one without programs.
        programs.failing = step.running.isEmpty();
        state->pollAppRules();

        EXPECT_EQ (state->getActiveRuleProcess(), step.active) << step.what;
        if (step.preset.isEmpty())
        {
            expectUserSetting (step.what);
            continue;
        }

        EXPECT_EQ (state->getPresetName(), step.preset) << step.what;
        EXPECT_FALSE (state->isModified()) << step.what;
        // The expected record is the factory preset with the user's 4.5 dB input gain put in, then
        // sanitized so that it has passed through the same limits as the state's own parameters.
        auto expected = factory (step.preset).params;
        expected.input.gainDb = userParams.input.gainDb; // a preset keeps the user's input gain
        expected.sanitize();
        EXPECT_TRUE (sameParams (state->getParams(), expected)) << step.what;
        EXPECT_TRUE (sameParams (engine->getLiveParams().read().value, state->getEffectiveParams())) << step.what;
    }

    EXPECT_TRUE (log.contains ("Programm-Profil aktiv: discord.exe -> Gaming Pro"));
    EXPECT_TRUE (log.contains ("Programm-Profil aktiv: obs64.exe -> Streaming Studio"));
    // The end is logged under obs64.exe because that rule was the active one when the last program
    // stopped; Discord's rule had already given way to it.
    EXPECT_TRUE (log.contains ("Programm-Profil beendet: obs64.exe"));
}

TEST_F (RulesFixture, TheRestoreBringsBackTheWholeRecordAndTellsTheListeners)
{
    setRules (discordAndObs);
    poll ({ "discord.exe" });
    ASSERT_EQ (state->getPresetName(), kPresetA);

    // Edits during the rule, the input gain among them, belong to the rule's time.
    state->updateParams ([] (ChainParams& p) { p.input.gainDb = -3.0f; });

    // Added only after the edit, so its count covers the restore alone. The restore must arrive as
    // one notification, not one for each field or for the preset name separately.
    RecordingListener listener;
    state->addListener (&listener);
    poll ({ "bash" });
    // Taken out before the listener leaves scope, since the state would otherwise keep a pointer
    // to a destroyed object.
    state->removeListener (&listener);

    expectUserSetting ("after the restore");
    EXPECT_EQ (listener.params, 1);
}

// The restore needs no list of programs: setAppAutoSwitch puts the user's setting back within the
// call. A later poll with the switch off must not take a snapshot either, which the unchanged
// counter shows.
TEST_F (RulesFixture, TurningTheSwitchOffRestoresAtOnceWithoutASnapshot)
{
    setRules (discordAndObs);
    poll ({ "discord.exe" });
    ASSERT_EQ (state->getActiveRuleProcess(), "discord.exe");

    const int snapshots = programs.snapshots;
    state->setAppAutoSwitch (false);
    EXPECT_EQ (programs.snapshots, snapshots) << "no snapshot while the switch is off";
    EXPECT_EQ (state->getActiveRuleProcess(), "");
    expectUserSetting ("after switching off");

    state->pollAppRules();
    EXPECT_EQ (programs.snapshots, snapshots);
    expectUserSetting ("while off");
}

TEST_F (RulesFixture, ARuleFindsAUserPresetAsWellAsAFactoryPreset)
{
    auto own = makeDefaultParams();
    own.comp.ratio = 11.0f;
    // PresetFile::write returns an empty text on success. The file is called zoom.vlpreset while
    // the preset inside is "Mein Zoom", so the rule has to find it by the stored name and not by
    // the file name. It is written after the state was created and must still be found.
    ASSERT_EQ (PresetFile::write (PresetFile::getFolder().getChildFile ("zoom.vlpreset"),
                                  PresetFile::makeObject ("Mein Zoom", "", own)), "");

    setRules (ruleList ({ { true, "zoom.exe", "Mein Zoom" }, { true, "obs64.exe", kPresetB } }));
    poll ({ "zoom.exe" });
    EXPECT_EQ (state->getActiveRuleProcess(), "zoom.exe");
    EXPECT_EQ (state->getPresetName(), "Mein Zoom");
    EXPECT_EQ (state->getParams().comp.ratio, 11.0f);
    EXPECT_EQ (state->getParams().input.gainDb, userParams.input.gainDb); // the user's input gain stays

    poll ({ "obs64.exe" });
    EXPECT_EQ (state->getPresetName(), kPresetB);

    poll ({ "bash" });
    expectUserSetting ("after the programs ended");
}

// Despite the heading, the last three cases do end with a preset: a skipped disabled rule, and the
// two that ignore the .exe ending in either direction. A disabled rule is passed over, whereas an
// enabled rule that matches a program but names an unknown preset ends the search.
TEST_F (RulesFixture, RulesThatCannotMatch)
{
    struct Case
    {
        const char* what;
        std::vector<AppRule> rules;
        juce::StringArray running;
        juce::String preset; // empty: the user's own setting stays
    };
    const Case cases[] = {
        { "a disabled rule", { { false, "discord.exe", kPresetA } }, { "discord.exe" }, {} },
        { "an empty preset", { { true, "discord.exe", "" } }, { "discord.exe" }, {} },
        { "an empty program", { { true, "", kPresetA } }, { "discord.exe" }, {} },
        { "a preset name in other letter case", { { true, "discord.exe", "gaming pro" } }, { "discord.exe" }, {} },
        { "a missing preset stops the search: the next rule is not tried",
          { { true, "discord.exe", "Gibt es nicht" }, { true, "obs64.exe", kPresetB } },
          { "discord.exe", "obs64.exe" }, {} },
        { "a disabled rule lets the next one win",
          { { false, "discord.exe", kPresetA }, { true, "obs64.exe", kPresetB } },
          { "discord.exe", "obs64.exe" }, kPresetB },
        { "a Windows rule finds the native program", { { true, "discord.exe", kPresetA } }, { "discord" }, kPresetA },
        { "a native rule finds the program under Wine", { { true, "obs64", kPresetB } }, { "obs64.exe" }, kPresetB },
    };

    for (const auto& c : cases)
    {
        setRules (ruleList (c.rules));
        poll (c.running);
        if (c.preset.isEmpty())
        {
            EXPECT_EQ (state->getActiveRuleProcess(), "") << c.what;
            expectUserSetting (c.what);
        }
        else
        {
            EXPECT_EQ (state->getPresetName(), c.preset) << c.what;
        }
        // No poll follows here: clearing the list must itself end the active rule. Each case then
        // starts from the user's setting, which the check below confirms.
        setRules ({}); // back to the user's setting for the next case
        expectUserSetting (c.what);
    }
}

TEST_F (RulesFixture, ARuleTypedWithCapitalsStillMatches)
{
    // Written straight into the settings to get round setAppRules, which would already store the
    // name in lower case. The reading side has to cope with capitals by itself, and the active
    // process is still reported in lower case.
    state->getSettings().setValue ("appRules", "[{\"enabled\": true, \"process\": \"Discord.EXE\", \"preset\": \"Gaming Pro\"}]");
    state->setAppAutoSwitch (true);
    poll ({ "discord.exe" });
    EXPECT_EQ (state->getPresetName(), kPresetA);
    EXPECT_EQ (state->getActiveRuleProcess(), "discord.exe");
}

TEST_F (RulesFixture, AnEmptySnapshotIsNoEndOfTheProgram)
{
    setRules (discordAndObs);
    poll ({ "discord.exe" });
    ASSERT_EQ (state->getPresetName(), kPresetA);

    // Each round gives one successful but empty snapshot and one failed one, and neither may count
    // as the end of Discord. Only a list that holds other programs but not Discord, such as the
    // single "bash" below, ends the rule.
    for (int i = 0; i < 3; ++i)
    {
        poll ({}); // a snapshot that lists nothing, not even this program
        programs.failing = true;
        state->pollAppRules();
    }
    EXPECT_EQ (state->getPresetName(), kPresetA);
    EXPECT_EQ (state->getActiveRuleProcess(), "discord.exe");

    poll ({ "bash" });
    expectUserSetting ("after the program really ended");
}

TEST_F (RulesFixture, TheTimerPollsEveryThirdTick)
{
    setRules (discordAndObs);
    // Set after setRules, so the rule can come into force only through a timer tick. Two ticks
    // leave the snapshot count alone and the third adds exactly one.
    programs.running = { "discord.exe" };
    const int snapshots = programs.snapshots;

    state->timerCallback();
    state->timerCallback();
    EXPECT_EQ (programs.snapshots, snapshots);
    EXPECT_EQ (state->getActiveRuleProcess(), "");

    state->timerCallback();
    EXPECT_EQ (programs.snapshots, snapshots + 1);
    EXPECT_EQ (state->getActiveRuleProcess(), "discord.exe");
}

//==============================================================================
// The rules in the settings

TEST_F (RulesFixture, RulesAreStoredTrimmedInLowerCaseAndReadBackLeniently)
{
    // Only the program name is trimmed and put in lower case; the preset name keeps its spelling,
    // since presets are matched with their exact letter case.
    state->setAppRules (ruleList ({ { true, "  Zoom.exe ", "Mein Preset" }, { false, "OBS64.EXE", kPresetB } }));
    EXPECT_EQ (state->getSettings().getValue ("appRules"),
               "[{\"enabled\": true, \"process\": \"zoom.exe\", \"preset\": \"Mein Preset\"}, "
               "{\"enabled\": false, \"process\": \"obs64.exe\", \"preset\": \"Streaming Studio\"}]");
    EXPECT_EQ (state->getAppRules(), ruleList ({ { true, "zoom.exe", "Mein Preset" }, { false, "obs64.exe", kPresetB } }));

    struct Case
    {
        const char* text;
        std::vector<AppRule> rules;
    };
    // Text that is not a JSON array gives no rules, even if it is a single valid rule object.
    // Inside an array each entry counts: a field that is absent becomes enabled or empty, so the
    // number 3 and the text "x" both turn into an enabled rule with empty names, which cannot
    // match anything.
    const Case cases[] = {
        { "", {} },
        { "kaputt", {} },
        { "{\"process\": \"zoom.exe\"}", {} },
        { "[{\"process\": \"zoom.exe\"}]", { { true, "zoom.exe", "" } } },
        { "[{\"enabled\": false}, 3, \"x\"]", { { false, "", "" }, { true, "", "" }, { true, "", "" } } },
    };
    for (const auto& c : cases)
    {
        state->getSettings().setValue ("appRules", c.text);
        EXPECT_EQ (state->getAppRules(), ruleList (c.rules)) << c.text;
    }
}

TEST_F (RulesFixture, NoRuleBeyondTheFiveShownIsKeptOrEverInForce)
{
    // Seven rules, as another computer's backup or a synchronisation may bring them; only the last two programs run.
    juce::Array<AppRule> seven;
    // These five programs never run in this test, so if preset B or C appears, it can only come
    // from the sixth or seventh rule.
    for (int i = 1; i <= 5; ++i)
        seven.add ({ true, "spiel" + juce::String (i) + ".exe", kPresetA });
    seven.add ({ true, "discord.exe", kPresetB });
    seven.add ({ true, "obs64.exe", kPresetC });
    juce::Array<juce::var> list;
    for (const auto& rule : seven)
    {
        // The var takes shared ownership of the object, so nothing here has to delete it. The
        // properties go in the order the state writes them, because the stored text is compared
        // character by character further down.
        auto* object = new juce::DynamicObject();
        object->setProperty ("enabled", rule.enabled);
        object->setProperty ("process", rule.process);
        object->setProperty ("preset", rule.preset);
        list.add (juce::var (object));
    }
    const auto sevenText = JsonText::toOneLine (list);
    const auto firstFive = ruleList ({ seven[0], seven[1], seven[2], seven[3], seven[4] });
    const juce::String logLine = "Programm-Profile: mehr als 5 Regeln, verworfen: discord.exe -> Streaming Studio, "
                                 "obs64.exe -> Radio Host";

    struct Case
    {
        const char* how;
        std::function<void()> bringIn;
        bool logged; // the dropped rules are named in the log
    };
    const Case cases[] = {
        { "in the settings file at start",
          [&]
          {
              // The state has to go first, because its destruction writes the settings file and
              // would otherwise work against the values written here. Creating it again then reads
              // the seven rules as a normal start does.
              state.reset();
              writeSettings ({ { "appRules", sevenText }, { "appAutoSwitch", "1" } });
              createState();
          },
          true },
        { "through the rules' setter (a synchronisation)", [&] { state->setAppRules (seven); }, true },
        { "written into the settings behind the state's back (a restore)",
          [&] { state->getSettings().setValue ("appRules", sevenText); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        state->setAppAutoSwitch (true);
        // Emptying the rules and the log gives each way in the same starting point, so a line
        // logged for an earlier case cannot satisfy a later one.
        state->getSettings().setValue ("appRules", "[]");
        log.lines.clear();

        c.bringIn();
        poll ({ "discord.exe", "obs64.exe" });

        EXPECT_EQ (state->getAppRules(), firstFive);
        EXPECT_NE (state->getPresetName(), kPresetB) << "a rule the page cannot show came into force";
        EXPECT_NE (state->getPresetName(), kPresetC) << "a rule the page cannot show came into force";
        // The two ways through the state name the dropped rules in the log. Rules put directly
        // into the settings are cut to five when read, without that line.
        EXPECT_EQ (log.contains (logLine), c.logged) << log.lines.joinIntoString ("\n");
        // Where the drop is logged, the stored text must have been shortened as well; the expected
        // text is built from the first five entries of the same list.
        if (c.logged)
            EXPECT_EQ (state->getSettings().getValue ("appRules"), JsonText::toOneLine (juce::Array<juce::var> (
                                                                       list.getRawDataPointer(), 5)));
    }
}

TEST_F (RulesFixture, SuggestsEachProgramWithAndWithoutItsWindowsExtension)
{
    const auto suggested = state->getSuggestedPrograms();
    // The 34 entries are 17 programs in two forms each, stored in pairs: an even index holds the
    // name with .exe and the next odd one the same name without it, as 0 and 1 or 32 and 33 show.
    EXPECT_EQ (suggested.size(), 34);
    EXPECT_EQ (suggested[0], "discord.exe");
    EXPECT_EQ (suggested[1], "discord");
    EXPECT_EQ (suggested[32], "fortniteclient-win64-shipping.exe");
    EXPECT_EQ (suggested[33], "fortniteclient-win64-shipping");

    programs.running = { "Bash", "discord.exe" };
    EXPECT_EQ (state->getRunningPrograms(), juce::StringArray ({ "bash", "discord.exe" }));
    // A failed snapshot gives an empty list here, not the names from the previous call.
    programs.failing = true;
    EXPECT_TRUE (state->getRunningPrograms().isEmpty());
}

//==============================================================================
// A rule in force and the rest of the program

TEST_F (RulesFixture, AMuteSetDuringARuleOutlastsItsEndAndIsSaved)
{
    setRules (discordAndObs);

    struct Step
    {
        const char* what;
        juce::StringArray running;
        bool userMutes; // the user's switch before the poll
        juce::String preset;
    };
    // The mute belongs to the user and not to a preset or rule, so it has to survive the change
    // from A to B, and its last value has to survive the final restore.
    const Step steps[] = {
        { "A comes in force", { "discord.exe" }, false, kPresetA },
        { "muted under A", { "discord.exe" }, true, kPresetA },
        { "B follows A", { "obs64.exe" }, true, kPresetB },
        { "unmuted under B", { "obs64.exe" }, false, kPresetB },
        { "muted again under B", { "obs64.exe" }, true, kPresetB },
        { "all end: the setting from before A, still muted", { "bash" }, true, "Natural Studio" },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        // Called only when the switch differs, so steps that repeat a value show that the mute
        // lasts without being set again.
        if (state->getParams().input.mute != step.userMutes)
            state->setMicMuted (step.userMutes);
        poll (step.running);

        EXPECT_EQ (state->getPresetName(), step.preset);
        EXPECT_EQ (state->getParams().input.mute, step.userMutes);
        EXPECT_EQ (engine->getLiveParams().read().value.input.mute, step.userMutes);

        // What a tick saves for the next start holds the user's mute too, whatever rule is in force.
        state->timerCallback();
        juce::var saved;
        ASSERT_TRUE (JsonText::parse (state->getSettings().getValue ("state"), saved));
        EXPECT_EQ ((double) saved["params"]["input.mute"], step.userMutes ? 1.0 : 0.0);
    }

    // The record saved before the rule had the mute off. The restore brings back its other fields
    // but takes over the current mute, so only this one field differs from userParams.
    auto expected = userParams;
    expected.input.mute = true;
    EXPECT_TRUE (sameParams (state->getParams(), expected)) << "the rest of the record from before the rule";
}

TEST_F (RulesFixture, QuittingUnderARuleKeepsTheUsersOwnSettingForTheNextStart)
{
    setRules (discordAndObs);
    poll ({ "discord.exe" });
    ASSERT_EQ (state->getPresetName(), kPresetA);
    // Without this tick the test would cover only what is saved on quitting. The saved record must
    // hold the user's setting even though the preset of the rule is what the state shows at this
    // moment.
    state->timerCallback(); // a tick writes "state" while the rule is in force

    state.reset();
    // The new state reads the same settings file, so the rules and the switch come back without
    // another setRules; the poll further down depends on that.
    createState();
    state->restoreAudioSetup();
    expectUserSetting ("after a restart, before any poll");

    // The program still runs: the rule comes back, and the same setting returns when it ends.
    poll ({ "discord.exe" });
    EXPECT_EQ (state->getPresetName(), kPresetA);
    poll ({ "bash" });
    expectUserSetting ("after the program ended");
}

TEST_F (RulesFixture, AMicrophoneChangeUnderARuleGivesEachMicrophoneItsOwnSetting)
{
    // Two microphones; the headset has a profile of its own.
    state.reset();
    // The state goes before the engine because it works on a reference to it. The engine is then
    // built anew on the two scripted microphones.
    engine.reset();
    auto& devices = addType ("Test");
    addDevice (devices, kUsbMic, true);
    addDevice (devices, kHeadsetMic, true);
    createEngine();
    createState();
    state->restoreAudioSetup();
    state->setInputDevice (kHeadsetMic);
    state->applyPresetParams (factory (kPresetC).params, kPresetC);
    // The headset ends up with unmodified preset C and the USB microphone with an edited setting.
    // Both records are kept here, so that each device can be checked against its own later.
    const auto headsetParams = state->getParams();
    state->setInputDevice (kUsbMic);
    state->updateParams ([] (ChainParams& p) { p.comp.ratio = 5.5f; p.input.gainDb = 4.5f; });
    const auto usbParams = state->getParams();
    const auto usbPreset = state->getPresetName();

    setRules (discordAndObs);
    poll ({ "discord.exe" });
    ASSERT_EQ (state->getPresetName(), kPresetA);

    programs.running = { "discord.exe" };
    // Switching microphones under a rule exchanges the setting that waits to be restored: after
    // this line it is the headset's. The rule's preset itself stays loaded.
    state->setInputDevice (kHeadsetMic);
    EXPECT_EQ (state->getPresetName(), kPresetA) << "the rule stays in force on the new microphone";
    EXPECT_EQ (state->getParams().input.gainDb, headsetParams.input.gainDb) << "with the headset's own input gain";

    poll ({ "bash" });
    EXPECT_EQ (state->getPresetName(), kPresetC);
    EXPECT_TRUE (sameParams (state->getParams(), headsetParams)) << "the headset's setting, not the USB microphone's";

    // Going back after the rule has ended shows that the USB profile was not overwritten with
    // preset A while the rule was in force on that microphone.
    state->setInputDevice (kUsbMic);
    EXPECT_EQ (state->getPresetName(), usbPreset);
    EXPECT_TRUE (sameParams (state->getParams(), usbParams)) << "the USB profile kept the user's setting, not the rule's";
}

} // namespace vlp::test
