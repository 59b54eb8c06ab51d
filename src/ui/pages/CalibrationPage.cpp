/*
 * Measures a microphone in three timed recordings, has the takes analysed and lets the user
 * compare, tweak, apply or save the settings found. The member step drives it: 0 introduction, 1
 * silence, 2 speech, 3 loud speech, 4 analysis, 5 result. setStep sets up a stage and starts its
 * capture or analysis, while refresh polls the engine and hands a finished take to collectCapture,
 * which moves on. The result is rendered from tunedParams as take B and played against the raw
 * take A. The engine owns the running capture and the playback, so both can survive a rebuild of
 * the interface through keepForRebuild and restoreAfterRebuild.
 */
#include "ui/pages/CalibrationPage.h"

#include "dsp/Biquad.h"
#include "dsp/CalibrationAnalysis.h"
#include "dsp/DspChain.h"
#include "dsp/LevelStatistics.h"
#include "dsp/ToneMacros.h"
#include "ui/ButtonRows.h"
#include "ui/CaptureHolders.h"
#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/UserMessage.h"
#include "ui/widgets/FrequencyText.h"

#include <cmath>

namespace vlp::ui
{

namespace
{
    // Literals with umlauts, dashes or typographic quotes must pass through here: juce::String's
    // plain char constructor expects ASCII and would not read their UTF-8 bytes as characters.
    juce::String de (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    // Also the rate assumed for a capture when the engine reports none, see startCaptureForStep.
    constexpr double kDemoRateHz = 48000.0;
    constexpr double kTwoPi = 6.283185307179586;
    constexpr double kPi = 3.141592653589793;
    constexpr float kSilenceDb = -120.0f;
    constexpr double kLeadInSeconds = 3.0;
    constexpr double kSkippedLeadInSeconds = 0.5;
    constexpr double kSwitchMs = 3000.0;
    constexpr int kFineTuningPage = 3;

    // Layout (px).
    constexpr int kSide = 28, kTop = 20, kGap = 12;
    constexpr int kTitleHeight = 34;
    constexpr int kIntroHeight = 210, kInstructionsHeight = 96;
    constexpr int kMeterWidth = 64, kMeterGap = 16;
    constexpr int kProgressHeight = 22;
    constexpr int kButtonHeight = 36, kRowStep = 48;
    constexpr int kViewsSideBySideFrom = 916, kViewMinHeight = 220, kViewRowHeight = 46, kViewExtra = 26;
    constexpr int kToneButtonExtra = 24, kToneButtonHeight = 36, kToneButtonGap = 10;
    constexpr int kStartRowBelow = 40, kActionRowBelow = 100;

    // The index of a text is the kind handed to applyQuickTweak, so a change of order here changes
    // what each button does.
    const char* const kToneChoices[] = { "Natürlich lassen", "Wärmer machen", "Kräftiger machen",
                                         "Klarer machen",    "Mehr Bass",     "Weniger Hintergrundgeräusche" };

    // Indexed by the noise level of the parameters, which showResultTexts clamps to 0..3 first; a
    // new level needs a word here and a wider clamp.
    const char* const kNoiseWords[] = { "Aus", "Leicht", "Ausgeglichen", "Stark" };

    // Zero and negative input return the floor of -120 dB, because the logarithm has no finite
    // value there. An input of 0.5 gives about -6 dB; 0.0000001 would give -140 dB and is raised
    // to -120.
    float toDb (float linear)
    {
        return linear > 0.0f ? juce::jmax (kSilenceDb, 20.0f * std::log10 (linear)) : kSilenceDb;
    }


    juce::String formatReportDb (double value)
    {
        return formatDecimal (value, 1) + " dB";
    }

    /** The text with every decimal point between two digits written as the active language writes it. */
    juce::String withDecimalMark (const juce::String& text)
    {
        // Formatting 0.5 with one decimal yields "0.5" or "0,5", so its second character is the
        // mark in use. Nothing needs replacing when that is a point, or when the text is too short
        // to hold digit, point, digit.
        const auto mark = formatDecimal (0.5, 1)[1];
        if (mark == '.' || text.length() < 3)
            return text;

        auto chars = text.toUTF32();
        auto* c = chars.getAddress();
        // Starts at the second character and stops before the last one, so both neighbours exist.
        // In "-18.0 dB" the point stands between 8 and 0 and is replaced; a full stop after a word
        // or before a space stays.
        for (int i = 1; c[i] != 0 && c[i + 1] != 0; ++i)
            if (c[i] == '.' && juce::CharacterFunctions::isDigit (c[i - 1]) && juce::CharacterFunctions::isDigit (c[i + 1]))
                c[i] = mark;
        return juce::String (chars);
    }

    /** True when after is better than before by more than the margin (figures of one decimal compare exactly). */
    bool improvedBy (float before, float after, double margin)
    {
        // Smaller figures are better here. A gain equal to the margin does not count: with a
        // margin of 0.3, going from 2.3 to 2.0 is false and from 2.4 to 2.0 is true. The small
        // addition absorbs the rounding of the float figures.
        return (double) before - (double) after > margin + 1.0e-4;
    }

    float barFraction (double ratio)
    {
        // The lower limit keeps a sliver of the bar on screen for the best values, and the upper
        // one keeps the worst from running past its end.
        return (float) juce::jlimit (0.03, 1.0, ratio);
    }

    std::vector<float> slice (const std::vector<float>& samples, size_t from, size_t to)
    {
        // The end is clamped before the start, so the start can't pass it and the range is empty
        // at worst. With 10 samples, a request for 12 to 20 becomes 10 to 10.
        to = std::min (to, samples.size());
        from = std::min (from, to);
        return { samples.begin() + (long) from, samples.begin() + (long) to };
    }

    /** Height of a label's text wrapped into a width, with its border. */
    int wrappedHeight (const juce::Label& label, int width)
    {
        // An estimate from the text width, without real word wrapping. Each line of the translated
        // text counts one row plus one for each full inner width: 950 px in 400 px gives 1 + 2 = 3
        // rows. At font height 19 that is 63 px, to which the border and 4 px of reserve are
        // added. The inner width is at least 1, so a very narrow page does not divide by zero.
        const auto border = label.getBorderSize();
        const int inner = juce::jmax (1, width - border.getLeftAndRight());
        const auto font = label.getFont();
        int lines = 0;
        for (const auto& line : juce::StringArray::fromLines (tr (label.getText())))
            lines += 1 + (int) (font.getStringWidthFloat (line) / (float) inner);
        return (int) std::ceil ((float) lines * font.getHeight() * 1.1f) + border.getTopAndBottom() + 4;
    }

    void styleCard (juce::Label& label, float height, int vertical, int horizontal)
    {
        label.setFont (uiFont (height));
        label.setColour (juce::Label::backgroundColourId, Theme::card);
        label.setBorderSize ({ vertical, horizontal, vertical, horizontal });
        label.setJustificationType (juce::Justification::topLeft);
    }
} // namespace

//==============================================================================
CalibrationPage::CalibrationPage (AppState& state) : Page (state)
{
    applyButton.setButtonText (de ("Übernehmen"));
    fineTuneButton.setButtonText (de ("Feinabstimmung öffnen"));

    title.setFont (uiFont (24.0f, true));
    instructions.setFont (uiFont (15.0f));
    instructions.setColour (juce::Label::textColourId, Theme::textSecondary);
    instructions.setJustificationType (juce::Justification::topLeft);
    styleCard (readAloudText, 19.0f, 16, 18);
    styleCard (resultText, 14.0f, 12, 14);

    startButton.setColour (juce::TextButton::buttonColourId, Theme::accent);
    applyButton.setColour (juce::TextButton::buttonColourId, Theme::accent);

    for (auto* child : std::initializer_list<juce::Component*> { &title, &instructions, &readAloudText, &resultText,
                                                                 &progressBar, &startButton, &cancelButton, &aButton,
                                                                 &bButton, &alternateButton, &stopButton, &applyButton,
                                                                 &saveButton, &fineTuneButton, &restartButton,
                                                                 &levelMeter, &toneBalance, &improvement })
        content.addAndMakeVisible (*child);

    // Each click changes tunedParams and not the report, so a second tweak starts from what the
    // first one left. The new sound is heard once updatePreview has rendered it; the app's own
    // settings stay as they are until one of the apply, save or fine-tuning buttons is used.
    for (int kind = 0; kind < (int) std::size (kToneChoices); ++kind)
    {
        auto button = std::make_unique<juce::TextButton> (de (kToneChoices[kind]));
        button->onClick = [this, kind]
        {
            applyQuickTweak (tunedParams, kind);
            updatePreview();
        };
        content.addAndMakeVisible (*button);
        toneButtons.push_back (std::move (button));
    }

    auto& engine = appState.getEngine();

    // Needs an open input and a capture that nobody else holds. Playback is stopped before step 1,
    // since a preview running on would sound during the silence measurement.
    startButton.onClick = [this, &engine]
    {
        if (! engine.getStatus().inputOpen)
            showMessage (MessageKind::warning, "Kalibrierung",
                         de ("Bitte zuerst unter \"Mikrofon & Geräte\" ein Mikrofon auswählen."));
        else if (captureIsFree())
        {
            engine.stopPreview();
            setStep (1);
        }
    };

    // setStep(0) does not end a recording by itself, so the capture is released first. Otherwise
    // the engine would go on naming this page as its holder while the introduction is shown.
    cancelButton.onClick = [this, &engine]
    {
        releaseCapture();
        engine.stopPreview();
        setStep (0);
    };

    restartButton.onClick = [this, &engine]
    {
        if (! captureIsFree())
            return;
        alternating = false;
        engine.stopPreview();
        setStep (1);
    };

    aButton.onClick = [this] { playSource (0); };
    bButton.onClick = [this] { playSource (1); };
    stopButton.onClick = [this, &engine]
    {
        alternating = false;
        engine.stopPreview();
    };
    // Switching on starts take A from the beginning and restarts the clock, so the first change to
    // B comes about 3 seconds later, in refresh. Switching off leaves the playback running on
    // whichever take is current.
    alternateButton.onClick = [this, &engine]
    {
        alternating = ! alternating;
        if (alternating)
        {
            engine.setPreviewSource (PreviewSource::takeA);
            engine.seekPreview (0.0);
            engine.startPreview (true);
            lastSwitchMs = clock();
        }
    };

    applyButton.onClick = [this] { applyResult(); };
    saveButton.onClick = [this] { saveProfile(); };
    // The tuned settings are applied before the page changes, so that fine tuning continues from
    // them. The request is a callback that may be unset, in which case the settings are still
    // applied.
    fineTuneButton.onClick = [this]
    {
        applyTuned();
        if (navigateRequest)
            navigateRequest (kFineTuningPage);
    };

    // Comes last because it sets the visibility of the children and the tone buttons and lays them
    // out; until here they are all visible.
    setStep (0);
}

// A capture in progress would otherwise keep this page's name after the page is gone. It is left
// running only when keepForRebuild has handed it to the page that follows.
CalibrationPage::~CalibrationPage()
{
    if (! handedOver)
        releaseCapture();
}

bool CalibrationPage::holdsCapture() const
{
    return appState.getEngine().getCaptureHolder() == calibrationCaptureHolder();
}

// Lets go of the capture by taking the samples and dropping them. The check for the holder
// matters: without it, this would take away a recording that another part of the program is
// making.
void CalibrationPage::releaseCapture()
{
    if (holdsCapture())
        appState.getEngine().takeCapture();
}

// A capture held under this page's own name counts as free, so the measurement can be restarted.
// On false the user has already been told who holds it, and callers just return.
bool CalibrationPage::captureIsFree()
{
    const auto& holder = appState.getEngine().getCaptureHolder();
    if (holder.isEmpty() || holder == calibrationCaptureHolder())
        return true;
    showMessage (MessageKind::warning, "Kalibrierung", captureBusyMessage (holder));
    return false;
}

double CalibrationPage::engineRate() const
{
    return appState.getEngine().getInputSampleRate();
}

//==============================================================================
// The measurement

void CalibrationPage::setStep (int newStep)
{
    // Stored before anything else, since the functions called below read it: startCaptureForStep
    // picks its duration by step, and layoutContent its arrangement. The layout comes at the very
    // end because it also asks which children are visible.
    step = newStep;
    progress = 0.0;

    // This shows all result controls, also for a failed measurement; showResultTexts then hides
    // those that need a valid report.
    const bool result = step == 5;
    startButton.setVisible (step == 0);
    cancelButton.setVisible (step >= 1 && step <= 3);
    progressBar.setVisible (step >= 1 && step <= 4);
    readAloudText.setVisible (step == 2 || step == 3);
    levelMeter.setVisible (step <= 3);
    for (auto* child : std::initializer_list<juce::Component*> { &resultText, &aButton, &bButton, &alternateButton,
                                                                 &stopButton, &applyButton, &saveButton,
                                                                 &fineTuneButton, &restartButton, &toneBalance,
                                                                 &improvement })
        child->setVisible (result);
    for (auto& button : toneButtons)
        button->setVisible (result);

    // Alternation has a meaning only while the result is shown. Left on, it would start switching
    // takes again once a new result plays.
    if (! result)
        alternating = false;

    switch (step)
    {
        case 0:
            title.setText ("Automatische Mikrofonkalibrierung", juce::dontSendNotification);
            showIntroduction();
            break;
        case 1:
            title.setText ("Schritt 1 von 3: Bitte still sein", juce::dontSendNotification);
            instructions.setText (de ("Bleib 5 Sekunden ruhig und lass den Raum so, wie er normalerweise ist (PC, "
                                      "Lüfter, Fenster). Gemessen werden Grundrauschen, Lüftergeräusche, Brummen und "
                                      "Störfrequenzen."),
                                  juce::dontSendNotification);
            startCaptureForStep();
            break;
        case 2:
            title.setText ("Schritt 2 von 3: Normal vorlesen", juce::dontSendNotification);
            instructions.setText (de ("Lies diesen Text in normaler Lautstärke vor (ca. 18 Sekunden). Wenn du fertig "
                                      "bist, bevor die Zeit um ist, lies einfach von vorne weiter."),
                                  juce::dontSendNotification);
            readAloudText.setText (
                de ("\"Der kleine Hund lief schnell über die sonnige Wiese. Sechs Schwäne schwammen ruhig auf dem See, "
                    "während im Hintergrund leise Musik spielte. Ich teste heute mein Mikrofon, damit meine Stimme in "
                    "Discord, OBS und jedem Stream klar, warm und professionell klingt. Zischlaute wie Sauerstoff, "
                    "Schatz und Strategie helfen dabei, die perfekte Einstellung zu finden.\""),
                juce::dontSendNotification);
            startCaptureForStep();
            break;
        case 3:
            title.setText ("Schritt 3 von 3: Lauter sprechen", juce::dontSendNotification);
            instructions.setText (de ("Sprich jetzt 5 Sekunden so laut, wie du es in aufgeregten Momenten tust (Lachen, "
                                      "Rufen im Spiel). So wird geprüft, ob der Eingang übersteuert."),
                                  juce::dontSendNotification);
            readAloudText.setText (de ("\"Jaaa, wir haben gewonnen! Das war richtig stark – noch eine Runde!\""),
                                   juce::dontSendNotification);
            startCaptureForStep();
            break;
        case 4:
            title.setText ("Analysiere ...", juce::dontSendNotification);
            instructions.setText (de ("Klangbalance, Bandbreite, Rauschen, Dynamik, Resonanzen und Zischlaute werden "
                                      "ausgewertet – danach wird das Ergebnis einmal komplett durchgerechnet und "
                                      "nachjustiert."),
                                  juce::dontSendNotification);
            // A JUCE progress bar shows a value outside 0..1 as activity without a known end. The
            // analysis reports no progress, so there is no figure to show.
            progress = -1.0;
            startAnalysis();
            break;
        default:
            break;
    }

    resized();
}

juce::String CalibrationPage::activeMicrophoneName() const
{
    // While no input is open, the name is the one kept in the app state, so the introduction can
    // still name the chosen device.
    const auto status = appState.getEngine().getStatus();
    return status.inputOpen ? status.inputDevice : appState.getInputDeviceName();
}

void CalibrationPage::showIntroduction()
{
    instructions.setText (
        de ("In rund 30 Sekunden misst Vellora Pro dein Mikrofon und deinen Raum: Klangcharakter und Bandbreite "
            "des Mikrofons, Rauschen, Brummen, Klicks und deine Lautstärke. Daraus entsteht eine Einstellung "
            "nur für dein Mikrofon – der Equalizer wird auf einen Studio-Zielklang eingemessen und das Ergebnis "
            "direkt nachgemessen.\n\nAblauf:  1) 5 Sekunden still sein  ·  2) einen kurzen Text normal "
            "vorlesen  ·  3) 5 Sekunden lauter sprechen.\nSprich so, wie du es auch in Discord oder im Stream "
            "tust, im gewohnten Abstand zum Mikrofon.\n\nAktives Mikrofon: ")
            + activeMicrophoneName(),
        juce::dontSendNotification);
}

void CalibrationPage::devicesChanged()
{
    // The introduction names the microphone that is open now, also after a change on another page.
    if (step == 0)
        showIntroduction();
}

void CalibrationPage::startCaptureForStep()
{
    // Set while a rebuilt page takes over a running capture. setStep is then used for its texts
    // and visibility alone; starting here would begin the step's recording again.
    if (resumingCapture)
        return;

    // Indexed by step, so the first entry is a filler for step 0 and steps 1 to 3 record 5, 18 and
    // 5 seconds. Calling this in another step would read a wrong duration or run past the array.
    static constexpr double kSeconds[] = { 0.0, 5.0, 18.0, 5.0 };
    const double rate = engineRate();
    captureRate = rate > 0.0 ? rate : kDemoRateHz; // the engine sizes its buffer the same way
    // An empty return means that the capture has started; otherwise it names the holder in the
    // way. This runs inside setStep, so setStep(0) here is a nested call: it completes the return
    // to the introduction, and the outer call has just its layout left to do.
    if (const auto holder = appState.getEngine().startCaptureFor (calibrationCaptureHolder(), kSeconds[step]);
        holder.isNotEmpty())
    {
        showMessage (MessageKind::warning, "Kalibrierung", captureBusyMessage (holder));
        setStep (0);
    }
}

void CalibrationPage::refresh()
{
    auto& engine = appState.getEngine();
    auto& meters = engine.getMeters();
    // Reading the peak also resets it to zero, so the meter gets the highest value since the last
    // tick and short peaks between two ticks are not lost. The RMS value is simply read.
    const float peak = meters.inputPeak.exchange (0.0f);
    levelMeter.setLevels (toDb (meters.inputRms.load()), toDb (peak));

    if (step >= 1 && step <= 3)
    {
        // Only a take this page started is measured: a capture that went elsewhere starts the measurement anew.
        if (! holdsCapture())
        {
            const auto& holder = engine.getCaptureHolder();
            showMessage (MessageKind::warning, "Kalibrierung",
                         holder.isNotEmpty() ? captureBusyMessage (holder)
                                             : de ("Die Messung wurde unterbrochen. Bitte starte die Kalibrierung "
                                                   "erneut."));
            setStep (0);
        }
        else
        {
            // The capture is complete when the engine is no longer armed while this page still
            // holds it. collectCapture may change the step and reset the progress, so nothing in
            // this branch relies on either afterwards.
            progress = engine.getCaptureProgress();
            if (! engine.isCaptureArmed())
                collectCapture();
        }
    }
    else if (step == 0)
    {
        // Repeated on each tick so that the microphone's name stays current. It costs little,
        // because a JUCE label ignores a text equal to the one it has.
        showIntroduction();
    }
    else if (step == 5)
    {
        const bool playing = engine.isPreviewPlaying();
        // The time is checked once per tick, so a switch comes at the first tick after 3000 ms.
        // There is no seek: the source changes and the listener hears the same passage in the
        // other take.
        if (alternating && playing && clock() - lastSwitchMs >= kSwitchMs)
        {
            engine.setPreviewSource (engine.getPreviewSource() == PreviewSource::takeA ? PreviewSource::takeB
                                                                                         : PreviewSource::takeA);
            lastSwitchMs = clock();
        }
        // The buttons are lit from the engine's state and not from clicks, so they go out when
        // playback ends for another reason.
        const auto source = engine.getPreviewSource();
        aButton.setToggleState (playing && source == PreviewSource::takeA, juce::dontSendNotification);
        bButton.setToggleState (playing && source == PreviewSource::takeB, juce::dontSendNotification);
        alternateButton.setToggleState (alternating && playing, juce::dontSendNotification);
    }
}

void CalibrationPage::collectCapture()
{
    // Taken before the rate is checked, so the finished capture is collected even when its samples
    // are then thrown away.
    auto samples = appState.getEngine().takeCapture();

    // A take belongs to the rate it was captured at, and all three must share one: a device that changed rate (or
    // closed) in between makes the takes incomparable, so the measurement starts again.
    const bool rateHeld = engineRate() == captureRate && (step == 1 || captureRate == takeRate);
    // Step 1 is not compared with takeRate, which still belongs to the previous measurement. For
    // example, silence taken at 48000 Hz followed by speech at 44100 Hz clears the takes and
    // returns to step 1.
    if (! rateHeld)
    {
        silenceTake.clear();
        speechTake.clear();
        loudTake.clear();
        setStep (1);
        return;
    }

    takeRate = captureRate;
    // Each take must be stored before setStep is called: it begins the next stage at once, and
    // setStep(4) copies all three takes for the analysis.
    switch (step)
    {
        case 1: silenceTake = std::move (samples); setStep (2); break;
        case 2: speechTake = std::move (samples); setStep (3); break;
        default: loudTake = std::move (samples); setStep (4); break;
    }
}

// Works from the job alone and uses no member of the page, so it can run while the page changes or
// is deleted.
CalibrationReport CalibrationPage::runAnalysis (const AnalysisJob& job)
{
    return analyseCalibration (job.silence, job.speech, job.loud, job.sampleRate, job.params);
}

void CalibrationPage::startAnalysis()
{
    // Copies of the takes and of the current parameters. The page's own vectors may be replaced or
    // destroyed while the analysis runs, so the job must not refer to them.
    AnalysisJob job { silenceTake, speechTake, loudTake, takeRate, appState.getParams() };
    analysisJob.start<CalibrationReport> (
        *this, [job = std::move (job)] { return runAnalysis (job); },
        [this] (CalibrationReport& finished) { onAnalysisFinished (finished); });
}

void CalibrationPage::onAnalysisFinished (CalibrationReport& finished)
{
    // A result that arrives after the page has moved to another step is dropped, since it would
    // pull the user out of what is on screen now.
    if (step != 4)
        return;
    report = finished;
    showResult();
}

//==============================================================================
// The demo

std::vector<float> CalibrationPage::makeDemoNoise (double seconds)
{
    // Five seconds at 48000 Hz make 240000 samples, each the sum of a 50 Hz hum and random noise.
    std::vector<float> samples ((size_t) (seconds * kDemoRateHz));
    constexpr uint64_t kMask = (uint64_t (1) << 48) - 1;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        // A linear congruential generator with 48 bits of state; the mask does the modulo. The
        // seed is a member and carries on from call to call, so successive takes get different
        // noise, yet a run that starts with resetDemoSeed repeats exactly.
        demoSeed = (demoSeed * 0x5DEECE66DULL + 11) & kMask;
        // The upper 32 bits are scaled to 0..1. The largest integers round up to 2^32 when
        // converted to float and would give exactly 1, so the result is capped just below it. The
        // next line spreads u over -0.004 to 0.004.
        const float u = juce::jmin (0.99999988f, (float) (uint32_t) (demoSeed >> 16) * 0x1p-32f);
        samples[i] = (float) std::sin ((double) i * (kTwoPi * 50.0) / kDemoRateHz) * 0.003f + (2.0f * u - 1.0f) * 0.004f;
    }
    return samples;
}

std::vector<float> CalibrationPage::makeDemoVoice (double seconds, float level)
{
    auto samples = makeDemoNoise (seconds);
    // Lowers the synthetic voice by 9 dB in the treble, so it sounds dull. The noise already in
    // samples does not pass through this filter.
    const auto c = designBiquad (highShelf, kDemoRateHz, 2500.0, 0.7, -9.0);
    double z1 = 0.0, z2 = 0.0;

    for (size_t i = 0; i < samples.size(); ++i)
    {
        const double t = (double) i / kDemoRateHz;
        // The negative half of the sine is cut to zero, so at 3.3 Hz each syllable and each pause
        // lasts about 150 ms. The costly sum below is skipped during the pauses.
        const double syllables = juce::jmax (std::sin (t * (kTwoPi * 3.3)), 0.0);
        float x = 0.0f;
        if (syllables > 0.0)
        {
            const double vibrato = 1.0 + 0.03 * std::sin (t * (kTwoPi * 0.6));
            double sum = 0.0;
            // Thirty harmonics of 140 Hz, up to about 4.3 kHz with the vibrato and so far below
            // half the sample rate.
            for (int j = 1; j <= 30; ++j)
            {
                const double f = j * 140.0 * vibrato;
                const double upper = (f - 1900.0) / 650.0, lower = (f - 650.0) / 380.0;
                // Two humps, around 650 and 1900 Hz, over a small constant, falling with the
                // harmonic number. For j = 5 without vibrato, f is 700 Hz and the weight is (0.02
                // + 0.98 + 0.12) / 5, about 0.22.
                const double weight = (0.7 * std::exp (-upper * upper) + std::exp (-lower * lower) + 0.12) / j;
                sum += weight * std::sin (kTwoPi * f * t + j);
            }
            // A slow swell between 0.2 and 1.0 that repeats every 4 seconds, so the loudness
            // varies from phrase to phrase.
            const double envelope = 0.6 + 0.4 * std::sin (t * kPi / 2.0);
            x = (float) (envelope * syllables * sum * level);
        }

        // The order of the three lines matters: y needs the old z1, and the new z1 needs the old
        // z2. The filter also runs in the pauses with x at zero, so a syllable fades out and is
        // not cut off.
        const double y = c.b0 * x + z1;
        z1 = c.b1 * x - c.a1 * y + z2;
        z2 = c.b2 * x - c.a2 * y;
        // States decaying towards zero would end as denormal numbers, which many processors handle
        // slowly; they are set to zero first.
        if (std::abs (z1) < 1e-25)
            z1 = 0.0;
        if (std::abs (z2) < 1e-25)
            z2 = 0.0;
        samples[i] += (float) y;
    }
    return samples;
}

void CalibrationPage::runDemoCalibration()
{
    // The seed is reset before the first take, so each demo run yields the same three takes and
    // the same picture.
    resetDemoSeed();
    silenceTake = makeDemoNoise (5.0);
    speechTake = makeDemoVoice (18.0, 0.05f);
    loudTake = makeDemoVoice (5.0, 0.15f);
    takeRate = kDemoRateHz;

    report = analyseCalibration (silenceTake, speechTake, loudTake, kDemoRateHz, appState.getParams());
    showResult();
    // showResult has just requested playback and, for a valid report, started a render in the
    // background. Both are withdrawn before the render is done in place; with the flag still set,
    // useRenderedTake would start playing.
    playWhenRendered = false;
    renderJob.cancel();
    updatePreview (true); // no message loop in screenshot mode
    appState.getEngine().stopPreview();
}

//==============================================================================
// The result

void CalibrationPage::showResult()
{
    // Must come first: setStep(5) shows all the result controls, and showResultTexts then hides
    // most of them if the report is invalid. In that case there is no preview either.
    setStep (5);
    showResultTexts();
    if (! report.valid)
        return;

    // Take A is the end of the silence followed by the whole speech take. At 48000 Hz the lead-in
    // is 144000 samples, the last 3 of the 5 seconds; a shorter silence is used whole.
    // leadInSamples marks where the voice begins, which the loudness matching and the comparison
    // rows rely on.
    const size_t leadIn = std::min ((size_t) (takeRate * kLeadInSeconds), silenceTake.size());
    previewBefore.assign (silenceTake.end() - (long) leadIn, silenceTake.end());
    leadInSamples = leadIn;
    previewBefore.insert (previewBefore.end(), speechTake.begin(), speechTake.end());

    tunedParams = report.params;
    // Set before the render is requested, because its completion reads the flag: the first result
    // of a measurement plays by itself, while later renders after a tweak do not.
    playWhenRendered = true;
    updatePreview();
    resized();
}

void CalibrationPage::showResultTexts()
{
    juce::String notes;
    for (const auto& line : report.notes)
        notes << juce::String::fromUTF8 ("•  ") << line << "\n";

    const bool valid = report.valid;
    for (auto* child : std::initializer_list<juce::Component*> { &aButton, &bButton, &alternateButton, &stopButton,
                                                                 &applyButton, &saveButton, &fineTuneButton,
                                                                 &toneBalance, &improvement })
        child->setVisible (valid);
    for (auto& button : toneButtons)
        button->setVisible (valid);

    if (! valid)
    {
        title.setText (de ("Kalibrierung nicht möglich"), juce::dontSendNotification);
        instructions.setText (de ("Bitte prüfe das Mikrofon und versuche es erneut."), juce::dontSendNotification);
        resultText.setText (notes, juce::dontSendNotification);
        resized();
        return;
    }

    const auto& p = report.params;
    const juce::String dot = juce::String::fromUTF8 ("  ·  ");
    juce::String settingsLine;
    // Describes report.params as measured; the tone buttons change tunedParams and leave this line
    // as it is. It is built apart from the notes so that the decimal mark is exchanged here alone
    // and the report's own wording stays untouched.
    settingsLine << "Eingestellt:  Eingangspegel " << formatDecimal (p.input.gainDb, 1) << " dB" << dot << "Hochpass "
          << formatFrequency (p.highPass.freq) << dot << de ("Rauschunterdrückung ")
          << kNoiseWords[juce::jlimit (0, 3, p.noise.level)] << dot << "Gate " << formatDecimal (p.gate.thresholdDb, 1)
          << " dB" << dot << "De-Esser " << formatFrequency (p.deEsser.freq) << dot << "Kompressor "
          << formatDecimal (p.comp.ratio, 1) << ":1 ab " << formatDecimal (p.comp.thresholdDb, 1) << " dB" << dot << "Ausgang "
          << formatDecimal (p.output.gainDb, 1) << " dB" << dot << "Limiter " << formatDecimal (p.limiter.ceilingDb, 1) << " dBFS";
    notes << "\n" << withDecimalMark (settingsLine); // one decimal mark with the result rows beside it

    title.setText ("Ergebnis: Vorher / Nachher", juce::dontSendNotification);
    instructions.setText (de ("Hör dir den Unterschied an: Die Aufnahme beginnt mit 3 Sekunden deines "
                              "Raumgeräuschs, danach folgt deine Stimme. A und B sind gleich laut, damit du nur den "
                              "Klang vergleichst. „A/B im Wechsel“ springt alle 3 Sekunden um."),
                          juce::dontSendNotification);
    resultText.setText (notes, juce::dontSendNotification);
}

//==============================================================================
// A rebuild of the interface

namespace
{
    // What a page hands to its successor in keepForRebuild. The fields are filled by position
    // there, so a change of order must be made in both places: neighbours of the same type, such
    // as the two rates, would be swapped without an error.
    struct KeptCalibration
    {
        int step = 0;
        std::vector<float> silence, speech, loud, previewBefore;
        double takeRate = 0.0, captureRate = 0.0;
        size_t leadIn = 0;
        CalibrationReport report;
        ChainParams tuned;
        juce::String resultText;
        std::vector<ImprovementView::Row> rows;
        bool alternating = false;
        double lastSwitchMs = 0.0;
        float gainA = 1.0f;
    };
} // namespace

std::any CalibrationPage::keepForRebuild()
{
    // Tells the destructor to leave the capture running. This applies just to the recording steps,
    // and just while the capture is really this page's; in other cases there is nothing to hand
    // over.
    handedOver = step >= 1 && step <= 3 && holdsCapture();
    return KeptCalibration { step,          silenceTake,  speechTake, loudTake,           previewBefore,
                             takeRate,      captureRate,  leadInSamples, report,          tunedParams,
                             resultText.getText(), improvement.rows, alternating, lastSwitchMs, previewGainA };
}

void CalibrationPage::restoreAfterRebuild (std::any& kept)
{
    // The pointer form of any_cast gives null for an empty value or another type, so unsuitable
    // data leaves the page at the introduction that the constructor has set up. Step 0 needs
    // nothing restored.
    auto* k = std::any_cast<KeptCalibration> (&kept);
    if (k == nullptr || k->step == 0)
        return;

    silenceTake = std::move (k->silence);
    speechTake = std::move (k->speech);
    loudTake = std::move (k->loud);
    takeRate = k->takeRate;
    captureRate = k->captureRate;

    if (k->step <= 3)
    {
        // The capture of the step runs on in the engine; without it the measurement starts again.
        if (! holdsCapture())
            return;
        // The flag is true for this one call and is then put back, so the following steps start
        // their captures normally. The rates were restored above, since collectCapture compares
        // them when the running take ends.
        const juce::ScopedValueSetter<bool> resume (resumingCapture, true);
        setStep (k->step);
        return;
    }

    report = std::move (k->report);
    if (k->step == 4)
    {
        setStep (4); // the analysis of the old page is dropped on arrival; this one starts anew
        return;
    }

    // The result as it was left, with the preview the engine plays on: nothing is rendered again.
    setStep (5);
    showResultTexts();
    previewBefore = std::move (k->previewBefore);
    leadInSamples = k->leadIn;
    tunedParams = k->tuned;
    previewGainA = k->gainA;
    alternating = k->alternating;
    lastSwitchMs = k->lastSwitchMs;
    // Replaces the text that showResultTexts has just written, because the kept one may end with
    // the note that the settings were applied. layoutContent looks for that ending when it
    // reserves room.
    resultText.setText (k->resultText, juce::dontSendNotification);
    improvement.rows = std::move (k->rows);
    toneBalance.setData (report.bandCentresHz, report.micCurveDb, report.targetCurveDb, report.afterCurveDb,
                         report.bandwidthHz);
    resized();
}

void CalibrationPage::updatePreview (bool now)
{
    // Without a composed take A, as after an invalid report, the speech alone is used and there is
    // no lead-in to treat separately.
    if (previewBefore.empty())
    {
        previewBefore = speechTake;
        leadInSamples = 0;
    }

    // The user's macros are added for the render alone, so the preview includes them, while
    // applyTuned passes on tunedParams itself.
    const ChainParams p = applyMacros (tunedParams, appState.getParams().macros);
    if (now)
    {
        useRenderedTake (renderPreview (p, previewBefore, leadInSamples, takeRate, report));
        return;
    }

    // The work gets copies of all it needs, so further tweaks or a deleted page do not disturb it.
    // The completion checks the step because a new measurement may have begun in the meantime, and
    // its takes must not be mixed with this render.
    renderJob.start<RenderResult> (
        *this,
        [p, takeA = previewBefore, leadIn = leadInSamples, rate = takeRate, measured = report]
        { return renderPreview (p, takeA, leadIn, rate, measured); },
        [this] (RenderResult& rendered)
        {
            if (step == 5)
                useRenderedTake (std::move (rendered));
        });
}

CalibrationPage::RenderResult CalibrationPage::renderPreview (const ChainParams& effective,
                                                              const std::vector<float>& takeA, size_t leadIn,
                                                              double sampleRate, const CalibrationReport& report)
{
    RenderResult result;
    result.takeB = DspChain::renderOffline (effective, takeA, sampleRate, report.noiseProfile);

    // Loudness matched over the voice only: A is brought to B, never by more than 30 dB either way.
    const float levelA = measureRmsDb (slice (takeA, leadIn, takeA.size()));
    const auto& b = result.takeB;
    const float levelB = measureRmsDb (slice (b, std::min (b.size(), leadIn), b.size()));
    // Turns the level difference into a factor for A: with A at -30 dB and B at -20 dB, the 10 dB
    // become a gain of about 3.16. B is played unchanged, so the difference heard is one of sound
    // and not of loudness.
    result.gainA = std::pow (10.0f, juce::jlimit (-30.0f, 30.0f, levelB - levelA) / 20.0f);

    result.rows = comparisonRows (report, takeA, b, leadIn, sampleRate);
    return result;
}

void CalibrationPage::useRenderedTake (RenderResult rendered)
{
    auto& engine = appState.getEngine();

    previewGainA = rendered.gainA;
    engine.setPreviewGains (previewGainA, 1.0f);

    improvement.rows = std::move (rendered.rows);
    improvement.repaint();
    toneBalance.setData (report.bandCentresHz, report.micCurveDb, report.targetCurveDb, report.afterCurveDb,
                         report.bandwidthHz);
    resized(); // the views' height follows the rows

    // State and position are read before the takes are exchanged, so that a running playback goes
    // on at the same place with the new sound after a tweak.
    const bool wasPlaying = engine.isPreviewPlaying();
    const double position = engine.getPreviewProgress();
    engine.setPreviewTake (previewBefore, std::move (rendered.takeB), takeRate);
    if (wasPlaying)
    {
        engine.seekPreview (position);
        engine.startPreview (true);
    }

    // Cleared before playing, so this happens once per measurement. playSource does not seek,
    // hence the jump to the beginning, which overrides the position restored above.
    if (playWhenRendered)
    {
        playWhenRendered = false;
        engine.seekPreview (0.0);
        playSource (1);
    }
}

std::vector<ImprovementView::Row> CalibrationPage::comparisonRows (const CalibrationReport& report,
                                                                   const std::vector<float>& takeA,
                                                                   const std::vector<float>& takeB, size_t leadIn,
                                                                   double sampleRate)
{
    // Limited to what B really contains, in case the render came back shorter than the lead-in.
    const size_t m = std::min (takeB.size(), leadIn);
    // The first half second of B is left out, because the processing starts from rest there and
    // would distort the measured background. At 48000 Hz the range runs from sample 24000 to
    // 144000.
    const size_t skipped = std::min ((size_t) (sampleRate * kSkippedLeadInSeconds), m);
    // Background relative to the voice, so that a change of overall gain does not count as an
    // improvement: noise at -60 dB and voice at -20 dB give -40 dB. The value after processing is
    // held at -100 dB or above, and from -90 dB down the row says "stumm".
    const double before = measureRmsDb (slice (takeA, 0, m)) - measureRmsDb (slice (takeA, leadIn, takeA.size()));
    const double after = juce::jmax (
        (double) measureRmsDb (slice (takeB, skipped, m)) - measureRmsDb (slice (takeB, m, takeB.size())), -100.0);

    std::vector<ImprovementView::Row> rows;
    // The bars map -90 dB to empty and -10 dB to full, so -50 dB fills half. In all the rows a
    // shorter bar is the better one.
    rows.push_back ({ "Hintergrund in Sprechpausen", formatReportDb (before),
                      after <= -90.0 ? juce::String ("stumm") : formatReportDb (after), barFraction ((before + 90.0) / 80.0),
                      barFraction ((after + 90.0) / 80.0) });

    // The ratios are shown with their sign turned, as noise below the voice. A ratio of 60 dB
    // empties the bar, 10 dB fills it and 35 dB fills half.
    const double snrBefore = report.snrDb, snrAfter = report.speechToNoiseAfterDb;
    rows.push_back ({ de ("Rauschen, während du sprichst"), formatReportDb (-snrBefore),
                      snrAfter >= 59.5 ? de ("< −60 dB") : formatReportDb (-snrAfter),
                      barFraction ((60.0 - snrBefore) / 50.0), barFraction ((60.0 - snrAfter) / 50.0) });

    // This row and the next appear only for a clear gain, so the list has two to four entries.
    if (improvedBy (report.distanceBeforeDb, report.distanceAfterDb, 0.3))
        rows.push_back ({ "Abweichung vom Studio-Klang", formatReportDb (report.distanceBeforeDb),
                          formatReportDb (report.distanceAfterDb), barFraction (report.distanceBeforeDb / 10.0),
                          barFraction (report.distanceAfterDb / 10.0) });

    if (improvedBy (report.variationBeforeDb, report.variationAfterDb, 0.5))
        rows.push_back ({ de ("Lautstärke-Schwankung"), formatReportDb (report.variationBeforeDb),
                          formatReportDb (report.variationAfterDb), barFraction (report.variationBeforeDb / 20.0),
                          barFraction (report.variationAfterDb / 20.0) });
    return rows;
}

// Choosing a take by hand ends the alternation, or refresh would soon switch away from it. The
// position is left alone, so the listener can compare the same passage.
void CalibrationPage::playSource (int source)
{
    auto& engine = appState.getEngine();
    alternating = false;
    engine.setPreviewSource (source == 0 ? PreviewSource::takeA : PreviewSource::takeB);
    engine.startPreview (true);
}

void CalibrationPage::applyTuned()
{
    // A copy of the report carries the tuned settings into the app. The page's own report keeps
    // the measured ones, and the other findings travel along unchanged.
    CalibrationReport tuned = report;
    tuned.params = tunedParams;
    appState.applyCalibration (tuned);
}

void CalibrationPage::applyResult()
{
    applyTuned();
    resultText.setText (resultText.getText() + appliedNote(), juce::dontSendNotification);
    resized();
}

// Shared by applyResult, which appends it, and layoutContent, which searches for it at the end of
// the text; the two must use the same wording.
juce::String CalibrationPage::appliedNote()
{
    return de ("\n\nÜbernommen – die optimierten Einstellungen sind jetzt aktiv.");
}

juce::String CalibrationPage::profileNameFor (const juce::String& inputDevice)
{
    // Drops the part in brackets: "Headset (USB Audio)" becomes "Kalibriert - Headset". A name
    // without brackets is kept whole, and one that is empty or begins with a bracket falls back to
    // "Mikrofon". The same microphone therefore gets the same profile name again.
    auto microphone = inputDevice.upToFirstOccurrenceOf ("(", false, false).trim();
    return "Kalibriert - " + (microphone.isEmpty() ? juce::String ("Mikrofon") : microphone);
}

// The settings are applied first because saveUserPreset is given just a name and a description, so
// what it stores has to be in the app state by then. It returns an error text, empty on success.
void CalibrationPage::saveProfile()
{
    applyTuned();
    const auto name = profileNameFor (appState.getInputDeviceName());
    const auto description = "Automatisch kalibriert am " + formatDateTime (juce::Time::getCurrentTime());
    const auto error = appState.saveUserPreset (name, description);
    if (error.isEmpty())
        showMessage (MessageKind::information, "Profil gespeichert",
                     de ("Das Profil wurde als Preset gespeichert und ist für dieses Mikrofon aktiv."));
    else
        showMessage (MessageKind::warning, "Profil speichern", error);
}

//==============================================================================
int CalibrationPage::layoutContent (int width)
{
    // Places the children from top to bottom, with y as the next free line, and returns the height
    // the page needs. Hidden children may still get bounds, but most blocks move y only when their
    // controls are visible.
    const int inner = juce::jmax (0, width - 2 * kSide);
    int y = kTop;

    title.setBounds (kSide, y, inner, kTitleHeight);
    y += kTitleHeight + kGap;

    const int instructionsHeight = step == 0 ? kIntroHeight : kInstructionsHeight;
    const int meterRoom = levelMeter.isVisible() ? kMeterWidth + kMeterGap : 0;
    instructions.setBounds (kSide, y, inner - meterRoom, instructionsHeight);
    levelMeter.setBounds (kSide + inner - kMeterWidth, y, kMeterWidth, instructionsHeight);
    y += instructionsHeight + kGap;

    if (readAloudText.isVisible())
    {
        const int height = wrappedHeight (readAloudText, inner);
        readAloudText.setBounds (kSide, y, inner, height);
        y += height + kGap;
    }

    if (progressBar.isVisible())
    {
        progressBar.setBounds (kSide, y, inner, kProgressHeight);
        y += kProgressHeight + kGap;
    }

    // The two buttons share one place because they are never visible together: one belongs to step
    // 0, the other to steps 1 to 3. Outside the result nothing below is shown, so the layout ends
    // here.
    if (step != 5)
    {
        startButton.setBounds (kSide, y, 220, kButtonHeight);
        cancelButton.setBounds (kSide, y, 160, kButtonHeight);
        return y + kStartRowBelow;
    }

    int x = kSide;
    for (auto [button, w] : { std::pair { &aButton, 130 }, { &bButton, 130 }, { &alternateButton, 160 }, { &stopButton, 100 } })
    {
        button->setBounds (x, y, w, kButtonHeight);
        x += w + kToneButtonGap;
    }
    // A failed result hides the playback buttons, and the text then moves up into their row.
    if (aButton.isVisible())
        y += kRowStep;

    if (improvement.isVisible())
    {
        // Four rows need 4 * 46 + 26 = 210 px, which is still under the minimum of 220, so the
        // height stays the same for two to four rows.
        const int viewHeight = juce::jmax (kViewMinHeight, kViewRowHeight * (int) improvement.rows.size() + kViewExtra);
        if (width >= kViewsSideBySideFrom)
        {
            // At a width of 916 the inner width is 860 and both views get 424 px. With an odd
            // remainder the right view takes the extra pixel, so the right edge stays aligned.
            const int half = (inner - kGap) / 2;
            improvement.setBounds (kSide, y, half, viewHeight);
            toneBalance.setBounds (kSide + half + kGap, y, inner - half - kGap, viewHeight);
            y += viewHeight + kGap;
        }
        else
        {
            improvement.setBounds (kSide, y, inner, viewHeight);
            toneBalance.setBounds (kSide, y + viewHeight + kGap, inner, viewHeight);
            y += 2 * (viewHeight + kGap);
        }
    }

    // The result card has room for the line "Übernehmen" adds from the start, so that the rows below keep their
    // place when it appears and the next click lands where the user aimed.
    int resultHeight = wrappedHeight (resultText, inner);
    if (report.valid && ! resultText.getText().endsWith (appliedNote()))
    {
        // A throwaway label with the same font and border, since wrappedHeight reads both from the
        // label it measures.
        juce::Label withNote;
        withNote.setFont (resultText.getFont());
        withNote.setBorderSize (resultText.getBorderSize());
        withNote.setText (resultText.getText() + appliedNote(), juce::dontSendNotification);
        resultHeight = wrappedHeight (withNote, inner);
    }
    resultText.setBounds (kSide, y, inner, resultHeight);
    y += resultHeight + kGap;

    if (! toneButtons.empty() && toneButtons.front()->isVisible())
    {
        const auto font = uiFont (15.0f);
        x = kSide;
        for (auto& button : toneButtons)
        {
            const int w = (int) std::ceil (font.getStringWidthFloat (tr (button->getButtonText()))) + kToneButtonExtra;
            // Wraps only when the row already holds a button. One wider than the whole row thus
            // stays at its start and leaves no empty row above it.
            if (x > kSide && x + w > kSide + inner)
            {
                x = kSide;
                y += kToneButtonHeight + kToneButtonGap;
            }
            button->setBounds (x, y, w, kToneButtonHeight);
            x += w + kToneButtonGap;
        }
        y += kToneButtonHeight + kGap;
    }

    // The action buttons shown, packed from the left (a failed result shows only "Neu kalibrieren"); a narrow
    // page wraps them.
    std::vector<RowItem> actions;
    for (auto [button, w] : { std::pair { &applyButton, 150 }, { &saveButton, 170 }, { &fineTuneButton, 210 }, { &restartButton, 170 } })
        if (button->isVisible())
            actions.push_back ({ button, juce::jmax (w, buttonTextWidth (button->getButtonText())) });
    // kActionRowBelow already includes the first row, so one row's height of 40 px is taken off
    // again: a single row adds nothing, and two rows add 50 px with the gap between them.
    y += flowRows ({ kSide, y, inner, 0 }, actions, kButtonHeight + 4, kToneButtonGap, kToneButtonGap) - (kButtonHeight + 4);
    return y + kActionRowBelow;
}

} // namespace vlp::ui
