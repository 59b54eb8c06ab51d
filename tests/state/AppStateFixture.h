#pragma once

#include "audio/EngineFixture.h"
#include "dsp/ParamFields.h"
#include "state/AppState.h"
#include "support/FakeSystemFolders.h"

#include <map>

namespace vlp::test
{

/** Counts the callbacks a listener hears and can run a check inside each. */
struct RecordingListener : AppState::Listener
{
    void paramsChanged() override
    {
        ++params;
        if (onParams)
            onParams();
    }
    void devicesChanged() override { ++devices; }
    void settingsChanged() override { ++settings; }

    int params = 0, devices = 0, settings = 0;
    std::function<void()> onParams;
};

/**
    AppState on a real engine with scripted devices and folders of its own: every test starts without a
    settings file unless it writes one. The state's timer is stopped; tests call timerCallback themselves.
*/
class AppStateFixture : public EngineFixture
{
protected:
    ~AppStateFixture() override { state.reset(); }

    void createState()
    {
        if (engine == nullptr)
            createEngine();
        state = std::make_unique<AppState> (*engine);
        state->stopTimer();
        state->waitForLeftoverSweep(); // its log lines are in before the test reads the log
    }

    /** One scripted device type with these inputs and outputs; the engine is created on it. */
    void createEngineWith (std::initializer_list<juce::String> inputs, std::initializer_list<juce::String> outputs)
    {
        auto& script = addType ("Test");
        for (auto& name : inputs)
            addDevice (script, name, true);
        for (auto& name : outputs)
            addDevice (script, name, false);
        createEngine();
    }

    juce::File settingsFile() const
    {
        return folders.roaming.getChildFile ("Vellora Pro").getChildFile ("Vellora Pro.settings");
    }

    /** Starts over without state, engine and device types, on a settings file holding only these values. */
    void startOverWith (const std::map<juce::String, juce::String>& values)
    {
        state.reset();
        engine.reset();
        types.clear();
        settingsFile().deleteFile();
        writeSettings (values);
    }

    /** Writes a settings file with these values, as the program would have left it. */
    void writeSettings (const std::map<juce::String, juce::String>& values)
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile file (settingsFile(), options);
        for (auto& [key, value] : values)
            file.setValue (key, value);
        ASSERT_TRUE (file.save());
    }

    /** The values of the settings file on disk, read by a separate reader. */
    juce::String readSettingOnDisk (const juce::String& key) const
    {
        if (state != nullptr)
            state->waitForSettingsWrite(); // what the last tick handed to the writer

        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile file (settingsFile(), options);
        return file.getValue (key);
    }

    static bool sameParams (const ChainParams& a, const ChainParams& b)
    {
        return collectFieldMap (a) == collectFieldMap (b);
    }

    FakeSystemFolders folders;
    std::unique_ptr<AppState> state;
};

} // namespace vlp::test
