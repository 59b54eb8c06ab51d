#pragma once

#include "audio/AudioHealth.h"
#include "state/PresetListCache.h"
#include "ui/Page.h"
#include "ui/Translation.h"
#include "ui/widgets/ActivationMeter.h"
#include "ui/widgets/Knob.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/SpectrumView.h"
#include "ui/widgets/StatusTile.h"

#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace vlp::ui
{

/**
    The first page of the main window: the live meters and spectrum of the voice, eight status tiles with a
    diagnostics list, the voice activation with its threshold dragged on the activation meter, the noise mode, the
    preset choice, the start of the calibration, mute and monitoring, and the eight tone macros.

    It moves only when refreshed (the main component's 41 ms tick while it shows, or a device change); its controls
    follow the parameters in onParamsChanged. Every change goes through AppState. Message thread only.
*/
class DashboardPage : public Page
{
public:
    explicit DashboardPage (AppState& appState);

    void refresh() override;
    bool isSettling() const override;
    void onParamsChanged() override;
    int layoutContent (int width) override;
    void devicesChanged() override;

    /** What one status refresh reads of the engine: its snapshot, the routing and monitoring flags and the live
        meters it judges. */
    struct StatusReading
    {
        AudioEngine::Status status;
        bool cableRouting = false;
        bool monitoring = false;
        float noiseFloorDb = -120.0f; // dBFS
        bool voice = false;
        int clipCount = 0; // cumulative
    };

    /** Reads the engine once and shows it (showStatus). */
    void updateStatus();

    /** Turns one reading and the state into the tiles, the memories of recent speech, clipping and underruns, and
        the diagnostics list. */
    void showStatus (const StatusReading& reading);

    /** The content height for a width: 82 px per tile row plus the fixed rows. */
    static int contentHeightFor (int width);
    static int tileColumnsFor (int width);

    // The children, in the order they are declared (the tiles in their declaration order, not the grid's).
    LevelMeter inputMeter { "Eingang", LevelMeter::levelMode };
    LevelMeter outputMeter { "Ausgang", LevelMeter::levelMode };
    LevelMeter gateMeter { "Gate", LevelMeter::gainReductionMode };
    LevelMeter deEsserMeter { "De-Ess", LevelMeter::gainReductionMode };
    LevelMeter compressorMeter { "Komp.", LevelMeter::gainReductionMode };
    LevelMeter limiterMeter { "Limit", LevelMeter::gainReductionMode };
    SpectrumView spectrum { &analyser };

    StatusTile microphoneTile { "Mikrofon" };
    StatusTile cableTile { "Virtuelles Mikrofon" };
    StatusTile latencyTile { "Latenz (gemessen/berechnet)" };
    StatusTile loadTile { "Audio-Auslastung" };
    StatusTile noiseFloorTile { "Rauschboden" };
    StatusTile presetTile { "Aktives Preset" };
    StatusTile voiceTile { juce::String::fromUTF8 ("Sprachaktivität") };
    StatusTile underrunTile { "Aussetzer" };

    juce::TextButton calibrationButton { "Auto-Kalibrierung starten" };
    juce::TextButton muteButton { "Mikrofon stumm" };
    juce::TextButton monitoringButton { juce::String::fromUTF8 ("Mithören") };
    juce::ComboBox presetCombo;
    juce::Label macroHeading, diagnosticsHeading, activationHeading, activationHint;
    juce::ToggleButton voiceActivationSwitch { "Sprachaktivierung (unter der Schwelle komplett stumm)" };
    ActivationMeter activationMeter;
    juce::ComboBox noiseCombo;
    std::vector<std::unique_ptr<Knob>> macroKnobs;
    juce::TextEditor diagnosticsBox;

    // What the status remembers between refreshes.
    juce::String lastDiagnosticsText;
    int lastClipCount = 0;
    int lastUnderrunCount = 0;
    int clipHold = 0;     // refreshes in which clipping still counts as recent
    int underrunHold = 0; // refreshes in which underruns still count as recent
    int voiceHold = 0;    // refreshes in which speech still counts as seen
    float peakHoldDb = -90.0f; // input peak hold, dBFS
    HealthInput lastHealthInput; // what the newest health check was given

    /** The eight tiles in grid order (left to right, top to bottom). */
    std::array<StatusTile*, 8> tilesInGridOrder();

    /** How often the preset list was read from the files. */
    int getPresetListReads() const noexcept { return presetList.getReadCount(); }

    static constexpr int kClipHoldRefreshes = 90;
    static constexpr int kUnderrunHoldRefreshes = 150;
    static constexpr int kVoiceHoldRefreshes = 10;
    static constexpr float kPeakHoldFallDb = 0.3f;

private:
    /** A text with what it was made of: made again only when the readings it shows, or the language, changed (a
        refresh then compares a few numbers and strings instead of building eight texts and translating them). */
    template <typename... Readings>
    struct MadeText
    {
        template <typename Make>
        const juce::String& get (const Readings&... readings, Make&& make)
        {
            auto now = std::make_tuple (isEnglish(), readings...);
            if (madeFrom != now)
            {
                text = make();
                madeFrom = std::move (now);
            }
            return text;
        }

        std::optional<std::tuple<bool, Readings...>> madeFrom; // English active, and the readings
        juce::String text;
    };

    MadeText<bool, bool, juce::String, double, int> microphoneText; // open, lost, device, rate, channels
    MadeText<bool, bool> cableText;                                  // present, active
    MadeText<bool, juce::String> latencyText;                        // open, the latency as written
    MadeText<juce::String> loadText, noiseFloorText;                 // the number as written
    MadeText<juce::String, bool> presetText;                         // name, modified
    MadeText<bool> voiceText;
    MadeText<int> underrunText;
    std::optional<std::pair<juce::String, bool>> monitorDeviceIsSpeaker; // the monitor device, and whether it is one

    /** What the diagnostics list was last made of: the findings, the recording's warning and the language. */
    std::optional<std::tuple<std::vector<HealthIssue>, juce::String, bool, bool>> diagnosticsMadeFrom;

    void fillPresetCombo();
    void monitoringClicked();
    void macroKnobChanged();

    PresetListCache presetList;
    int presetListReadsShown = -1; // the read the combo's items come from

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DashboardPage)
};

} // namespace vlp::ui
