/*
 * Checks how the application state starts from its settings file, passes edits to the engine and
 * its listeners, and saves them again. Tests create the state, change it through its methods and
 * call the timer tick themselves, so saving happens at a known moment. The tick hands the write to
 * a separate writer, so the file on disk is looked at only after waiting for it. Several tests
 * destroy the state and create it again on the same folders, which stands for quitting and
 * starting the program.
 */
#include "AppStateFixture.h"

#include "dsp/FactoryPresets.h"
#include "dsp/ToneMacros.h"
#include "state/JsonText.h"
#include "support/MessagePump.h"
#include "support/TemporaryHome.h"

namespace vlp::test
{
namespace
{
// GoogleTest takes ownership of the environment and deletes it at the end, so the object must come
// from new and must not be freed here.
[[maybe_unused]] auto* const temporaryHome = ::testing::AddGlobalTestEnvironment (new TemporaryHome());

// The first factory preset is what a state without usable saved data starts with, so its place in
// the list matters and not just its name.
const FactoryPreset& naturalStudio()
{
    return factoryPresets().front();
}

ChainParams takeLive (AudioEngine& engine)
{
    return engine.getLiveParams().read().value;
}
} // namespace

//==============================================================================
// The saved "state" at start-up

TEST_F (AppStateFixture, RestoresTheSavedStateOrKeepsTheFirstPreset)
{
    auto custom = makeDefaultParams();
    custom.input.gainDb = 6.0f;
    custom.comp.enabled = ! custom.comp.enabled;

    auto clampedParams = makeDefaultParams();
    clampedParams.input.gainDb = 36.0f;

    // Valid brackets without an end, nested 100000 deep: the reader has to give up at a depth
    // limit instead of recursing until the stack runs out.
    juce::String deeplyNested;
    for (int i = 0; i < 100000; ++i)
        deeplyNested << "[";

    struct Case
    {
        const char* what;
        bool writeState;
        juce::String stateText;
        ChainParams expectedParams;
        juce::String expectedPreset;
        bool expectedModified;
    };

    const auto full = "{\"params\": " + juce::JSON::toString (paramsToJson (custom), true) +
                      ", \"preset\": \"Podcast\", \"modified\": true}";

    // Unusable text falls back to the first preset, but a readable object without "params" gives
    // the default parameters under the stored name, and an absent "modified" counts as false. A
    // gain of 99 dB is accepted and limited to 36 dB; it does not make the whole record invalid.
    const Case cases[] = {
        {"no settings file", false, {}, naturalStudio().params, "Natural Studio", false},
        {"empty state", true, "", naturalStudio().params, "Natural Studio", false},
        {"not JSON", true, "{params: kaputt", naturalStudio().params, "Natural Studio", false},
        {"a JSON array", true, "[1, 2, 3]", naturalStudio().params, "Natural Studio", false},
        {"a JSON number", true, "42", naturalStudio().params, "Natural Studio", false},
        {"nested beyond the parser's limit", true, deeplyNested, naturalStudio().params, "Natural Studio", false},
        {"only a preset name", true, juce::String::fromUTF8 ("{\"preset\": \"Stimme Ä\"}"), makeDefaultParams(),
         juce::String::fromUTF8 ("Stimme Ä"), false},
        {"full", true, full, custom, "Podcast", true},
        {"a gain beyond its range", true, "{\"params\": {\"input.gainDb\": 99}, \"preset\": \"X\", \"modified\": false}",
         clampedParams, "X", false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Removes what the state of the previous round may have written while being destroyed, so
        // the first case really has no settings file.
        settingsFile().deleteFile();
        if (c.writeState)
            writeSettings ({{"state", c.stateText}});

        createState();
        EXPECT_TRUE (sameParams (state->getParams(), c.expectedParams));
        EXPECT_EQ (state->getPresetName(), c.expectedPreset);
        EXPECT_EQ (state->isModified(), c.expectedModified);
        // Destroyed here and not by the next createState, which would construct the new state
        // while the old one still exists and let the old one write afterwards.
        state.reset();
    }
}

TEST_F (AppStateFixture, AnEditSurvivesQuittingAndStartingAgain)
{
    createState();
    state->updateParams ([] (ChainParams& p) { p.input.gainDb = 7.5f; p.deEsser.enabled = true; });
    const auto edited = state->getParams();
    state.reset(); // quitting right after the edit, before any timer tick

    // No tick has run since the edit, so the file can hold it only because destroying the state
    // saves what is still waiting.
    EXPECT_TRUE (settingsFile().existsAsFile());
    createState();
    EXPECT_TRUE (sameParams (state->getParams(), edited));
    EXPECT_EQ (state->getParams().input.gainDb, 7.5f);
    EXPECT_EQ (state->getPresetName(), "Natural Studio");
    EXPECT_TRUE (state->isModified());
}

TEST_F (AppStateFixture, TheSettingsFileLivesInTheApplicationDataFolder)
{
    createState();
    EXPECT_EQ (state->getSettingsFile(), settingsFile());
    EXPECT_TRUE (getAppDataFolder().getChildFile ("Presets").isDirectory());
}

//==============================================================================
// The edit sequence

TEST_F (AppStateFixture, ListenersReadTheClampedParametersTheEngineAlreadyHas)
{
    createState();
    state->setMacros ([] { ToneMacros m; m.warmth = 90.0f; m.clarity = 10.0f; return m; }());
    // Reading here uses up what the macros published, so what the callback reads later has to come
    // from the edit.
    takeLive (*engine); // the reader takes the macros' publication

    RecordingListener listener;
    ChainParams seenLive, seenPreview;
    // The engine is read inside the callback, not after it: this proves that the new values were
    // published before the listeners were told.
    listener.onParams = [&]
    {
        seenLive = engine->getLiveParams().read().value;
        seenPreview = engine->getPreviewParams().read().value;
    };
    state->addListener (&listener);

    // Both values lie far outside their ranges. The gain of 100 must arrive as 36, for the
    // callback as well as for later reads, and the two changes in one edit give one notification.
    state->updateParams ([] (ChainParams& p) { p.input.gainDb = 100.0f; p.limiter.ceilingDb = -1000.0f; });

    EXPECT_EQ (listener.params, 1);
    EXPECT_EQ (state->getParams().input.gainDb, 36.0f);
    const auto effective = applyMacros (state->getParams(), state->getParams().macros);
    // Guards the two checks below: if the macros changed nothing, they could not tell the
    // effective parameters from the plain ones.
    EXPECT_FALSE (sameParams (effective, state->getParams())); // the macros do change something
    EXPECT_TRUE (sameParams (seenLive, effective));
    EXPECT_TRUE (sameParams (seenPreview, effective));
    EXPECT_TRUE (state->isModified());
    state->removeListener (&listener);
}

TEST_F (AppStateFixture, ListenersHearInTheOrderTheyWereAddedAndARemovedOneNoMore)
{
    createState();
    std::vector<int> heard;

    struct Ordered : AppState::Listener
    {
        // Keeps a reference to the shared list, so that list has to outlive the listeners; it is
        // therefore declared before them.
        Ordered (int i, std::vector<int>& h) : id (i), heard (h) {}
        void paramsChanged() override
        {
            heard.push_back (id);
            if (action)
                action();
        }
        int id;
        std::vector<int>& heard;
        std::function<void()> action;
    };

    Ordered a (1, heard), b (2, heard), c (3, heard), d (4, heard);
    for (auto* l : {&a, &b, &c, &d})
        state->addListener (l);

    state->notifyParamsChanged();
    EXPECT_EQ (heard, (std::vector<int>{1, 2, 3, 4}));

    // b removes itself and c during the call: d still hears, c does not.
    heard.clear();
    // Changes the list of listeners in the middle of a notification. The walk must neither skip d
    // because entries moved up nor still call c, which was removed before its turn.
    b.action = [&] { state->removeListener (&b); state->removeListener (&c); };
    state->notifyParamsChanged();
    EXPECT_EQ (heard, (std::vector<int>{1, 2, 4}));

    heard.clear();
    state->notifyParamsChanged();
    EXPECT_EQ (heard, (std::vector<int>{1, 4}));

    // Only a and d are still registered at this point, and they have to be removed before they
    // leave scope.
    state->removeListener (&a);
    state->removeListener (&d);
}

TEST_F (AppStateFixture, TenEditsWithinASecondWriteStateOnce)
{
    createState();
    // Writes out what the start left waiting, so any later change of "state" comes from the ten
    // edits.
    state->timerCallback(); // the file as the start left it
    const auto before = state->getSettings().getValue ("state");

    for (int i = 1; i <= 10; ++i)
        state->updateParams ([i] (ChainParams& p) { p.output.gainDb = (float)i; });

    EXPECT_EQ (state->getSettings().getValue ("state"), before); // edits do no file work

    state->timerCallback();
    EXPECT_NE (state->getSettings().getValue ("state"), before);
    EXPECT_FALSE (state->getSettings().needsToBeSaved());
    juce::var saved;
    ASSERT_TRUE (JsonText::parse (readSettingOnDisk ("state"), saved));
    // The tick saves the latest value, 10, and none of the nine before it reaches the file.
    EXPECT_EQ ((double)saved["params"]["output.gainDb"], 10.0);

    // Nothing changed since: the next tick writes nothing.
    ASSERT_TRUE (settingsFile().deleteFile());
    state->timerCallback();
    state->waitForSettingsWrite();
    EXPECT_FALSE (settingsFile().exists());
}

TEST_F (AppStateFixture, TheTimerSleepsWhileNothingWaitsToBeSavedAndEachKindOfChangeWakesIt)
{
    createState();
    const auto settle = [this]
    {
        // Limited to five ticks, so a timer that refuses to stop makes the following check fail
        // instead of hanging the test. Each tick's write is waited for before the timer is looked
        // at again.
        for (int tick = 0; tick < 5 && state->isTimerRunning(); ++tick)
        {
            state->timerCallback();
            state->waitForSettingsWrite();
        }
    };
    settle(); // the start's own writes
    EXPECT_FALSE (state->isTimerRunning());

    struct Case
    {
        const char* what;
        std::function<void()> change;
        const char* key; // the setting that must reach the file
        // A function and not a plain text, because "state" holds a JSON record of which just one
        // value matters, while the other settings are compared as a whole.
        std::function<bool (const juce::String&)> written;
    };
    const auto is = [] (const char* expected) { return [expected] (const juce::String& text) { return text == expected; }; };
    const Case cases[] = {
        { "an edit", [this] { state->updateParams ([] (ChainParams& p) { p.output.gainDb = 7.0f; }); }, "state",
          [] (const juce::String& text)
          {
              juce::var saved;
              return JsonText::parse (text, saved) && (double) saved["params"]["output.gainDb"] == 7.0;
          } },
        { "a setting", [this] { state->setCloseToTray (false); }, "closeToTray", is ("0") },
        { "a setting the framework's file holds", [this] { state->getSettings().setValue ("language", "en"); },
          "language", is ("en") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.change();
        test::dispatchPendingMessages(); // the settings file tells of its changes by message
        EXPECT_TRUE (state->isTimerRunning());
        EXPECT_EQ (state->getTimerInterval(), 1000);

        settle();
        EXPECT_FALSE (state->isTimerRunning());
        EXPECT_TRUE (c.written (readSettingOnDisk (c.key))) << readSettingOnDisk (c.key);
    }

    // Per-program rules are polled every third tick for as long as they are on.
    state->setAppAutoSwitch (true);
    test::dispatchPendingMessages();
    // Six ticks cover two polls of the rules and are more than settle() would allow, so the timer
    // keeps running for the rules alone, with nothing left to save.
    for (int tick = 0; tick < 6; ++tick)
        state->timerCallback();
    EXPECT_TRUE (state->isTimerRunning());
    state->setAppAutoSwitch (false);
    settle();
    EXPECT_FALSE (state->isTimerRunning());
}

// The modified flag follows the kind of change: macros leave it alone, an edit sets it and loading
// a preset clears it.
TEST_F (AppStateFixture, MacrosAndPresetsSetTheFlagsTheirOwnWay)
{
    createState();
    ToneMacros macros;
    macros.bass = 70.0f;
    state->setMacros (macros);
    EXPECT_FALSE (state->isModified());
    EXPECT_EQ (state->getParams().macros.bass, 70.0f);

    state->updateParams ([] (ChainParams& p) { p.input.gainDb = 4.0f; p.input.channel = 2; p.input.mute = true; });
    EXPECT_TRUE (state->isModified());

    // The preset gets values that differ from the user's in each field that must be kept. With a
    // gain of -10 against 4 or a bass of 20 against 70, a value taken over from the preset would
    // show at once.
    auto preset = factoryPresets().back().params;
    preset.input.gainDb = -10.0f;
    preset.input.channel = 0;
    preset.input.mute = false;
    preset.macros.bass = 20.0f;
    state->applyPresetParams (preset, "Custom");

    EXPECT_FALSE (state->isModified());
    EXPECT_EQ (state->getPresetName(), "Custom");
    EXPECT_EQ (state->getParams().input.gainDb, 4.0f);
    EXPECT_EQ (state->getParams().input.channel, 2);
    EXPECT_TRUE (state->getParams().input.mute);
    EXPECT_EQ (state->getParams().macros.bass, 70.0f);
}

//==============================================================================
// Settings

TEST_F (AppStateFixture, MonitoringIsRefusedOnlyIntoTheCable)
{
    createState();
    RecordingListener listener;
    state->addListener (&listener);

    // Monitoring is refused because both settings name the same device, which would send the
    // monitor signal into the cable. An empty monitor device does not count as the cable, so the
    // second attempt succeeds.
    state->getSettings().setValue ("cableDevice", "CABLE Input (Test)");
    state->getSettings().setValue ("monitorDevice", "CABLE Input (Test)");
    state->setMonitoring (true);
    EXPECT_FALSE (engine->isMonitoring());
    EXPECT_EQ (listener.devices, 1);

    state->getSettings().setValue ("monitorDevice", "");
    state->setMonitoring (true);
    EXPECT_TRUE (engine->isMonitoring());

    state->setMonitoring (false);
    EXPECT_FALSE (engine->isMonitoring());
    // One call for the refusal, one for switching on and one for switching off: listeners hear of
    // a refused attempt too, so that they can show the real state again.
    EXPECT_EQ (listener.devices, 3);

    state->setUiMode (2);
    EXPECT_EQ (listener.settings, 1);
    EXPECT_EQ (state->getSettings().getIntValue ("uiMode"), 2);
    state->removeListener (&listener);
}

TEST_F (AppStateFixture, RecordingsGoToAnAbsoluteFolderOrToTheDocuments)
{
    createState();
    const auto fallback = folders.documents.getChildFile ("Vellora Pro Aufnahmen");
    // A relative path is treated like an empty one and leads to the documents folder, so
    // recordings never depend on the current working directory. The setting is looked up on each
    // call, so a change takes effect without a restart.
    const struct
    {
        juce::String setting;
        juce::File expected;
    } cases[] = {
        {"", fallback},
        {"Aufnahmen/relativ", fallback},
        {folders.root.getChildFile ("Takes").getFullPathName(), folders.root.getChildFile ("Takes")},
    };

    for (const auto& c : cases)
    {
        state->getSettings().setValue ("recordingsFolder", c.setting);
        EXPECT_EQ (state->getRecordingsFolder(), c.expected) << c.setting;
    }
    // Asking for the folder must not create it.
    EXPECT_FALSE (fallback.exists());
}

} // namespace vlp::test
