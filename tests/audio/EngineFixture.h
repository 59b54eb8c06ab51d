#pragma once

#include "TestDeviceType.h"
#include "audio/AudioEngine.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

namespace juce
{
// The message loop's single step (the platform's queue); tests dispatch pending messages with it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace vlp::test
{

/** Collects the log lines the engine writes. Lines may come from other threads too (the start's sweep of left
    temporary files logs on a thread of its own), as the program's file logger takes them. */
struct CapturingLogger : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock guard (lock);
        lines.add (message);
    }
    bool contains (const juce::String& line) const
    {
        const juce::ScopedLock guard (lock);
        return lines.contains (line);
    }
    juce::CriticalSection lock;
    juce::StringArray lines;
};

/**
    An engine on scripted device types: the test lists types and devices before creating the
    engine, then drives the watchdog and the device blocks itself. The engine's own timer is
    stopped, so nothing happens unless the test makes it happen.
*/
class EngineFixture : public ::testing::Test
{
protected:
    EngineFixture() { juce::Logger::setCurrentLogger (&log); }

    ~EngineFixture() override
    {
        engine.reset();
        juce::Logger::setCurrentLogger (nullptr);
    }

    DeviceScript& addType (const juce::String& name)
    {
        types.push_back ({name, std::make_shared<DeviceScript>()});
        types.back().script->devices.reserve (16); // references handed out stay valid
        return *types.back().script;
    }

    static DeviceScript::Device& addDevice (DeviceScript& script, const juce::String& name, bool isInput)
    {
        script.devices.push_back ({});
        auto& d = script.devices.back();
        d.name = name;
        d.isInput = isInput;
        d.channels = isInput ? 1 : 2;
        return d;
    }

    void createEngine()
    {
        // Without a type of its own the device manager would make the framework's ALSA and JACK types, and a test
        // meant for scripted devices would talk to the machine's sound servers (the test command's JACK server
        // among them): a test that lists no type gets an empty scripted one.
        if (types.empty())
            addType ("Test");

        engine = std::make_unique<AudioEngine> (
            [this]
            {
                std::vector<std::unique_ptr<juce::AudioIODeviceType>> made;
                for (auto& t : types)
                    made.push_back (std::make_unique<TestDeviceType> (t.name, t.script, live));
                return made;
            });
        engine->stopTimer();
        engine->onDevicesChanged = [this] { ++devicesChanged; };
    }

    /** The open device of that name that a manager has started, or nullptr. */
    TestDevice* running (const juce::String& name)
    {
        for (auto* d : live)
            if (d->getName() == name && d->getCallback() != nullptr)
                return d;
        return nullptr;
    }

    void pumpMessages()
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    }

    void ticks (int count)
    {
        for (int i = 0; i < count; ++i)
            engine->timerCallback();
    }

    /** One microphone block of n samples per channel, through the device's own callback. */
    bool pumpInput (const juce::String& name, const std::vector<std::vector<float>>& channels)
    {
        auto* d = running (name);
        if (d == nullptr)
            return false;
        std::vector<std::vector<float>> outs;
        return d->pump (channels, outs, channels.empty() ? 0 : (int)channels[0].size());
    }

    /** One output block from the named output device; empty when it is not running. */
    std::vector<float> pumpOutput (const juce::String& name, int n)
    {
        auto* d = running (name);
        if (d == nullptr)
            return {};
        std::vector<std::vector<float>> outs (2);
        d->pump ({}, outs, n);
        return outs[0];
    }

    struct TypeEntry
    {
        juce::String name;
        std::shared_ptr<DeviceScript> script;
    };

    juce::ScopedJuceInitialiser_GUI juceInit;
    CapturingLogger log;
    std::vector<TypeEntry> types;
    std::vector<TestDevice*> live;
    std::unique_ptr<AudioEngine> engine;
    int devicesChanged = 0;
};

} // namespace vlp::test
