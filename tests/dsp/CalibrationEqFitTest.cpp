/*
 * Checks how a calibration turns a measured voice curve into equaliser gains: from the clamp on a
 * single correction, through the band fit and its German note, to the complete fit on a report.
 * The earlier tests feed hand-made arrays to the single steps. The later ones synthesise a voice,
 * build a report from it with reportFor and let fitCalibrationEq change that report in place. The
 * report needs its curves, bandwidth and parameters before the fit runs, so tests that want
 * another target or resonances overwrite those fields between the two calls.
 */
#include "dsp/CalibrationEqFit.h"
#include "dsp/Biquad.h"
#include "dsp/CalibrationMeasurement.h"
#include "dsp/DspChain.h"
#include "dsp/Equalizer.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vlp
{
namespace
{

using test::Signal;
constexpr double kRate = 48000.0;

using Bands = std::array<float, kCalibrationBandCount>;
using Usable = std::array<bool, kCalibrationBandCount>;
using Locked = std::array<bool, EqSettings::numBands>;

// Value initialisation alone would leave each flag false, which tells the fit to ignore the band,
// so the array is filled explicitly.
Usable allUsable()
{
    Usable u{};
    u.fill (true);
    return u;
}

EqSettings defaultEq()
{
    return makeDefaultParams().eq;
}

// A float cannot hold most tenths exactly, so the scaled gain is compared with its nearest whole
// number within 1e-3. For example 1.6f scales to almost exactly 16 and passes, while -3.04f scales
// to -30.4, is 0.4 away and fails.
bool isMultipleOfTenth (float gain)
{
    const double tenths = (double)gain * 10.0;
    return std::fabs (tenths - std::round (tenths)) < 1e-3;
}

/** Only the equaliser works in these renders, so what the fit hears is what it set. */
ChainParams equaliserOnly()
{
    auto p = makeDefaultParams();
    p.highPass.enabled = false;
    p.noise.level = 0;
    p.gate.enabled = false;
    p.deEsser.enabled = false;
    p.comp.enabled = false;
    p.enhancer.enabled = false;
    p.limiter.enabled = false;
    return p;
}

/** A report prepared as the measuring half leaves it, for a voice of the given samples. */
CalibrationReport reportFor (const Signal& voice, float bandwidthHz = 20000.0f)
{
    CalibrationReport r;
    r.params = equaliserOnly();
    r.bandwidthHz = bandwidthHz;
    // Both curves pass through normaliseCurve, which removes the overall level, so the fit
    // compares the shape of the voice with the target and not how loud the take was.
    r.micCurveDb = normaliseCurve (thirdOctaveLevelsOfTake (voice, kRate));
    r.targetCurveDb = normaliseCurve ({kCalibrationTargetCurveDb.begin(), kCalibrationTargetCurveDb.end()});
    r.bandCentresHz.assign (kCalibrationBandCentresHz.begin(), kCalibrationBandCentresHz.end());
    return r;
}

Bands goodSnr()
{
    Bands b{};
    b.fill (40.0f);
    return b;
}

// ---------------------------------------------------------------------------------------------

TEST (CalibrationEqFitTest, CorrectionLimits)
{
    struct Case
    {
        const char* shows;
        float value;
        int band;
        float bandwidthHz;
        float snrDb;
        float expected;
    };
    // With a bandwidth of 4480 Hz boosts end at 0.8 x 4480 = 3584 Hz. Band 16 at 4 kHz lies
    // between that and the bandwidth, so a boost of 3 dB becomes 0 while a cut of 3 dB stays. Band
    // 19 at 8 kHz is beyond the bandwidth and loses its cut as well.
    const Case cases[] = {
        {"boost below 180 Hz stops at 2 dB", 10.0f, 1, 20000.0f, 40.0f, 2.0f},
        {"boost in the middle stops at 4.5 dB", 10.0f, 10, 20000.0f, 40.0f, 4.5f},
        {"boost above 6 kHz stops at 3 dB", 10.0f, 19, 20000.0f, 40.0f, 3.0f},
        {"cut in the middle stops at -6 dB", -10.0f, 10, 20000.0f, 40.0f, -6.0f},
        {"cut above 6 kHz stops at -4 dB", -10.0f, 19, 20000.0f, 40.0f, -4.0f},
        {"a value inside the limits passes", -2.5f, 5, 20000.0f, 40.0f, -2.5f},
        {"nothing above the bandwidth", -3.0f, 19, 4480.0f, 40.0f, 0.0f},
        {"no boost for a band buried in noise", 3.0f, 10, 20000.0f, 14.9f, 0.0f},
        {"a band buried in noise may still be cut", -3.0f, 10, 20000.0f, 5.0f, -3.0f},
        {"no boost near the cut-off (above 0.8 x bandwidth)", 3.0f, 16, 4480.0f, 40.0f, 0.0f},
        {"a band near the cut-off may be cut", -3.0f, 16, 4480.0f, 40.0f, -3.0f},
        {"a band index outside the table gives nothing", 3.0f, 22, 20000.0f, 40.0f, 0.0f},
    };

    for (const auto& c : cases)
        EXPECT_EQ (limitEqCorrection (c.value, c.band, c.bandwidthHz, c.snrDb), c.expected) << c.shows;
}

TEST (CalibrationEqFitTest, FitFollowsTheCorrectionWithinTheBandLimits)
{
    {
        auto eq = defaultEq();
        fitEqBands (eq, Bands{}, allUsable(), Locked{}, kRate, 20000.0f);
        EXPECT_EQ (eq, defaultEq()) << "no correction keeps flat gains";
    }
    {
        // A 3 dB dip around 1 kHz.
        Bands correction{};
        correction[9] = correction[10] = correction[11] = -3.0f;
        auto eq = defaultEq();
        fitEqBands (eq, correction, allUsable(), Locked{}, kRate, 20000.0f);
        // The dip is shaped with a few broad filters, so 1 dB of error is allowed. The reading at
        // 200 Hz, more than two octaves lower, makes sure the cut stays local.
        EXPECT_NEAR (eqResponseDb (eq, 1000.0, kRate), -3.0, 1.0);
        EXPECT_NEAR (eqResponseDb (eq, 200.0, kRate), 0.0, 1.0);
        for (const auto& band : eq.bands)
            EXPECT_TRUE (isMultipleOfTenth (band.gainDb)) << band.freq;
    }
    {
        // Far more than any band may give: bells stop at +-6 dB, shelves at +-5 dB.
        Bands up{}, down{};
        up.fill (30.0f);
        down.fill (-30.0f);
        auto raised = defaultEq();
        auto lowered = defaultEq();
        fitEqBands (raised, up, allUsable(), Locked{}, kRate, 20000.0f);
        fitEqBands (lowered, down, allUsable(), Locked{}, kRate, 20000.0f);
        for (int i = 0; i < EqSettings::numBands; ++i)
        {
            const float limit = raised.bands[(size_t)i].type == bell ? 6.0f : 5.0f;
            EXPECT_LE (raised.bands[(size_t)i].gainDb, limit) << i;
            EXPECT_GE (lowered.bands[(size_t)i].gainDb, -limit) << i;
        }
        EXPECT_EQ (raised.bands[0].gainDb, 5.0f) << "the low shelf runs into its limit";
        EXPECT_EQ (lowered.bands[9].gainDb, -5.0f) << "the high shelf runs into its limit";
    }
    {
        // Bandwidth 4480 Hz: the 5 kHz and 8 kHz bells and the 12 kHz shelf lie above
        // 0.85 x bandwidth and can only cut.
        Bands up{};
        // 0.85 x 4480 is 3808 Hz. The request is a pure boost, so a band that may only cut has
        // nothing to do and must end at exactly 0.
        up.fill (4.0f);
        auto eq = defaultEq();
        fitEqBands (eq, up, allUsable(), Locked{}, kRate, 4480.0f);
        EXPECT_EQ (eq.bands[7].gainDb, 0.0f);
        EXPECT_EQ (eq.bands[8].gainDb, 0.0f);
        EXPECT_EQ (eq.bands[9].gainDb, 0.0f);
        EXPECT_GT (eq.bands[5].gainDb, 0.0f) << "1500 Hz is well inside the bandwidth";
    }
    {
        // Locked bands keep everything; unusable third-octave bands pull on nothing.
        Bands correction{};
        correction.fill (-4.0f);
        Locked locked{};
        locked[3] = true;
        auto eq = defaultEq();
        eq.bands[3].gainDb = -3.04f;
        // Each flag is false here, so the -4 dB wish has no band to act through and the unlocked
        // gains must remain at 0.
        Usable none{};
        fitEqBands (eq, correction, none, locked, kRate, 20000.0f);
        EXPECT_FLOAT_EQ (eq.bands[3].gainDb, -3.0f) << "locked, but rounded to 0.1 dB like every band";
        for (int i : {0, 1, 2, 4, 5, 6, 7, 8, 9})
            EXPECT_EQ (eq.bands[(size_t)i].gainDb, 0.0f) << i;
    }
}

// Ranking goes by magnitude, so -2.0 dB comes before +1.6 dB. Just two bands are named, which
// leaves 800 Hz out of the first note; once band 6 is locked, 800 Hz moves up into second place.
TEST (CalibrationEqFitTest, EqualiserNoteNamesTheTwoLargestUnlockedBands)
{
    auto eq = defaultEq();
    eq.bands[6].gainDb = 4.0f;  // 3000 Hz
    eq.bands[2].gainDb = -2.0f; // 350 Hz
    eq.bands[4].gainDb = 1.6f;  // 800 Hz
    eq.bands[1].gainDb = 1.4f;  // below 1.5 dB: never named
    EXPECT_EQ (makeEqualiserNote (eq, Locked{}),
               juce::String::fromUTF8 (
                   "Equalizer an dein Mikrofon angepasst: Präsenz (3000 Hz) +4,0 dB, Wärme (350 Hz) −2,0 dB."));

    Locked locked{};
    locked[6] = true;
    EXPECT_EQ (makeEqualiserNote (eq, locked),
               juce::String::fromUTF8 (
                   "Equalizer an dein Mikrofon angepasst: Wärme (350 Hz) −2,0 dB, Mitten (800 Hz) +1,6 dB."));

    struct Label
    {
        float freq;
        const char* label;
    };
    // Apart from the two ends, the frequencies come in pairs around an edge and show that the edge
    // belongs to the upper range: 159 Hz is still Bass, 160 Hz is already Wärme.
    const Label labels[] = {{100.0f, "Bass"},          {159.0f, "Bass"},          {160.0f, "Wärme"},
                            {449.0f, "Wärme"},         {450.0f, "Mitten"},        {1199.0f, "Mitten"},
                            {1200.0f, "obere Mitten"}, {2499.0f, "obere Mitten"}, {2500.0f, "Präsenz"},
                            {6499.0f, "Präsenz"},      {6500.0f, "Brillanz"},     {12000.0f, "Brillanz"}};
    for (const auto& l : labels)
    {
        auto one = defaultEq();
        one.bands[5].freq = l.freq;
        // Exactly 1.5 dB is still enough to be named, and a cut counts like a boost.
        one.bands[5].gainDb = -1.5f;
        const auto note = makeEqualiserNote (one, Locked{});
        EXPECT_TRUE (note.contains (juce::String::fromUTF8 (l.label) + " (")) << note << " / " << l.freq;
    }

    EXPECT_TRUE (makeEqualiserNote (defaultEq(), Locked{}).isEmpty());
}

TEST (CalibrationEqFitTest, VoiceOnTargetKeepsFlatGains)
{
    const auto voice = test::whiteNoise (-25.0, 2.0, 3);
    auto report = reportFor (voice);
    report.targetCurveDb = report.micCurveDb; // the voice already sounds as wanted

    // Mic and target curve are equal, so the correction is zero in each band and the fit must
    // neither move a gain nor write a note.
    fitCalibrationEq (report, goodSnr(), voice, kRate);

    EXPECT_TRUE (report.params.eq.enabled);
    for (int i = 0; i < EqSettings::numBands; ++i)
    {
        EXPECT_EQ (report.params.eq.bands[(size_t)i].gainDb, 0.0f) << i;
        EXPECT_EQ (report.params.eq.bands[(size_t)i].freq, defaultEq().bands[(size_t)i].freq) << i;
    }
    EXPECT_EQ (report.distanceBeforeDb, 0.0f);
    EXPECT_TRUE (report.notes.empty());
}

TEST (CalibrationEqFitTest, BoomyVoiceMovesTowardTheTarget)
{
    // Brown noise falls about as the target curve does above 500 Hz; through a +9 dB low shelf at
    // 250 Hz it has far too much bass.
    auto voice = test::brownNoise (-28.0, 3.0, 4);
    // One filter object runs over the voice in order because it carries its state from sample to
    // sample. It has to finish before reportFor, or the measured curve would lack the extra bass.
    Biquad shelf;
    shelf.setCoefficients (designBiquad (lowShelf, kRate, 250.0, 0.7, 9.0));
    for (auto& x : voice)
        x = shelf.process (x);

    auto report = reportFor (voice);
    report.params.eq.bands[5].gainDb = 7.0f; // whatever the user had is replaced
    fitCalibrationEq (report, goodSnr(), voice, kRate);

    // The voice is rendered with the fitted parameters and measured by the same steps as in
    // reportFor, so the distances before and after are comparable. A start of 5 dB, for example,
    // must end below 0.6 x 5 = 3 dB.
    const auto after =
        normaliseCurve (thirdOctaveLevelsOfTake (DspChain::renderOffline (report.params, voice, kRate), kRate));
    const float distanceAfter = curveDistanceDb (after, report.targetCurveDb, report.bandwidthHz);

    EXPECT_GT (report.distanceBeforeDb, 3.0f);
    EXPECT_LT (distanceAfter, 0.6f * report.distanceBeforeDb);
    EXPECT_LT (report.params.eq.bands[0].gainDb + report.params.eq.bands[1].gainDb, -2.0f) << "the bass comes down";
    for (const auto& band : report.params.eq.bands)
        EXPECT_TRUE (isMultipleOfTenth (band.gainDb)) << band.freq;
    ASSERT_FALSE (report.notes.empty());
    EXPECT_TRUE (report.notes[0].startsWith ("Equalizer an dein Mikrofon angepasst: "));
}

TEST (CalibrationEqFitTest, ResonancesGetFixedCutsThatStayOutOfTheFit)
{
    const auto voice = test::whiteNoise (-25.0, 2.0, 5);
    auto report = reportFor (voice);
    report.resonancesHz = {1234.56f, 420.0f};
    report.targetCurveDb = report.micCurveDb;

    fitCalibrationEq (report, goodSnr(), voice, kRate);

    const auto& bands = report.params.eq.bands;
    // Resonances are assigned in list order, the first to band 3 and the second to band 4, and
    // replace the band's frequency without rounding.
    EXPECT_EQ (bands[3].freq, 1234.56f);
    EXPECT_EQ (bands[4].freq, 420.0f);
    for (int i : {3, 4})
    {
        EXPECT_TRUE (bands[(size_t)i].enabled);
        EXPECT_EQ (bands[(size_t)i].type, bell);
        EXPECT_EQ (bands[(size_t)i].gainDb, -3.0f);
        EXPECT_EQ (bands[(size_t)i].q, 5.0f);
    }

    ASSERT_FALSE (report.notes.empty());
    // The note shortens 1234.56 Hz to one decimal with a decimal comma, while the band keeps the
    // full value.
    EXPECT_EQ (report.notes.back(), juce::String::fromUTF8 ("Störende Resonanz bei 1234,6 Hz gezielt abgesenkt."));
    for (const auto& note : report.notes)
        EXPECT_FALSE (note.contains ("(1235 Hz)") || note.contains ("(420 Hz)")) << "locked bands are not named";
}

} // namespace
} // namespace vlp
