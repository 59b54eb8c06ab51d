#pragma once

#include "ui/NewestJob.h"
#include "ui/Page.h"
#include "ui/widgets/Knob.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/Section.h"

#include <vector>

namespace vlp::ui
{

/**
    Microphone, channel use, digital gain and mute with the live level and the device format; the headphones for
    monitoring and how the voice is heard there; and a five-second live test take, played back processed at once
    with the unprocessed take one click away at matched loudness.

    Device choices and monitoring go through AppState; gain, channel and mute are bound to the parameters. The test
    take is captured by the engine, finished in refresh and rendered on a worker; only the newest render reaches the
    preview player. Message thread only, apart from the worker's own copies.
*/
class DevicesPage : public Page
{
public:
    explicit DevicesPage (AppState& appState);
    ~DevicesPage() override;

    void refresh() override;
    int layoutContent (int width) override;
    void devicesChanged() override;

    /** Fills the microphone and the headphone list afresh from a new scan (also "Geräte neu suchen"). */
    void fillDeviceLists();

    /** Starts the five-second test take (the test button). */
    void startTestTake();

    /** What the render of the test take hands back: the processed take and the gain that brings A to its level. */
    struct TestRender
    {
        std::vector<float> takeB;
        float gainA = 1.0f;
    };

    /** Renders B from A with the parameters and the noise profile and matches A's loudness to it, never by more than
        24 dB either way; reads only its arguments (runs on the worker). */
    static TestRender renderTestTake (const ChainParams& effective, const std::vector<float>& takeA, double sampleRate,
                                      const std::vector<float>& noiseProfile);

    /** True from the start of a test capture until the refresh that finishes or drops it. */
    bool testRunning = false;
    float previewGainA = 1.0f; // the gain of take A last handed to the preview (B plays at 1)

    // Children, in declaration order.
    Section microphoneSection, monitoringSection, testSection;
    juce::ComboBox inputCombo, channelCombo, monitorCombo;
    juce::Label deviceInfo, hardwareHint, monitoringInfo, testStatus;
    Knob gainKnob;
    juce::ToggleButton muteSwitch { "Stumm" };
    juce::ToggleButton monitoringSwitch;
    juce::ToggleButton processedSwitch;
    juce::Slider volumeSlider;
    LevelMeter inputMeter { "Pegel", LevelMeter::levelMode };
    juce::TextButton rescanButton;
    juce::TextButton testButton { "5 s Testaufnahme" };
    juce::TextButton aButton { "A: Original" };
    juce::TextButton bButton { "B: Bearbeitet" };
    juce::TextButton stopButton { "Stopp" };

    NewestJob renderJob;

private:
    enum class TakePlaying { unknown, none, a, b };
    bool statusFollowsPlayback = false; // the status line tells what plays (a finished take, no message since)
    TakePlaying shownPlaying = TakePlaying::unknown; // what the status line says plays

    void finishTestTake();
    bool holdsCapture() const;
    /** Plays a version of the take from its start; false (and the status line says why) when no headphones play. */
    bool playTestTake (PreviewSource source);
    juce::String monitorInUse (const AudioEngine::Status& status) const; // the headphones the page shows
    void showPlayingVersion(); // the button of the version that plays is lit, the status line says it
    void showTestMessage (const juce::String& text); // a message about the take in place of what plays
    void showMonitorChoice();
    void followPlayback();
    void useRenderedTake (std::vector<float>& takeA, TestRender& rendered, double rate);
    void updateDeviceInfo (const AudioEngine::Status& status);
    void updateMonitoringInfo (const AudioEngine::Status& status);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DevicesPage)
};

} // namespace vlp::ui
