/*
 * Fits the equaliser so that the recorded voice comes closer to a target curve. fitCalibrationEq
 * resets the bands, reserves up to two for resonance cuts, then repeats a cycle: update the wanted
 * correction per third-octave band, let fitEqBands turn it into band gains, render the take with
 * them and measure again. The gains go straight into the report's parameters, followed by the
 * notes for the user. The report's curves, bandwidth, resonances and noise profile are read here,
 * so they must be filled in before the call.
 */
#include "CalibrationEqFit.h"

#include "CalibrationMeasurement.h"
#include "CalibrationProposal.h"
#include "Equalizer.h"
#include "GermanText.h"

#include <algorithm>
#include <cmath>

namespace vlp
{

namespace
{
constexpr int kFitPasses = 40;
constexpr int kMaxIterations = 3;
constexpr float kGoodEnoughDistanceDb = 1.0f;
constexpr float kFirstDeadZoneDb = 1.0f;
constexpr float kLaterDeadZoneDb = 0.5f;
// Negative because it multiplies current minus target: a band 4 dB too loud moves the correction
// by -2.8 dB. Below 1 in size, so one pass does not take out the whole difference.
constexpr float kCorrectionStep = -0.7f;

constexpr float kResonanceCutDb = -3.0f;
constexpr float kResonanceQ = 5.0f;
constexpr int kFirstResonanceBand = 3;

constexpr float kNoteMinimumGainDb = 1.5f;
constexpr int kNoteMaxBands = 2;

// Decides which third-octave centres have a say in a band's gain. A low shelf takes those up to
// 1.3 times its frequency, a high shelf those from its frequency / 1.3 upwards, and other types
// those within 0.42 octave, about 747 to 1338 Hz for a band at 1000 Hz. One centre can count for
// several bands.
bool belongsTo (const EqBand& band, float centreHz)
{
    if (band.type == lowShelf)
        return band.freq * 1.3f >= centreHz;
    if (band.type == highShelf)
        return centreHz >= band.freq / 1.3f;
    return std::fabs (std::log2 ((double)centreHz / (double)band.freq)) <= 0.42;
}

juce::String bandLabel (float freqHz)
{
    if (freqHz < 160.0f)
        return "Bass";
    if (freqHz < 450.0f)
        return utf8 ("Wärme");
    if (freqHz < 1200.0f)
        return "Mitten";
    if (freqHz < 2500.0f)
        return "obere Mitten";
    if (freqHz < 6500.0f)
        return utf8 ("Präsenz");
    return "Brillanz";
}

} // namespace

// Names the unlocked bands with the largest gains, cuts and boosts alike, or returns an empty
// string when none reaches 1.5 dB. Gains of 2, -4, 1 and 3 dB name the -4 and the 3 dB band.
// Locked bands are left out because fitCalibrationEq reports resonances in a note of their own.
juce::String makeEqualiserNote (const EqSettings& eq, const std::array<bool, EqSettings::numBands>& locked)
{
    std::vector<int> chosen;
    for (int i = 0; i < EqSettings::numBands; ++i)
        if (! locked[(size_t)i] && std::fabs (eq.bands[(size_t)i].gainDb) >= kNoteMinimumGainDb)
            chosen.push_back (i);

    if (chosen.empty())
        return {};

    // Stable, so bands of equal size keep the order of their frequencies.
    std::stable_sort (chosen.begin(), chosen.end(),
                      [&eq] (int a, int b)
                      { return std::fabs (eq.bands[(size_t)a].gainDb) > std::fabs (eq.bands[(size_t)b].gainDb); });
    if ((int)chosen.size() > kNoteMaxBands)
        chosen.resize ((size_t)kNoteMaxBands);

    juce::StringArray items;
    for (const int i : chosen)
    {
        const auto& band = eq.bands[(size_t)i];
        const auto sign = band.gainDb > 0.0f ? juce::String ("+") : utf8 ("\xe2\x88\x92"); // U+2212
        // The sign is already chosen, so the value goes in without it.
        items.add (bandLabel (band.freq) + " (" + juce::String ((int)std::lround (band.freq)) + " Hz) " + sign +
                   formatValueText ({}, std::fabs (band.gainDb), " dB"));
    }

    return "Equalizer an dein Mikrofon angepasst: " + items.joinIntoString (", ") + ".";
}

float limitEqCorrection (float value, int band, float bandwidthHz, float bandSnrDb)
{
    if (band < 0 || band >= kCalibrationBandCount)
        return 0.0f;

    const float centre = kCalibrationBandCentresHz[(size_t)band];
    if (centre > bandwidthHz)
        return 0.0f;

    float boost = centre < 180.0f ? 2.0f : (centre > 6000.0f ? 3.0f : 4.5f);
    const float cut = centre > 6000.0f ? -4.0f : -6.0f;

    // A boost lifts the noise in a band along with the voice, so noisy bands and the top fifth of
    // the bandwidth may only be cut. At 1000 Hz with 16000 Hz bandwidth, a wish for 5 dB gives 4.5
    // at 20 dB SNR and 0 at 10 dB; a wish for -8 gives -6 in both cases.
    if (value > 0.0f && (bandSnrDb < 15.0f || centre > 0.8f * bandwidthHz))
        boost = 0.0f;

    return std::min (std::max (value, cut), boost);
}

void fitEqBands (EqSettings& eq, const std::array<float, kCalibrationBandCount>& correction,
                 const std::array<bool, kCalibrationBandCount>& usable,
                 const std::array<bool, EqSettings::numBands>& locked, double sampleRate, float bandwidthHz)
{
    for (int pass = 0; pass < kFitPasses; ++pass)
    {
        // Bands are adjusted one after another, and each error is taken against the equaliser with
        // the gains already moved. Neighbours that overlap therefore share a correction over the
        // passes instead of each applying it in full. The fit starts from the gains in eq, so a
        // later call carries on from the earlier result.
        for (int b = 0; b < EqSettings::numBands; ++b)
        {
            if (locked[(size_t)b])
                continue;

            auto& band = eq.bands[(size_t)b];
            double sum = 0.0;
            int count = 0;

            for (int k = 0; k < kCalibrationBandCount; ++k)
            {
                const float centre = kCalibrationBandCentresHz[(size_t)k];
                if (! usable[(size_t)k] || ! belongsTo (band, centre))
                    continue;
                sum += (double)correction[(size_t)k] - eqResponseDb (eq, centre, sampleRate);
                ++count;
            }

            // Without a usable centre the band keeps its gain; the mean below would divide by
            // zero.
            if (count == 0)
                continue;

            const float limit = band.type == bell ? 6.0f : 5.0f;
            // Near the upper end of the bandwidth a band may be cut but not raised: with 10000 Hz,
            // that holds for bands above 8500 Hz.
            const float upper = band.freq > 0.85f * bandwidthHz ? 0.0f : limit;
            // Moves by half the mean error: from 1 dB, three centres with errors adding up to 6 dB
            // give 2 dB.
            const auto moved = (float)(band.gainDb + 0.5 * sum / count);
            band.gainDb = std::min (std::max (moved, -limit), upper);
        }
    }

    // std::round rounds halves away from zero.
    for (auto& band : eq.bands)
        band.gainDb = (float)(std::round ((double)band.gainDb * 10.0) / 10.0);
}

void fitCalibrationEq (CalibrationReport& report, const std::array<float, kCalibrationBandCount>& bandSnrDb,
                       const std::vector<float>& voicedSamples, double sampleRate)
{
    auto& eq = report.params.eq;

    // Start from the default voice bands.
    eq.bands = makeDefaultParams().eq.bands;
    eq.enabled = true;

    // Fixed cuts on the resonances; those bands keep out of the fit.
    std::array<bool, EqSettings::numBands> locked{};
    // The first two resonances take bands 3 and 4, replacing their default settings; further ones
    // get no cut. The lock only stops fitEqBands from moving these gains: the cuts stay in eq,
    // which is what the fit computes its response from.
    for (size_t r = 0; r < report.resonancesHz.size() && r < 2; ++r)
    {
        const auto index = (size_t)kFirstResonanceBand + r;
        auto& band = eq.bands[index];
        band.enabled = true;
        band.type = bell;
        band.freq = report.resonancesHz[r];
        band.gainDb = kResonanceCutDb;
        band.q = kResonanceQ;
        locked[index] = true;
    }

    // Which third-octave bands the fit may look at.
    std::array<bool, kCalibrationBandCount> usable{};
    std::array<float, kCalibrationBandCount> correction{};
    const float topHz = std::min (report.bandwidthHz, 12500.0f);
    for (size_t k = 0; k < usable.size(); ++k)
        usable[k] = kCalibrationBandCentresHz[k] >= 90.0f && kCalibrationBandCentresHz[k] <= topHz;

    // How far the voice lies from the target as recorded.
    report.distanceBeforeDb = curveDistanceDb (report.micCurveDb, report.targetCurveDb, report.bandwidthHz);

    // Fit, listen, fit again.
    std::vector<float> current = report.micCurveDb;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration)
    {
        const float deadZone = iteration == 0 ? kFirstDeadZoneDb : kLaterDeadZoneDb;
        for (int k = 0; k < kCalibrationBandCount; ++k)
        {
            const auto i = (size_t)k;
            const float d = current[i] - report.targetCurveDb[i];
            const float step = std::fabs (d) < deadZone ? 0.0f : kCorrectionStep * d;
            // The correction adds up over the iterations, since fitEqBands matches the equaliser's
            // total response to it, not a change to the last one.
            correction[i] = limitEqCorrection (correction[i] + step, k, report.bandwidthHz, bandSnrDb[i]);
        }

        // Only the shape changes: the overall level stays with the gain stages.
        double midSum = 0.0;
        // Seven bands, matching the divisor below. If all of them ask for +2 dB, the mean removes
        // it and nothing is left to correct there.
        for (size_t k = 7; k <= 13; ++k)
            midSum += correction[k];
        const auto mean = (float)(midSum / 7.0);
        for (int k = 0; k < kCalibrationBandCount; ++k)
            correction[(size_t)k] =
                limitEqCorrection (correction[(size_t)k] - mean, k, report.bandwidthHz, bandSnrDb[(size_t)k]);

        fitEqBands (eq, correction, usable, locked, sampleRate, report.bandwidthHz);

        // A copy, so the gate is off for this render only and the report keeps its own setting. It
        // already holds the new gains, because eq refers to report.params.
        auto trial = report.params;
        trial.gate.enabled = false;
        trial.sanitize();
        // Each render starts from the original samples, so the equaliser of an earlier iteration
        // is not applied twice.
        const auto rendered = renderCalibrationTake (trial, voicedSamples, sampleRate, report.noiseProfile);
        current = normaliseCurve (thirdOctaveLevelsOfTake (rendered, sampleRate));

        if (curveDistanceDb (current, report.targetCurveDb, report.bandwidthHz) < kGoodEnoughDistanceDb)
            break;
    }

    // Notes.
    const auto note = makeEqualiserNote (eq, locked);
    if (note.isNotEmpty())
        report.notes.push_back (note);

    // Names the first resonance only, even when two were cut.
    if (! report.resonancesHz.empty())
        report.notes.push_back (utf8 ("Störende Resonanz bei ") +
                                formatValueText ({}, report.resonancesHz.front(), " Hz gezielt abgesenkt."));
}

} // namespace vlp
