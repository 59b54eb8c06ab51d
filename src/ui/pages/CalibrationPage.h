#pragma once

#include "dsp/CalibrationReport.h"
#include "ui/NewestJob.h"
#include "ui/Page.h"
#include "ui/widgets/ImprovementView.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/ToneBalanceView.h"

#include <functional>
#include <memory>
#include <vector>

namespace vlp::ui
{

/**
    The guided calibration: 5 s of room, 18 s of reading aloud and 5 s of loud speech are captured from the
    microphone (steps 1 to 3), analysed on a worker (step 4) and shown as a result (step 5) with before/after rows,
    the tone balance, an A/B preview at equal loudness, six quick tone choices, apply, save and fine tuning.

    Each take keeps the rate it was captured at; a rate that changes between the takes starts the measurement again.
    Take B of the preview is rendered on a worker; only the newest render reaches the page, and only in step 5.
    The page advances only in refresh. Message thread only, apart from the workers' own copies.
*/
class CalibrationPage : public Page
{
public:
    explicit CalibrationPage (AppState& appState);
    ~CalibrationPage() override;

    void refresh() override;
    int layoutContent (int width) override;
    void devicesChanged() override;

    /** A rebuilt page goes on where this one was: a running measurement keeps its capture and takes, an analysis
        starts again, a result stays on screen with its tone choices, texts and the preview the engine plays. */
    std::any keepForRebuild() override;
    void restoreAfterRebuild (std::any& kept) override;

    /** Enters a step (0 idle, 1 silence, 2 reading, 3 loud speech, 4 analysing, 5 result). */
    void setStep (int newStep);
    int getStep() const noexcept { return step; }

    /** Analyses synthetic takes at 48000 Hz at once on the calling thread, shows the result with take B rendered at
        once too (screenshot mode has no message loop) and stops the engine's preview. Opens no device. */
    void runDemoCalibration();

    /** The demo generators, on the page's generator state (48000 Hz; the seed carries over between calls). */
    std::vector<float> makeDemoNoise (double seconds);
    std::vector<float> makeDemoVoice (double seconds, float level);
    void resetDemoSeed() noexcept { demoSeed = 7; }

    /** What the analysis worker receives: copies of everything it needs. */
    struct AnalysisJob
    {
        std::vector<float> silence, speech, loud;
        double sampleRate = 0.0;
        ChainParams params;
    };

    static CalibrationReport runAnalysis (const AnalysisJob& job);

    /** The message-thread end of an analysis: used only while the page is in step 4. */
    void onAnalysisFinished (CalibrationReport& finished);

    /** Enters step 5 with `report` and starts the render of take B. */
    void showResult();

    /** Renders take B for tunedParams (on a worker; at once when `now`) and hands A and B to the preview. */
    void updatePreview (bool now = false);

    /** The before/after rows of a report for takes A and B (A with `leadIn` samples of room at the start). */
    static std::vector<ImprovementView::Row> comparisonRows (const CalibrationReport& report, const std::vector<float>& takeA,
                                                             const std::vector<float>& takeB, size_t leadIn, double sampleRate);

    void applyResult();
    void saveProfile();

    /** The name "Profil speichern" gives the preset for an "inputDevice" setting. */
    static juce::String profileNameFor (const juce::String& inputDevice);

    /** The line "Übernehmen" adds to the result text. */
    static juce::String appliedNote();

    // State.
    int step = 0;
    double progress = 0.0;
    std::vector<float> silenceTake, speechTake, loudTake;
    double takeRate = 0.0;    // rate the takes were captured at (all three share it)
    double captureRate = 0.0; // rate the running capture was started at
    std::vector<float> previewBefore;
    size_t leadInSamples = 0;
    CalibrationReport report;
    ChainParams tunedParams;
    bool alternating = false;
    double lastSwitchMs = 0.0;
    bool playWhenRendered = false; // the first render of a result starts B
    float previewGainA = 1.0f;     // the gain of take A handed to the preview (B plays at 1)

    /** The millisecond clock of the A/B alternation (tests put their own in). */
    std::function<double()> clock = [] { return juce::Time::getMillisecondCounterHiRes(); };

    // Children, in construction order.
    juce::Label title, instructions, readAloudText, resultText;
    juce::ProgressBar progressBar { progress };
    juce::TextButton startButton { "Kalibrierung starten" };
    juce::TextButton cancelButton { "Abbrechen" };
    juce::TextButton aButton { "A: Vorher" };
    juce::TextButton bButton { "B: Nachher" };
    juce::TextButton alternateButton { "A/B im Wechsel" };
    juce::TextButton stopButton { "Stopp" };
    juce::TextButton applyButton;
    juce::TextButton saveButton { "Profil speichern" };
    juce::TextButton fineTuneButton;
    juce::TextButton restartButton { "Neu kalibrieren" };
    LevelMeter levelMeter { "Pegel", LevelMeter::levelMode };
    ToneBalanceView toneBalance;
    ImprovementView improvement;
    std::vector<std::unique_ptr<juce::TextButton>> toneButtons;

    NewestJob analysisJob, renderJob;

    /** What the render of take B hands back: B, the gain that brings A to B's loudness over the voice, the rows. */
    struct RenderResult
    {
        std::vector<float> takeB;
        float gainA = 1.0f;
        std::vector<ImprovementView::Row> rows;
    };

    /** Renders B from A and measures both; reads only its arguments (runs on the worker). */
    static RenderResult renderPreview (const ChainParams& effective, const std::vector<float>& takeA, size_t leadIn,
                                       double sampleRate, const CalibrationReport& report);

private:

    void collectCapture();
    void showIntroduction();
    void showResultTexts(); // title, instructions, result text and visibility of step 5 for `report`
    bool holdsCapture() const;
    void releaseCapture();
    bool captureIsFree(); // says who holds the capture when another does
    juce::String activeMicrophoneName() const;
    void startAnalysis();
    void startCaptureForStep();
    void useRenderedTake (RenderResult rendered);
    void playSource (int source);
    void applyTuned();
    double engineRate() const;

    uint64_t demoSeed = 7;
    bool resumingCapture = false; // a step entered again after a rebuild: the capture runs already
    bool handedOver = false;      // the running capture belongs to the page that replaces this one

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CalibrationPage)
};

} // namespace vlp::ui
