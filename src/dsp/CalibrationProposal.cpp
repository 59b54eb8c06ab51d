/*
 * Derives the settings of the voice chain from the measured levels and writes them, with German
 * notes, into the report. proposeCalibration fixes the input gain first, because the noise
 * profile, gate, de-esser and compressor are worked out from levels after that gain. It then
 * renders takes through the chain to choose the suppression strength and, once the other stages
 * are set, the output gain and the closing figures. measureProcessedTake leaves two levels in the
 * check context for the gate threshold, so its last call must be for the strength finally chosen.
 */
#include "CalibrationProposal.h"

#include "CalibrationEqFit.h"
#include "DspChain.h"
#include "GermanText.h"
#include "LevelStatistics.h"
#include "NoiseSuppressor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vlp
{

namespace
{
// Bounds the work, since the speech slice is rendered again for each suppression strength tried.
constexpr double kSliceSeconds = 10.0;
constexpr double kSettleSeconds = 0.5; // start of a rendered silence left out while the chain settles

// Input gain: the voice aimed at -20 dBFS, the louder peak at most +3 dBFS after the gain.
constexpr float kVoiceAimDb = -20.0f;
constexpr float kPeakHeadroomDb = 3.0f;
constexpr float kMinInputGainDb = -12.0f;
constexpr float kMaxInputGainDb = 24.0f;

constexpr float kQuietVoiceDb = -45.0f;
constexpr float kTargetProcessedSnrDb = 42.0f;
constexpr int kMaxNoiseRaises = 2;

constexpr double kSibilanceQDivisor = 2.8; // alpha = sin(w) / (2 Q) with Q 1.4
constexpr double kSibilanceBlockSeconds = 0.005;

constexpr float kOutputAimDb = -18.0f;
constexpr float kMaxSpeechToNoiseDb = 60.0f;

/** Samples at the start of a rendered silence that the measurements skip. */
size_t settleSamples (size_t length, double sampleRate)
{
    // Gives up at most a third of a short take: 1 s at 48 kHz skips 16000 samples and not 24000,
    // while 3 s skips the full 24000.
    return std::min ((size_t)(kSettleSeconds * sampleRate), length / 3);
}

std::vector<float> withoutStart (const std::vector<float>& samples, size_t skip)
{
    return std::vector<float> (samples.begin() + (std::ptrdiff_t)std::min (skip, samples.size()), samples.end());
}

/** Levels of the frames whose flag is set. */
std::vector<float> flaggedFrameLevels (const std::vector<float>& samples, const std::vector<bool>& flags, int frameLen)
{
    // Stops at the shorter of the two lists, so flags and frames may differ in number. Both must
    // use the same frame length, or a flag would pick the wrong stretch of audio.
    const auto all = frameLevelsDb (samples, frameLen);
    std::vector<float> chosen;
    for (size_t i = 0; i < all.size() && i < flags.size(); ++i)
        if (flags[i])
            chosen.push_back (all[i]);
    return chosen;
}

/** 0.95 percentile of the 5 ms peak levels of the voice through a band-pass at the sibilance. */
float sibilancePeakLevelDb (const std::vector<float>& voiced, float gainDb, float freqHz, double sampleRate)
{
    // Keeps the frequency above zero and under half the sample rate, so that the sine below stays
    // positive and the filter stable.
    const double f = std::min (std::max ((double)freqHz, 5.0), 0.49 * sampleRate);
    const double w = 2.0 * juce::MathConstants<double>::pi * f / sampleRate;
    // Band-pass coefficients, divided by a0 in advance. The gain at the centre frequency is one,
    // so the result can be compared directly with a threshold in dBFS.
    const double alpha = std::sin (w) / kSibilanceQDivisor;
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b1 = 0.0, b2 = -alpha / a0;
    const double a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
    const auto gain = (float)std::pow (10.0, (double)gainDb / 20.0);

    const auto block = (size_t)(kSibilanceBlockSeconds * sampleRate);
    std::vector<float> levels;
    // At a rate too low for a whole sample per block there are no levels, and the percentile of an
    // empty list is returned.
    if (block == 0)
        return percentileOf (levels, 0.95f);
    levels.reserve (voiced.size() / block);

    // Filter memory of the transposed direct form II. It runs on across block borders; just the
    // peak starts afresh with each block.
    double s1 = 0.0, s2 = 0.0;
    double peak = 0.0;
    size_t inBlock = 0;
    for (const float sample : voiced)
    {
        const double x = (double)(sample * gain);
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        // Tiny remainders are set to zero, so that a long silence does not leave the filter
        // working on slow denormal numbers.
        if (std::fabs (s1) < 1e-25)
            s1 = 0.0;
        if (std::fabs (s2) < 1e-25)
            s2 = 0.0;

        peak = std::max (peak, std::fabs (y));
        // A last block that is not full adds no level, since its peak would cover less time than
        // the others.
        if (++inBlock == block)
        {
            levels.push_back (peak > 0.0 ? std::max ((float)(20.0 * std::log10 (peak)), -120.0f) : -120.0f);
            peak = 0.0;
            inBlock = 0;
        }
    }

    return percentileOf (levels, 0.95f);
}
} // namespace

// Rounds to one decimal and writes a decimal comma, so 4.48 becomes "4,5". Only the number passes
// through the replacement; full stops in prefix and suffix stay.
juce::String formatValueText (const juce::String& prefix, double value, const juce::String& suffix)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.1f", value);
    return prefix + juce::String (text).replaceCharacter ('.', ',') + suffix;
}

// Works on a copy with the mute cleared, because a muted input would make the levels measured
// afterwards meaningless.
std::vector<float> renderCalibrationTake (const ChainParams& params, const std::vector<float>& input, double sampleRate,
                                          const std::vector<float>& noiseProfile)
{
    auto p = params;
    p.input.mute = false;
    return DspChain::renderOffline (p, input, sampleRate, noiseProfile);
}

// The context points to the silence and to report.noiseProfile instead of copying them, so both
// must outlive it. The speech slice and its flags are copies.
CalibrationCheckContext makeCalibrationCheckContext (const std::vector<float>& silence,
                                                     const std::vector<float>& speech, double sampleRate,
                                                     const CalibrationReport& report,
                                                     const CalibrationMeasurement& measurement)
{
    CalibrationCheckContext context;
    context.silence = &silence;
    context.sampleRate = sampleRate;
    context.noiseProfile = &report.noiseProfile;
    context.frameLength = measurement.frameLength;

    const auto sliceLength = std::min (speech.size(), (size_t)(kSliceSeconds * sampleRate));
    context.speechSlice.assign (speech.begin(), speech.begin() + (std::ptrdiff_t)sliceLength);

    // Whole frames in the slice: 10 s at 48 kHz hold 480000 / 960 = 500. The flags are cut to that
    // number, so they cover the same audio as the slice.
    const size_t sliceFrames = measurement.frameLength > 0 ? sliceLength / (size_t)measurement.frameLength : 0;
    const size_t flags = std::min (sliceFrames, measurement.voicedFlags.size());
    context.sliceFlags.assign (measurement.voicedFlags.begin(),
                               measurement.voicedFlags.begin() + (std::ptrdiff_t)flags);
    return context;
}

// Returns how far the voice stands above the background after suppression, and as a side effect
// replaces residualNoiseDb and quietVoiceDb in the context.
float measureProcessedTake (CalibrationCheckContext& context, const ChainParams& candidate)
{
    static const std::vector<float> noTake;
    const auto& silence = context.silence != nullptr ? *context.silence : noTake;
    const auto& profile = context.noiseProfile != nullptr ? *context.noiseProfile : noTake;

    // Only input gain, high-pass, hum filter and noise suppression stay.
    auto p = candidate;
    // The gate would lower the background and the leveler or compressor would shift the distance,
    // so the figure would no longer show what the suppression alone achieves.
    p.gate.enabled = false;
    p.leveler.enabled = false;
    p.eq.enabled = false;
    p.deEsser.enabled = false;
    p.comp.enabled = false;
    p.enhancer.enabled = false;
    p.limiter.enabled = false;
    p.output.gainDb = 0.0f;

    const auto renderedSilence = renderCalibrationTake (p, silence, context.sampleRate, profile);
    const auto renderedSlice = renderCalibrationTake (p, context.speechSlice, context.sampleRate, profile);

    const auto background = withoutStart (renderedSilence, settleSamples (renderedSilence.size(), context.sampleRate));

    // The loud end of the background against the quiet end of the voice: a gate threshold has to
    // fit between these two, and averages would hide how close they come.
    context.residualNoiseDb = percentileOf (frameLevelsDb (background, context.frameLength), 0.95f);
    context.quietVoiceDb =
        percentileOf (flaggedFrameLevels (renderedSlice, context.sliceFlags, context.frameLength), 0.15f);

    return measureRmsDb (collectFlaggedFrames (renderedSlice, context.sliceFlags, context.frameLength)) -
           measureRmsDb (background);
}

void proposeCalibration (CalibrationReport& report, const std::vector<float>& silence, const std::vector<float>& speech,
                         double sampleRate, const CalibrationMeasurement& m)
{
    // A reference, so each setting lands in the report at once and fitCalibrationEq, which
    // receives just the report, finds the stages set so far.
    auto& p = report.params;

    // Input gain.
    const float g = std::min (std::max (std::min (kPeakHeadroomDb - std::max (report.peakDb, report.loudPeakDb),
                                                  kVoiceAimDb - report.speechLevelDb),
                                        kMinInputGainDb),
                              kMaxInputGainDb);
    // The smaller of two gains, then held to -12..24 dB. With speech at -38, a speech peak of -14
    // and a loud peak of -8, the voice asks for 18 dB but the peak allows 3 + 8 = 11, so the gain
    // is 11.
    p.input.gainDb = g;
    report.inputGainDb = g;
    // Levels as they stand behind the input gain; the gate, compressor and leveler settings below
    // work with these and not with the raw ones.
    const float speechG = report.speechLevelDb + g;
    const float noiseG = report.noiseFloorDb + g;

    // Level warnings.
    if (report.overload)
        report.notes.push_back (utf8 ("Beim lauten Sprechen ist der Eingang (fast) übersteuert. Bitte die Verstärkung "
                                      "direkt am Mikrofon bzw. Audio-Interface etwas senken – digitale Übersteuerung "
                                      "lässt sich in der Software nicht mehr reparieren."));

    if (report.speechLevelDb < kQuietVoiceDb)
        report.notes.push_back (formatValueText ("Deine Stimme kommt sehr leise an (", report.speechLevelDb,
                                                 utf8 (" dBFS). Erhöhe nach Möglichkeit die Hardware-Verstärkung oder "
                                                       "sprich näher am Mikrofon – digitales Anheben verstärkt auch "
                                                       "das Rauschen.")));

    // High-pass.
    p.highPass.enabled = true;
    // Rumble is tested first, so its higher corner wins when the voice is also bass-heavy or
    // band-limited.
    if (report.rumble)
        p.highPass.freq = 100.0f;
    else if (report.lowBalanceDb > 6.0f || report.bandLimited)
        p.highPass.freq = 90.0f;
    else
        p.highPass.freq = 75.0f;
    if (report.rumble)
        report.notes.push_back (
            utf8 ("Tieffrequente Störungen (Lüfter, Trittschall) erkannt – Hochpass auf 100 Hz gesetzt."));

    // Hum filter.
    p.hum.enabled = report.humFound;
    if (report.humFound)
    {
        p.hum.baseFreq = report.humFreqHz;
        report.notes.push_back (formatValueText ("Elektrisches Brummen bei ", report.humFreqHz,
                                                 utf8 (" Hz erkannt – Brummfilter aktiviert. Ursache ist oft eine "
                                                       "Masseschleife oder ein ungeschirmtes Kabel.")));
    }

    // Noise profile of the room as it arrives after the input gain.
    {
        // The suppressor compares its input with this profile, and in the chain that input has
        // already been amplified. A profile learned from the raw silence would be off by g dB.
        const auto gain = (float)std::pow (10.0, (double)g / 20.0);
        std::vector<float> scaled (silence);
        for (auto& x : scaled)
            x *= gain;

        NoiseSuppressor learner;
        learner.prepare (sampleRate);
        learner.learnNoiseProfile (scaled.data(),
                                   (int)std::min (scaled.size(), (size_t)std::numeric_limits<int>::max()));
        // Must be stored before the first render below, because both the check context and the
        // later renders read it from the report.
        report.noiseProfile = learner.getNoiseProfile();
    }

    // Suppression strength, raised until the processed voice stands clear of the room.
    p.noise.level = report.snrDb > 40.0f ? 1 : (report.snrDb > 25.0f ? 2 : 3);
    // Clicks rule out the lightest strength even in a quiet room; levels 2 and 3 stay as chosen.
    if (report.impulsiveNoise && p.noise.level == 1)
        p.noise.level = 2;

    auto check = makeCalibrationCheckContext (silence, speech, sampleRate, report, m);
    float processedSnr = measureProcessedTake (check, p);
    // Level 1 can rise twice and level 2 once. The loop ends early when the distance reaches 42
    // dB, and level 3 is kept even if it falls short.
    for (int raise = 0; raise < kMaxNoiseRaises && processedSnr < kTargetProcessedSnrDb && p.noise.level < 3; ++raise)
    {
        ++p.noise.level;
        processedSnr = measureProcessedTake (check, p);
    }
    // Read after the loop, so both figures belong to the strength that was kept.
    const float n95 = check.residualNoiseDb;
    const float v15 = check.quietVoiceDb;

    // Small distance between voice and room.
    if (report.snrDb < 20.0f)
        report.notes.push_back (formatValueText ("Der Abstand zwischen Stimme und Hintergrund ist gering (",
                                                 report.snrDb,
                                                 utf8 (" dB). Starke Rauschunterdrückung aktiviert – näher ans "
                                                       "Mikrofon zu gehen hilft am meisten.")));

    // Gate.
    p.gate.enabled = true;
    p.gate.mode = 1;
    p.gate.rangeDb = 90.0f;
    p.gate.holdMs = 250.0f;
    {
        // Lowest useful threshold: clear of the raw noise by 7 dB and of what the suppression
        // leaves by 6 dB, whichever is higher.
        const float floorRef = std::max (noiseG + 7.0f, n95 + 6.0f);
        // Stays 3 dB under the quiet voice where floorRef allows it, and 14 dB under the average
        // voice in any case.
        const float cap = std::min (std::max (floorRef, v15 - 3.0f), speechG - 14.0f);

        // Less than 21 dB between voice and noise leads here for certain, since noiseG + 7 is then
        // above speechG - 14. A loud residue after suppression can lead here as well.
        if (floorRef > speechG - 14.0f)
        {
            // The expander lowers the pauses by its range: the same depth as the soft expander the dashboard
            // leaves when voice activation is switched off, so the room stays audible (never below the cable's
            // 16-bit floor) and quiet word endings are not swallowed.
            constexpr float kSoftExpanderRangeDb = 18.0f;
            p.gate.mode = 0;
            p.gate.rangeDb = kSoftExpanderRangeDb;
            // With the voice at -27 and the noise at -47 this is the lower of -39.5 and -39, so
            // -39.5. Taking the lower one favours the voice when the two lie close together.
            p.gate.thresholdDb = std::min (speechG - 12.5f, noiseG + 8.0f);
            // The strongest suppression shuts its output while no voice is heard: then the pauses are silent
            // whatever the expander does, and the note says so (the result's pause row measures the same).
            if (p.noise.level >= 3)
                report.notes.push_back (
                    utf8 ("Stimme und Hintergrund liegen sehr nah beieinander – statt harter Sprachaktivierung senkt "
                          "ein weicher Expander den Hintergrund nur um 18 dB, damit keine Wörter verloren gehen. In "
                          "Sprechpausen schaltet die starke Rauschunterdrückung den Hintergrund stumm."));
            else
                report.notes.push_back (
                    utf8 ("Stimme und Hintergrund liegen sehr nah beieinander – statt harter Sprachaktivierung wird "
                          "der Hintergrund in Pausen sanft abgesenkt, damit keine Wörter verloren gehen."));
        }
        else
        {
            // Half the distance between noise and voice, held to 10..24 dB. With speechG -25 and
            // noiseG -65 it is 20, so this proposal sets the threshold at -45.
            const float aboveNoise = std::min (std::max (0.5f * (speechG - noiseG), 10.0f), 24.0f);
            // The highest of three proposals, then the cap. In this branch floorRef is at most
            // speechG - 14, so the cap cannot push the threshold below floorRef.
            p.gate.thresholdDb = std::min (std::max ({noiseG + aboveNoise, n95 + 0.4f * (v15 - n95), floorRef}), cap);
        }
    }

    // Clicks.
    if (report.impulsiveNoise)
    {
        // Raises the minimum opening time to 16 ms but leaves a longer one alone.
        p.gate.minOpenMs = std::max (16.0f, p.gate.minOpenMs);
        report.notes.push_back (utf8 ("Kurze Klick- oder Tastaturgeräusche erkannt – die Sprachaktivierung "
                                      "ignoriert jetzt kurze Geräusche."));
    }

    // Equaliser.
    fitCalibrationEq (report, m.bandSnrDb, m.voicedSamples, sampleRate);

    // De-esser.
    const float s95 = sibilancePeakLevelDb (m.voicedSamples, g, report.sibilanceHz, sampleRate);
    p.deEsser.enabled = true;
    p.deEsser.freq = report.sibilanceHz;
    // Set 5 dB below the strong sibilants, so a level of -30 gives -35 and the loudest of them
    // trigger the reduction. The level was measured on the voice with the input gain alone, before
    // any equaliser or compressor.
    p.deEsser.thresholdDb = std::min (std::max (s95 - 5.0f, -50.0f), -6.0f);
    p.deEsser.maxReductionDb = report.highBalanceDb > -12.0f ? 9.0f : 6.0f;
    // Comes after the choice by brightness and overrides it, because a band-limited voice has
    // little sibilance left to reduce.
    if (report.bandLimited)
        p.deEsser.maxReductionDb = 4.0f;
    if (report.highBalanceDb > -12.0f && ! report.bandLimited)
        report.notes.push_back (utf8 ("Ausgeprägte S-Laute erkannt – De-Esser etwas kräftiger eingestellt."));

    // Compressor after the loudness swings.
    report.variationBeforeDb = levelVariationDb (speech, m.voicedFlags, m.frameLength, sampleRate);
    p.comp.enabled = true;
    // Follows the voice after the input gain: speechG -27 gives -25, so the louder passages are
    // compressed and the average ones mostly pass.
    p.comp.thresholdDb = std::min (std::max (speechG + 2.0f, -40.0f), -8.0f);
    // A large crest factor alone is enough for the strongest ratio, even when the loudness itself
    // hardly varies.
    if (report.variationBeforeDb > 16.0f || report.crestDb > 22.0f)
        p.comp.ratio = 4.0f;
    else if (report.variationBeforeDb > 10.0f)
        p.comp.ratio = 3.0f;
    else
        p.comp.ratio = 2.5f;

    // Enhancer, and the leveler only for a voice that swings a lot.
    p.enhancer.enabled = true;
    if (report.variationBeforeDb > 16.0f)
    {
        p.leveler.enabled = true;
        // Aims at the level the voice already has, so the leveler evens out the swings without
        // shifting the average much.
        p.leveler.targetDb = std::min (std::max (speechG, -30.0f), -14.0f);
        report.notes.push_back (utf8 ("Deine Lautstärke schwankt stark – Auto-Pegel eingeschaltet, damit du immer "
                                      "gleich laut ankommst."));
    }

    // Limiter.
    p.limiter.enabled = true;
    p.limiter.ceilingDb = -1.0f;
    // Done before the trial render, so that the output gain is worked out for the settings that
    // will be kept.
    p.sanitize();

    // Output gain: the processed voice aimed at -18 dBFS.
    {
        // With the trial's output gain at zero, the missing gain is simply the aim minus the
        // measured level: -23 dB needs +5. Beyond 12 dB either way the aim is not reached.
        auto trial = p;
        trial.output.gainDb = 0.0f;
        const float level =
            measureRmsDb (renderCalibrationTake (trial, m.voicedSamples, sampleRate, report.noiseProfile));
        p.output.gainDb = std::min (std::max (kOutputAimDb - level, -12.0f), 12.0f);
        p.sanitize();
    }

    // After figures with the final parameters.
    {
        // Renders the whole take with its pauses, so that gate and compressor behave as in use,
        // and picks out the voice afterwards.
        const auto processed = renderCalibrationTake (p, speech, sampleRate, report.noiseProfile);
        // The flags come from the raw take and are applied by frame index, so before and after
        // figures describe the same words.
        const auto processedVoice = collectFlaggedFrames (processed, m.voicedFlags, m.frameLength);
        const float speechOut = measureRmsDb (processedVoice);

        report.variationAfterDb = levelVariationDb (processed, m.voicedFlags, m.frameLength, sampleRate);
        report.afterCurveDb = normaliseCurve (thirdOctaveLevelsOfTake (processedVoice, sampleRate));
        report.distanceAfterDb = curveDistanceDb (report.afterCurveDb, report.targetCurveDb, report.bandwidthHz);

        // With the gate or the leveler active, the rendered silence would show their action on a
        // pause and not the noise that lies under the voice.
        auto open = p;
        open.gate.enabled = false;
        open.leveler.enabled = false;
        const auto room = renderCalibrationTake (open, silence, sampleRate, report.noiseProfile);
        const auto background = withoutStart (room, settleSamples (room.size(), sampleRate));
        // Limited to 60 dB, since a nearly mute background would otherwise give a huge number that
        // says little.
        report.speechToNoiseAfterDb = std::min (speechOut - measureRmsDb (background), kMaxSpeechToNoiseDb);
    }

    // Done; the summary goes first.
    report.valid = true;
    // Both lines are inserted at the front, so the one inserted last, with the level figures, ends
    // up before the microphone sentence.
    report.notes.insert (report.notes.begin(), "Erkannt: " + report.micDescription + ".");
    report.notes.insert (report.notes.begin(), formatValueText ("Grundrauschen ", report.noiseFloorDb, " dBFS, ") +
                                                   formatValueText ("Sprache ", report.speechLevelDb, " dBFS, ") +
                                                   formatValueText ("Rauschabstand ", report.snrDb, " dB."));
}

} // namespace vlp
