// The settings across the ends of a run: an unclean end, a damaged file found at start, a folder that cannot be
// written, a run that only reads; and what the start restores into the engine.

#include "AppStateFixture.h"

#include "dsp/FactoryPresets.h"
#include "state/JsonText.h"
#include "state/SettingsFileText.h"
#include "support/ScopedFileSizeLimit.h"
#include "support/TemporaryHome.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vlp::test
{
namespace
{
[[maybe_unused]] auto* const temporaryHome = ::testing::AddGlobalTestEnvironment (new TemporaryHome());

const juce::String kMic = "USB Mikrofon";

const FactoryPreset& factory (const juce::String& name)
{
    for (auto& preset : factoryPresets())
        if (preset.name == name)
            return preset;
    throw std::runtime_error ("no factory preset " + name.toStdString());
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** No file may grow beyond a few bytes while it lives: a full disk. */
struct ScopedFullDisk : ScopedFileSizeLimit
{
    ScopedFullDisk() : ScopedFileSizeLimit (16) {}
};

/** A valid settings file of many keys, about `bytes` long, that the framework's reader loads in quadratic time. */
std::string manyKeys (size_t bytes)
{
    juce::StringArray keys, values;
    for (int i = 0; (size_t) i * 60 < bytes; ++i)
    {
        keys.add ("schluessel_" + juce::String (i));
        values.add (juce::String::repeatedString ("x", 24));
    }
    keys.add ("theme"); // last: it is kept although tens of thousands of keys come before it
    values.add ("dark");
    return SettingsFileText::write (keys, values);
}
} // namespace

//==============================================================================
// An unclean end

/** What the user set a second before the process was killed comes back at the next start, the microphone's
    setting included (its profile is saved with "state", so the profile loaded at start is never older). */
TEST_F (AppStateFixture, WhatWasSetASecondBeforeAKillComesBack)
{
    createEngineWith ({ kMic }, { "Lautsprecher" });

    struct Case
    {
        const char* what;
        std::function<void (AppState&)> set;
    };
    const Case cases[] = {
        { "mute", [] (AppState& s) { s.setMicMuted (true); } },
        { "mode", [] (AppState& s) { s.setUiMode (2); } },
        { "a knob", [] (AppState& s) { s.updateParams ([] (ChainParams& p) { p.comp.ratio = 6.5f; }); } },
        { "microphone gain", [] (AppState& s) { s.updateParams ([] (ChainParams& p) { p.input.gainDb = 9.0f; }); } },
        { "the chosen preset",
          [] (AppState& s)
          {
              const auto& preset = factory ("Gaming Pro");
              s.loadPreset ({ preset.name, preset.description, true, {}, preset.params });
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        settingsFile().deleteFile();

        // A first run leaves a profile of the microphone, as every clean end does.
        createState();
        state->restoreAudioSetup();
        state.reset();
        ASSERT_TRUE (readSettingOnDisk (makeDeviceProfileKey (kMic)).isNotEmpty());

        // The second run sets the value; a tick passes (and its write); then the process dies.
        createState();
        state->restoreAudioSetup();
        c.set (*state);
        const auto setParams = state->getParams();
        const auto setPreset = state->getPresetName();
        const bool setModified = state->isModified();
        const int setMode = state->getSettings().getIntValue ("uiMode");
        state->timerCallback();
        state->waitForSettingsWrite();
        const auto onDiskAtTheKill = bytesOf (settingsFile());
        state.reset();
        ASSERT_TRUE (settingsFile().replaceWithData (onDiskAtTheKill.getData(), onDiskAtTheKill.getSize()));

        createState();
        state->restoreAudioSetup();
        EXPECT_TRUE (sameParams (state->getParams(), setParams));
        EXPECT_EQ (state->getPresetName(), setPreset);
        EXPECT_EQ (state->isModified(), setModified);
        EXPECT_EQ (state->getSettings().getIntValue ("uiMode"), setMode);
        EXPECT_TRUE (sameParams (engine->getLiveParams().read().value, state->getEffectiveParams()));
        state.reset();
    }
}

//==============================================================================
// Mute is the user's

TEST_F (AppStateFixture, NothingButTheUserSwitchesTheMute)
{
    createEngineWith ({ kMic, "Headset" }, { "Lautsprecher" });

    // Headset has a profile saved while it was not muted.
    createState();
    state->restoreAudioSetup();
    state->setInputDevice ("Headset");
    state->setInputDevice (kMic);

    struct Case
    {
        const char* what;
        std::function<void (AppState&)> change;
    };
    const Case cases[] = {
        { "a preset", [] (AppState& s) { s.applyPresetParams (factory ("Radio Host").params, "Radio Host"); } },
        { "a microphone's profile", [] (AppState& s) { s.setInputDevice ("Headset"); s.setInputDevice (kMic); } },
        { "a calibration",
          [] (AppState& s)
          {
              CalibrationReport report;
              report.valid = true;
              report.params = factory ("Podcast Professional").params;
              report.params.input.mute = false;
              s.applyCalibration (report);
          } },
    };

    for (const bool muted : { true, false })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (muted ? ", muted" : ", not muted"));
            state->setMicMuted (muted);
            c.change (*state);
            EXPECT_EQ (state->getParams().input.mute, muted);
            EXPECT_EQ (engine->getLiveParams().read().value.input.mute, muted);
        }
}

//==============================================================================
// A damaged settings file

TEST_F (AppStateFixture, ADamagedSettingsFileIsKeptToldOnceAndWhatCouldBeReadStays)
{
    const std::map<juce::String, juce::String> userValues { { "theme", "dark" }, { "uiMode", "1" },
                                                             { "windowState", "fs0 10 20 1320 860" },
                                                             { "trayHintShown", "1" } };
    juce::StringArray keys, values;
    for (auto& [key, value] : userValues)
    {
        keys.add (key);
        values.add (value);
    }
    keys.add ("zzz_last");
    values.add (juce::String::repeatedString ("z", 200));
    const auto whole = SettingsFileText::write (keys, values);

    juce::Random random (99);
    std::string noise (2000, '\0');
    for (auto& c : noise)
        c = (char) random.nextInt (256);

    std::string deep = "<PROPERTIES>";
    for (int i = 0; i < 50000; ++i)
        deep += "<VALUE>";

    struct Case
    {
        const char* what;
        std::string text;    // the file's bytes; empty: a sparse file of 50 MB
        bool keepsUserValues; // everything before the damage is read
    };
    const Case cases[] = {
        { "random bytes", noise, false },
        { "a JSON array", "[\"theme\", \"dark\"]", false },
        { "cut short", whole.substr (0, whole.size() - 120), true },
        { "nested 50000 deep", deep, false },
        { "50 MB", {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        settingsFile().getParentDirectory().deleteRecursively();
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        if (c.text.empty())
        {
            ASSERT_TRUE (settingsFile().replaceWithText ("<PROPERTIES>"));
            ASSERT_EQ (::truncate (settingsFile().getFullPathName().toRawUTF8(), 50 * 1024 * 1024), 0);
        }
        else
            ASSERT_TRUE (settingsFile().replaceWithData (c.text.data(), c.text.size()));
        const auto original = bytesOf (settingsFile());
        log.lines.clear();

        createState();
        EXPECT_TRUE (state->wasSettingsFileDamaged());

        // The damaged file is kept, byte for byte, under a dated name beside the new one; the log names it.
        const auto copy = state->getDamagedSettingsCopy();
        EXPECT_TRUE (copy.getFileName().startsWith ("Vellora Pro.settings.beschaedigt-")) << copy.getFullPathName();
        EXPECT_EQ (copy.getParentDirectory(), settingsFile().getParentDirectory());
        EXPECT_TRUE (bytesOf (copy) == original);
        EXPECT_TRUE (log.lines.joinIntoString ("\n").contains (copy.getFullPathName()));

        // Told once.
        const auto notice = state->takeSettingsNotice();
        EXPECT_TRUE (notice.startsWith (juce::String::fromUTF8 ("Die Einstellungsdatei war beschädigt."))) << notice;
        EXPECT_TRUE (notice.contains (copy.getFullPathName()));
        EXPECT_EQ (state->takeSettingsNotice(), "");

        for (auto& [key, value] : userValues)
            EXPECT_EQ (state->getSettings().getValue (key, "fehlt"), c.keepsUserValues ? value : juce::String ("fehlt"))
                << key;

        // The next tick writes a whole file again, with what could be read; the copy stays.
        state->updateParams ([] (ChainParams& p) { p.comp.ratio = 3.5f; });
        state->timerCallback();
        state->waitForSettingsWrite();
        EXPECT_EQ (state->getSettingsWriteError(), "");
        const auto reread = SettingsFileText::read (settingsFile());
        EXPECT_FALSE (reread.damaged) << reread.fault;
        if (c.keepsUserValues)
            EXPECT_EQ (reread.values.at ("windowState"), userValues.at ("windowState"));
        EXPECT_TRUE (copy.existsAsFile());
        state.reset();

        // The next start finds a good file and says nothing.
        createState();
        EXPECT_FALSE (state->wasSettingsFileDamaged());
        EXPECT_EQ (state->takeSettingsNotice(), "");
        EXPECT_EQ (state->getParams().comp.ratio, 3.5f);
        state.reset();
    }
}

TEST_F (AppStateFixture, ALargeFileLoadsWholeButOneOfTooManyKeysKeepsOnlyTheProgramsOwn)
{
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());

    // 5 MB in 300 microphone profiles: a file the program could have written, read whole.
    {
        juce::StringArray keys { "theme" }, values { "dark" };
        for (int i = 0; i < 300; ++i)
        {
            keys.add (makeDeviceProfileKey ("Mikrofon " + juce::String (i)));
            values.add (juce::String::repeatedString ("0.000001,", 1900));
        }
        const auto text = SettingsFileText::write (keys, values);
        ASSERT_GT (text.size(), 5u * 1000 * 1000);
        ASSERT_TRUE (settingsFile().replaceWithData (text.data(), text.size()));

        createState();
        EXPECT_FALSE (state->wasSettingsFileDamaged());
        EXPECT_EQ (state->getTheme(), "dark");
        EXPECT_EQ (state->getSettings().getAllProperties().size(), 301);
        state.reset();
    }

    // 5 MB of tens of thousands of keys: every later look-up would search them all. The program's own keys stay,
    // the rest is kept aside in the damaged file's copy.
    {
        const auto text = manyKeys (5 * 1024 * 1024);
        ASSERT_TRUE (settingsFile().replaceWithData (text.data(), text.size()));

        createState();
        EXPECT_TRUE (state->wasSettingsFileDamaged());
        EXPECT_EQ (state->getTheme(), "dark");
        EXPECT_LE (state->getSettings().getAllProperties().size(), (int) SettingsFileText::kMaxKeys + 30);
        EXPECT_EQ (state->getDamagedSettingsCopy().getSize(), (juce::int64) text.size());
    }
}

//==============================================================================
// A run that only reads

TEST_F (AppStateFixture, AReadOnlyRunLeavesTheFileAsItWas)
{
    createEngineWith ({ kMic }, {});
    for (const bool damaged : { false, true })
    {
        SCOPED_TRACE (damaged ? "damaged file" : "good file");
        settingsFile().getParentDirectory().deleteRecursively();
        writeSettings ({ { "uiMode", "1" }, { "theme", "system" } });
        if (damaged)
            ASSERT_TRUE (settingsFile().appendText ("<kaputt"));
        const auto before = bytesOf (settingsFile());

        state = std::make_unique<AppState> (*engine, AppState::SettingsAccess::readOnly);
        state->stopTimer();
        EXPECT_EQ (state->getSettings().getIntValue ("uiMode"), 1);
        state->setUiMode (2);
        state->setTheme ("dark");
        state->updateParams ([] (ChainParams& p) { p.comp.ratio = 8.0f; });
        state->timerCallback();
        EXPECT_EQ (state->saveSettingsNow(), "");
        state.reset();

        EXPECT_TRUE (bytesOf (settingsFile()) == before);
        EXPECT_EQ (settingsFile().getParentDirectory().findChildFiles (juce::File::findFiles, false).size(), 1);
    }
}

//==============================================================================
// A folder that cannot be written

TEST_F (AppStateFixture, AFailedWriteIsShownUntilAWriteSucceedsAndTriedAgainAtExit)
{
    createState();
    state->setTheme ("dark");
    state->timerCallback();
    state->waitForSettingsWrite();
    const auto before = bytesOf (settingsFile());
    ASSERT_GT (before.getSize(), 0u);

    state->setUiMode (2);
    {
        ScopedFullDisk full;
        state->timerCallback();
        state->waitForSettingsWrite();
        EXPECT_NE (state->getSettingsWriteError(), "");

        // Ticks without a change keep it shown, and keep trying.
        state->timerCallback();
        state->waitForSettingsWrite();
        EXPECT_NE (state->getSettingsWriteError(), "");
    }
    EXPECT_TRUE (bytesOf (settingsFile()) == before) << "the file on disk stays whole";

    // Room again: the next tick writes the value that waited, and the error goes.
    state->timerCallback();
    state->waitForSettingsWrite();
    EXPECT_EQ (state->getSettingsWriteError(), "");
    EXPECT_EQ (readSettingOnDisk ("uiMode"), "2");

    // A value that could not be written before the end is tried again at exit.
    {
        ScopedFullDisk full;
        state->setUiMode (1);
        state->timerCallback();
        state->waitForSettingsWrite();
        ASSERT_NE (state->getSettingsWriteError(), "");
    }
    state.reset();
    EXPECT_EQ (readSettingOnDisk ("uiMode"), "1");
}

//==============================================================================
// What the start restores into the engine, and the setters

TEST_F (AppStateFixture, TheStartRestoresTypeRateBlockAndMonitoringAsStored)
{
    addType ("Erster");
    auto& second = addType ("Zweiter");
    addDevice (second, kMic, true);
    createEngine();

    struct Case
    {
        const char* what;
        std::map<juce::String, juce::String> stored;
        juce::String type;
        double rate;
        int block;
        float volume;
        bool processed, routing;
    };
    const Case cases[] = {
        { "nothing stored: the defaults", {}, "Erster", 48000.0, 256, 0.8f, true, true },
        { "everything stored",
          { { "deviceType", "Zweiter" }, { "sampleRate", "44100" }, { "bufferSize", "512" }, { "monitorVolume", "0.25" },
            { "monitorProcessed", "0" }, { "cableRouting", "0" } },
          "Zweiter", 44100.0, 512, 0.25f, false, false },
        { "an empty type keeps the engine's own", { { "deviceType", "" }, { "sampleRate", "96000" } }, "Erster", 96000.0,
          256, 0.8f, true, true },
        // A backup or the cloud can bring any number: the monitor never plays above unity gain, nor below silence.
        { "a volume of 40 plays at unity", { { "monitorVolume", "40" } }, "Erster", 48000.0, 256, 1.0f, true, true },
        { "a negative volume is silence", { { "monitorVolume", "-3" } }, "Erster", 48000.0, 256, 0.0f, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        engine->setDeviceType ("Erster");
        engine->setMonitoring (true);
        settingsFile().deleteFile();
        writeSettings (c.stored);

        createState();
        state->restoreAudioSetup();
        EXPECT_EQ (engine->getDeviceTypeName(), c.type);
        EXPECT_EQ (engine->getWantedSampleRate(), c.rate);
        EXPECT_EQ (engine->getWantedBufferSize(), c.block);
        EXPECT_EQ (engine->getMonitorVolume(), c.volume);
        EXPECT_EQ (engine->isMonitorProcessed(), c.processed);
        EXPECT_EQ (engine->isCableRouting(), c.routing);
        EXPECT_FALSE (engine->isMonitoring()); // never stored: off after every start
        state.reset();
    }
}

TEST_F (AppStateFixture, EachAudioSetterStoresItsValueAndTellsTheEngine)
{
    addType ("Erster");
    addType ("Zweiter");
    createEngine();
    createState();

    struct Case
    {
        const char* what;
        std::function<void (AppState&)> set;
        std::map<juce::String, juce::String> stored;
        std::function<bool (AudioEngine&)> engineHasIt;
    };
    const Case cases[] = {
        { "setAudioSetup", [] (AppState& s) { s.setAudioSetup (44100.0, 128); },
          { { "sampleRate", "44100.0" }, { "bufferSize", "128" } },
          [] (AudioEngine& e) { return e.getWantedSampleRate() == 44100.0 && e.getWantedBufferSize() == 128; } },
        { "setDeviceType", [] (AppState& s) { s.setDeviceType ("Zweiter"); }, { { "deviceType", "Zweiter" } },
          [] (AudioEngine& e) { return e.getDeviceTypeName() == "Zweiter"; } },
        { "setMonitorVolume", [] (AppState& s) { s.setMonitorVolume (0.5f); }, { { "monitorVolume", "0.5" } },
          [] (AudioEngine& e) { return e.getMonitorVolume() == 0.5f; } },
        { "setMonitorProcessed", [] (AppState& s) { s.setMonitorProcessed (false); }, { { "monitorProcessed", "0" } },
          [] (AudioEngine& e) { return ! e.isMonitorProcessed(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.set (*state);
        EXPECT_TRUE (c.engineHasIt (*engine));
        state->saveSettingsNow();
        for (auto& [key, value] : c.stored)
        {
            EXPECT_EQ (state->getSettings().getValue (key), value) << key;
            EXPECT_EQ (readSettingOnDisk (key), value) << key;
        }
    }
}

} // namespace vlp::test
