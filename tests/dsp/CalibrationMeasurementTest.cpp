/*
 * Feeds synthetic takes to the calibration measurement and checks what it reads from them:
 * spectra, band levels, curve distance, hum, bandwidth, resonances and clipping. The first half
 * calls the analysis helpers directly, largely on input whose result can be worked out by hand.
 * The second half goes through measure, which passes a room take, a speech take and an optional
 * loud take to measureCalibration and keeps its return value beside the filled report. White noise
 * plays the voice, and tones or low-pass filters add the trait under test.
 */
#include "dsp/CalibrationMeasurement.h"
#include "dsp/Biquad.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vlp
{
namespace
{

using test::Signal;
// Default rate of the takes. A test that uses another rate has to hand it to the signal generator
// and to measure alike, or frequencies shift by the ratio of the two.
constexpr double kRate = 48000.0;

// Each pass adds a fresh second-order section worth 12 dB per octave, so 8 sections fall by 96 dB
// per octave. The losses add up at the cut-off as well: 3 dB per section makes 24 dB for 8.
Signal lowPassed (Signal s, double freq, int sections, double rate = kRate)
{
    for (int n = 0; n < sections; ++n)
    {
        Biquad b;
        b.setCoefficients (designBiquad (lowPass, rate, freq, 0.7071, 0.0));
        for (auto& x : s)
            x = b.process (x);
    }
    return s;
}

/** A 50 or 60 Hz hum with its second and third harmonic, each at the given RMS level. */
Signal humTone (double base, double rmsDb, double seconds)
{
    Signal s = test::silence (seconds, kRate);
    // A sine peaks at the square root of 2 times its RMS, so -20 dB gives 0.1 x 1.414 = 0.141.
    const double a = std::sqrt (2.0) * std::pow (10.0, rmsDb / 20.0);
    for (int h = 1; h <= 3; ++h)
        for (size_t i = 0; i < s.size(); ++i)
            s[i] += (float)(a * std::sin (2.0 * M_PI * base * h * (double)i / kRate + 0.3 * h));
    return s;
}

// The report is filled as far as the measurement got, so the tests of aborted runs read it even
// though complete is false.
struct Measured
{
    CalibrationReport report;
    CalibrationMeasurement measurement;
    bool complete = false;
};

Measured measure (const Signal& silence, const Signal& speech, const Signal& loud = {}, double rate = kRate)
{
    Measured m;
    m.complete = measureCalibration (m.report, silence, speech, loud, rate, m.measurement);
    return m;
}

// ---------------------------------------------------------------------------------------------

TEST (CalibrationMeasurementTest, WelchSpectrumFindsATone)
{
    constexpr int n = 4096;
    const double binHz = kRate / n;
    // The tone sits exactly on bin 100 (1171.875 Hz at 11.71875 Hz per bin), so its peak is read
    // there without loss from an off-centre tone. 0.5 x 4096 / 4 is 512, or about 54.2 dB.
    const auto tone = test::sine (100.0 * binHz, 0.5, 1.0);
    const auto spectrum = welchPowerSpectrumDb (tone, n);

    ASSERT_EQ (spectrum.size(), (size_t)n / 2 + 1);
    const auto peak = std::max_element (spectrum.begin(), spectrum.end()) - spectrum.begin();
    EXPECT_EQ (peak, 100);
    // Unnormalised: a Hann-windowed sine of amplitude A reads (A N / 4)^2 in its bin.
    EXPECT_NEAR (spectrum[100], 20.0 * std::log10 (0.5 * n / 4.0), 0.05);
    EXPECT_LT (spectrum[300], spectrum[100] - 100.0f);
}

TEST (CalibrationMeasurementTest, WelchSpectrumOfTooLittleMaterial)
{
    // One sample short of a frame already gives the floor, but the result keeps its n / 2 + 1
    // bins, 2049 for 4096, so callers can still index it. Sizes of zero and below yield an empty
    // vector instead.
    EXPECT_EQ (welchPowerSpectrumDb (Signal (4095, 0.5f), 4096), std::vector<float> (2049, -160.0f))
        << "no complete frame";
    EXPECT_EQ (welchPowerSpectrumDb (Signal (4096, 0.0f), 4096), std::vector<float> (2049, -160.0f))
        << "digital silence sits on the floor";
    EXPECT_EQ (welchPowerSpectrumDb (Signal (5000, 0.5f), 3000), std::vector<float> (1501, -160.0f))
        << "a size that is no power of two";
    EXPECT_TRUE (welchPowerSpectrumDb (Signal (100, 0.5f), 0).empty());
    EXPECT_TRUE (welchPowerSpectrumDb (Signal (100, 0.5f), -8).empty());
}

TEST (CalibrationMeasurementTest, BandFunctionsOnAKnownSpectrum)
{
    // Bin i reads i dB, bin width 10 Hz, 101 bins.
    std::vector<float> spectrum (101);
    for (size_t i = 0; i < spectrum.size(); ++i)
        spectrum[i] = (float)i;

    // A sum, not a mean: ten bins at 0 dB read 10 dB.
    const std::vector<float> flat (101, 0.0f);
    EXPECT_NEAR (bandEnergyDb (flat, 10.0, 100.0, 199.0), 10.0f, 1e-4f); // bins 10..19
    EXPECT_NEAR (bandEnergyDb (flat, 10.0, 0.0, 9.0), -160.0f, 1e-4f) << "bin 0 never counts";
    EXPECT_NEAR (bandEnergyDb (flat, 10.0, 950.0, 5000.0), 10.0f * std::log10 (6.0f), 1e-4f) << "stops at the end";
    EXPECT_EQ (bandEnergyDb (flat, 10.0, 2000.0, 3000.0), -160.0f) << "beyond the spectrum";

    // 241 Hz is 24.1 bins. The peak search rounds that up and includes bin 25, whereas
    // bandEnergyDb above rounds 199 Hz down to bin 19, so changing one edge rule to match the
    // other breaks these values.
    EXPECT_EQ (peakInBandDb (spectrum, 10.0, 200.0, 241.0), 25.0f) << "upper edge rounds up";
    EXPECT_EQ (peakInBandDb (spectrum, 10.0, 0.0, 0.0), -200.0f);
    EXPECT_EQ (peakInBandDb (spectrum, 10.0, 995.0, 2000.0), 100.0f);
    EXPECT_EQ (peakInBandDb (spectrum, 10.0, 1200.0, 2000.0), -200.0f);

    EXPECT_EQ (medianInBandDb (spectrum, 10.0, 200.0, 249.0), 22.0f) << "upper median of 20..24";
    // With an even count the upper of the two middle values, 21 and 22, is taken and not their
    // average.
    EXPECT_EQ (medianInBandDb (spectrum, 10.0, 200.0, 239.0), 22.0f) << "upper median of 20..23";
    EXPECT_EQ (medianInBandDb (spectrum, 10.0, 1200.0, 2000.0), -200.0f);

    // Bin widths that cannot give a bin never reach an integer conversion.
    for (const double badWidth : {0.0, -10.0, std::nan (""), HUGE_VAL})
    {
        // Without a usable width each function falls back to its own floor: -160 for the energy,
        // -200 for peak and median.
        EXPECT_EQ (bandEnergyDb (flat, badWidth, 100.0, 200.0), -160.0f);
        EXPECT_EQ (peakInBandDb (flat, badWidth, 100.0, 200.0), -200.0f);
        EXPECT_EQ (medianInBandDb (flat, badWidth, 100.0, 200.0), -200.0f);
    }
    // 100 / 1e-300 is finite but far beyond the range of an integer, and converting it would be
    // undefined, so the position has to be compared with the spectrum size first.
    EXPECT_EQ (bandEnergyDb (flat, 1.0e-300, 100.0, 200.0), -160.0f) << "a tiny width puts the band past the end";
    EXPECT_EQ (bandEnergyDb ({}, 10.0, 100.0, 200.0), -160.0f);
}

TEST (CalibrationMeasurementTest, SmoothingSpreadsNarrowPeaks)
{
    std::vector<float> spectrum (1025, -60.0f);
    // One bin stands 60 dB above the rest. The twelfth-octave window around bin 400 reaches about
    // 12 bins to each side, the octave window from about bin 283 to 566, so the peak is diluted
    // far more in the broad curve.
    spectrum[400] = 0.0f;

    const auto fine = smoothSpectrumDb (spectrum, 1.0 / 12.0);
    const auto broad = smoothSpectrumDb (spectrum, 1.0);
    ASSERT_EQ (fine.size(), spectrum.size());
    EXPECT_EQ (fine[0], -160.0f);
    EXPECT_NEAR (fine[100], -60.0f, 1e-3f) << "a flat region stays flat";
    EXPECT_GT (fine[400], broad[400] + 5.0f) << "the fine curve keeps the peak more";
    EXPECT_LT (fine[400], 0.0f);
    // An octave window centred on bin 330 ends near 330 x 1.414 = 467 and takes in the peak at
    // 400. Around bin 100 it ends near 141 and sees just the flat level.
    EXPECT_GT (broad[330], -60.0f) << "the octave curve spreads it wide";
    EXPECT_NEAR (broad[100], -60.0f, 1e-3f);

    EXPECT_TRUE (smoothSpectrumDb ({}, 1.0).empty());
    EXPECT_EQ (smoothSpectrumDb ({3.0f}, 1.0), std::vector<float>{-160.0f});
}

TEST (CalibrationMeasurementTest, ThirdOctaveLevelsOfWhiteNoiseRiseOneDbPerBand)
{
    const auto noise = test::whiteNoise (-30.0, 4.0, 3);
    const auto levels = thirdOctaveLevelsOfTake (noise, kRate);
    ASSERT_EQ (levels.size(), 22u);

    // Bands widen with frequency: a third octave up doubles the width every three bands.
    EXPECT_NEAR (levels[18] - levels[15], 3.0f, 0.8f);
    EXPECT_NEAR (levels[21] - levels[12], 9.0f, 0.8f);

    const auto curve = normaliseCurve (levels);
    // Bands 7 to 13, 500 Hz to 2 kHz, are the reference whose mean is moved to 0. The shift must
    // leave differences between bands alone, as bands 3 and 20 show.
    double mid = 0.0;
    for (size_t k = 7; k <= 13; ++k)
        mid += curve[k];
    EXPECT_NEAR (mid / 7.0, 0.0, 1e-4);
    EXPECT_FLOAT_EQ (curve[3] - curve[20], levels[3] - levels[20]);
}

TEST (CalibrationMeasurementTest, CurveDistanceCountsBandsFrom150HzToTheBandwidth)
{
    std::vector<float> a (22, 0.0f), b (22, 0.0f);
    b[0] = 50.0f;  // 100 Hz: below 150 Hz, never counted
    b[21] = 50.0f; // 12500 Hz: above 10 kHz, never counted
    EXPECT_EQ (curveDistanceDb (a, b, 20000.0f), 0.0f);

    // The result is the root of the mean squared difference: 3 squared over 19 bands gives about
    // 0.69 dB, over 9 bands 1 dB. A lower bandwidth thus gives the same error more weight. The
    // 1000 Hz band still counts when the bandwidth is exactly 1000 Hz.
    b[2] = 3.0f; // 160 Hz
    // Bands 2..20 are 19 bands; one of them differs by 3 dB.
    EXPECT_NEAR (curveDistanceDb (a, b, 20000.0f), std::sqrt (9.0f / 19.0f), 1e-5f);
    // Up to 1000 Hz: bands 2..10, nine bands.
    EXPECT_NEAR (curveDistanceDb (a, b, 1000.0f), std::sqrt (9.0f / 9.0f), 1e-5f);
    EXPECT_EQ (curveDistanceDb (a, b, 100.0f), 0.0f) << "no band qualifies";
    EXPECT_EQ (curveDistanceDb ({}, b, 20000.0f), 0.0f);
}

// ---------------------------------------------------------------------------------------------

TEST (CalibrationMeasurementTest, TooShortTakesMeasureNothing)
{
    struct Case
    {
        const char* shows;
        double silenceSeconds;
        double speechSeconds;
    };
    const Case cases[] = {
        {"speech take of 2.9 s", 5.0, 2.9},
        {"silence take of 0.9 s", 0.9, 18.0},
        {"both empty", 0.0, 0.0},
    };

    for (const auto& c : cases)
    {
        const auto m =
            measure (test::whiteNoise (-70.0, c.silenceSeconds, 1), test::whiteNoise (-30.0, c.speechSeconds, 2));
        EXPECT_FALSE (m.complete) << c.shows;
        ASSERT_EQ (m.report.notes.size(), 1u) << c.shows;
        EXPECT_EQ (m.report.notes[0], "Die Aufnahme war zu kurz. Bitte die Kalibrierung erneut starten.") << c.shows;
        // In the first two cases the room noise is at -70 dBFS, so a reading of -90 shows that the
        // run stopped before it measured the room, unlike the run without a voice below.
        EXPECT_EQ (m.report.noiseFloorDb, -90.0f) << c.shows;
        EXPECT_FALSE (m.report.valid);
    }
}

TEST (CalibrationMeasurementTest, SpeechThatNeverRisesAboveTheRoomIsNoVoice)
{
    const auto room = test::whiteNoise (-50.0, 3.0, 1);
    // 9 dB above the room: never the 10 dB a voiced frame needs.
    const auto m = measure (room, test::whiteNoise (-41.0, 5.0, 2));

    EXPECT_FALSE (m.complete);
    EXPECT_EQ (m.report.voicedFraction, 0.0f);
    EXPECT_NEAR (m.report.noiseFloorDb, -50.0f, 0.01f) << "the room is measured before stopping";
    ASSERT_EQ (m.report.notes.size(), 1u);
    EXPECT_TRUE (m.report.notes[0].startsWith ("Es wurde kaum Sprache erkannt."));
    EXPECT_TRUE (m.report.notes[0].contains (juce::String::fromUTF8 ("Prüfe, ob das richtige Mikrofon")));
}

TEST (CalibrationMeasurementTest, HumNeedsProminentHarmonicsInAnAudibleRoom)
{
    // Each harmonic about 15 dB above the noise in its 8192-point bin: a tone of RMS r stands
    // 10 log10(r^2 x 8192 / (3 sigma^2)) above white noise of RMS sigma.
    const double prominenceDb = 15.0;
    // 10 log10(8192 / 3) is about 34.4 dB, so each harmonic lies 15 - 34.4 = -19.4 dB relative to
    // the room, about -79.4 dBFS in a room at -60. The offset follows the room, so the quiet case
    // has the same prominence and is ignored for its room level alone.
    const auto humBelowNoiseDb = prominenceDb - 10.0 * std::log10 (8192.0 / 3.0);

    struct Case
    {
        const char* shows;
        double base;
        double roomDb;
        bool found;
    };
    const Case cases[] = {
        {"50 Hz hum in a room at -60 dBFS", 50.0, -60.0, true},
        {"60 Hz hum in a room at -60 dBFS", 60.0, -60.0, true},
        {"the same 50 Hz hum in a room at -86 dBFS is ignored", 50.0, -86.0, false},
    };

    const auto speech = test::whiteNoise (-25.0, 3.5, 9);
    for (const auto& c : cases)
    {
        const auto silence =
            test::mix (test::whiteNoise (c.roomDb, 5.0, 4), humTone (c.base, c.roomDb + humBelowNoiseDb, 5.0));
        const auto m = measure (silence, speech);
        ASSERT_TRUE (m.complete) << c.shows;
        EXPECT_EQ (m.report.humFound, c.found) << c.shows;
        EXPECT_EQ (m.report.humFreqHz, c.found ? (float)c.base : 0.0f) << c.shows;
        EXPECT_FALSE (m.report.rumble) << c.shows;
    }
}

TEST (CalibrationMeasurementTest, SteepCutOffAbove4kHzIsAHeadset)
{
    // Everything the microphone delivers passes a steep low-pass just above 4 kHz.
    const auto silence = lowPassed (test::whiteNoise (-80.0, 5.0, 1), 4300.0, 8);
    // Room and voice go through the same filter, so the voice stays about 55 dB above the room on
    // both sides of the edge. The measurement must therefore recognise the cut-off by the drop
    // between bands and not by the noise.
    const auto speech = lowPassed (test::whiteNoise (-25.0, 6.0, 2), 4300.0, 8);
    const auto m = measure (silence, speech);

    ASSERT_TRUE (m.complete);
    const auto& mic = m.report.micCurveDb;
    EXPECT_GE (mic[16] - mic[17], 7.0f);
    EXPECT_GE (mic[17] - mic[18], 7.0f);
    EXPECT_TRUE (m.report.bandLimited);
    EXPECT_FLOAT_EQ (m.report.bandwidthHz, 4480.0f);
    EXPECT_EQ (m.report.micDescription,
               juce::String::fromUTF8 ("Headset- oder Bluetooth-Mikrofon – überträgt die Stimme nur bis etwa 4,5 kHz"));
}

TEST (CalibrationMeasurementTest, BandwidthFollowsNoiseAndNyquist)
{
    struct Case
    {
        const char* shows;
        double rate;
        float expectedHz;
    };
    // 0.45 x 32000 = 14400 and 0.45 x 16000 = 7200. At 48 kHz the product would be 21600, so the
    // top of 20 kHz applies instead.
    const Case cases[] = {
        {"a full-band voice at 48 kHz reaches 20 kHz", 48000.0, 20000.0f},
        {"at 32 kHz the bandwidth stops at 0.45 x rate", 32000.0, 14400.0f},
        {"at 16 kHz likewise", 16000.0, 7200.0f},
    };

    for (const auto& c : cases)
    {
        const auto m =
            measure (test::whiteNoise (-75.0, 2.0, 1, c.rate), test::whiteNoise (-25.0, 4.0, 2, c.rate), {}, c.rate);
        ASSERT_TRUE (m.complete) << c.shows;
        EXPECT_FLOAT_EQ (m.report.bandwidthHz, c.expectedHz) << c.shows;
        EXPECT_FALSE (m.report.bandLimited) << c.shows;
    }

    // A voice that sinks into the room above 3 kHz: the noise-limited description.
    const auto room = test::whiteNoise (-45.0, 3.0, 3);
    // Three sections from 2 kHz take away about 36 dB per octave, so higher up the take holds
    // little but the added room noise. The bandwidth then ends for lack of signal over the room,
    // which must not be mistaken for a headset.
    const auto dull =
        test::mix (lowPassed (test::whiteNoise (-22.0, 5.0, 4), 2000.0, 3), test::whiteNoise (-45.0, 5.0, 5));
    const auto m = measure (room, dull);
    ASSERT_TRUE (m.complete);
    EXPECT_FALSE (m.report.bandLimited);
    EXPECT_LT (m.report.bandwidthHz, 7500.0f);
    EXPECT_TRUE (m.report.micDescription.startsWith ("Leises oder weit entferntes Mikrofon"));
}

TEST (CalibrationMeasurementTest, ResonancesHalfAnOctaveApart)
{
    // The 1/12-octave smoothing flattens a tone's top over +-1/24 octave (3 %).
    const auto room = test::whiteNoise (-75.0, 2.0, 1);
    auto voiceWith = [] (std::initializer_list<std::pair<double, double>> tones)
    {
        auto v = test::whiteNoise (-30.0, 4.0, 2);
        for (const auto& [freq, amplitude] : tones)
            v = test::mix (v, test::sine (freq, amplitude, 4.0));
        return v;
    };

    {
        // A third of an octave apart: only the stronger is kept.
        const auto m = measure (room, voiceWith ({{1000.0, 0.02}, {1260.0, 0.01}}));
        // 1260 / 1000 is 1.26, below the factor of about 1.41 that makes half an octave, so the
        // weaker tone is dropped.
        ASSERT_TRUE (m.complete);
        ASSERT_EQ (m.report.resonancesHz.size(), 1u);
        EXPECT_NEAR (m.report.resonancesHz[0], 1000.0f, 30.0f);
    }
    {
        // An octave apart: both, strongest first.
        const auto m = measure (room, voiceWith ({{600.0, 0.01}, {2400.0, 0.03}}));
        ASSERT_TRUE (m.complete);
        ASSERT_EQ (m.report.resonancesHz.size(), 2u);
        // The tolerances are 3 % of the frequency, the width of the flat top: 72 Hz at 2400 Hz and
        // 18 Hz at 600 Hz.
        EXPECT_NEAR (m.report.resonancesHz[0], 2400.0f, 72.0f);
        EXPECT_NEAR (m.report.resonancesHz[1], 600.0f, 18.0f);
    }
    {
        const auto m = measure (room, voiceWith ({}));
        ASSERT_TRUE (m.complete);
        EXPECT_TRUE (m.report.resonancesHz.empty()) << "white noise has no resonance";
    }
}

TEST (CalibrationMeasurementTest, LoudTakeAndClipping)
{
    const auto silence = test::whiteNoise (-70.0, 2.0, 1);
    const auto speech = test::whiteNoise (-30.0, 4.0, 2);

    {
        const auto m = measure (silence, speech, {});
        ASSERT_TRUE (m.complete);
        EXPECT_EQ (m.report.loudPeakDb, m.report.peakDb) << "an empty loud take uses the speech peak";
        EXPECT_FALSE (m.report.clipping);
        EXPECT_FALSE (m.report.overload);
    }

    struct Case
    {
        const char* shows;
        int fullScaleInLoud;
        int fullScaleInSpeech;
        bool clipping;
    };
    // Full-scale samples are added up over both takes, so 2 + 2 in the last case passes the limit
    // of 3 although neither take does so alone.
    const Case cases[] = {
        {"exactly 3 full-scale samples are no clipping", 3, 0, false},
        {"4 are", 4, 0, true},
        {"the speech take counts too", 2, 2, true},
    };
    for (const auto& c : cases)
    {
        auto loud = test::whiteNoise (-12.0, 2.0, 3);
        auto sp = speech;
        // Steps of 7 keep the samples apart, so clipping has to be found by their number and not
        // by runs of neighbours. Both signs count, and so do values just short of 1.0.
        for (int i = 0; i < c.fullScaleInLoud; ++i)
            loud[(size_t)(1000 + 7 * i)] = (i % 2 == 0) ? 1.0f : -0.9995f;
        for (int i = 0; i < c.fullScaleInSpeech; ++i)
            sp[(size_t)(5000 + 7 * i)] = 0.999f;

        const auto m = measure (silence, sp, loud);
        ASSERT_TRUE (m.complete) << c.shows;
        EXPECT_EQ (m.report.clipping, c.clipping) << c.shows;
        EXPECT_TRUE (m.report.overload) << c.shows << ": a peak above -1.5 dBFS is an overload";
    }

    // A loud take peaking at -3 dBFS without clipping is no overload.
    auto moderate = test::sine (200.0, std::pow (10.0, -3.0 / 20.0), 2.0);
    const auto m = measure (silence, speech, moderate);
    EXPECT_NEAR (m.report.loudPeakDb, -3.0f, 0.01f);
    EXPECT_FALSE (m.report.overload);
}

} // namespace
} // namespace vlp
