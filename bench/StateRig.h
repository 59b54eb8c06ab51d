#pragma once

// An AppState for the benchmarks: an engine without devices, folders below a fresh temporary folder (deleted
// afterwards), the timers stopped, the microphone "USB Mikrofon" chosen.

#include "audio/AudioEngine.h"
#include "platform/SystemFolders.h"
#include "state/AppState.h"

#include <memory>
#include <vector>

namespace vlp::bench
{

/** Folders below a fresh temporary folder, deleted afterwards. */
struct BenchFolders : vlp::SystemFolders
{
    BenchFolders()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vlp-bench", ""))
    {
        root.createDirectory();
        vlp::SystemFolders::setCurrent (this);
    }
    ~BenchFolders() override
    {
        vlp::SystemFolders::setCurrent (nullptr);
        root.deleteRecursively();
    }
    juce::File getRoamingAppDataFolder() const override { return root; }
    juce::File getLocalAppDataFolder() const override { return root; }
    juce::File getDocumentsFolder() const override { return root; }
    juce::File root;
};

/** An engine without devices and an AppState on it, with the timers stopped. */
struct StateRig
{
    StateRig()
    {
        engine = std::make_unique<vlp::AudioEngine> ([] { return std::vector<std::unique_ptr<juce::AudioIODeviceType>>(); });
        engine->stopTimer();
        state = std::make_unique<vlp::AppState> (*engine);
        state->stopTimer();
        state->getSettings().setValue ("inputDevice", "USB Mikrofon");
    }
    ~StateRig()
    {
        state.reset();
        engine.reset();
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    BenchFolders folders;
    std::unique_ptr<vlp::AudioEngine> engine;
    std::unique_ptr<vlp::AppState> state;
};

} // namespace vlp::bench
