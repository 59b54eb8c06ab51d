/*
 * Feeds speech, tones and noise to VoiceDetector sample by sample and compares its flag with the
 * level condition, worked out again from the detector's own envelope and floor. runDetector
 * records both as parallel traces; checkFalls then measures how long the flag outlasts the last
 * loud sample, and fractionTrue how much of a stretch is flagged.
 */
#include "dsp/VoiceDetector.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vlp
{
namespace
{
using test::Signal;

constexpr double kRate = 48000.0;

/** Runs the detector and records its flag and whether the voice condition held on each sample. */
struct DetectorTrace
{
    std::vector<bool> voice;
    std::vector<bool> loud; // 30 ms power above 8 x floor and above -80 dBFS
};

DetectorTrace runDetector (VoiceDetector& d, const Signal& input)
{
    DetectorTrace t;
    for (float x : input)
    {
        // process has to come before the getters, so that both entries describe the state after
        // the same sample.
        t.voice.push_back (d.process (x));
        // The values are powers, so a factor of 8 is about 9 dB and 1e-8 is -80 dBFS.
        t.loud.push_back (d.getEnvelope() > 8.0f * d.getFloor() && d.getEnvelope() > 1.0e-8f);
    }
    return t;
}

Signal concat (std::initializer_list<Signal> parts)
{
    Signal s;
    for (const auto& p : parts)
        s.insert (s.end(), p.begin(), p.end());
    return s;
}

double fractionTrue (const std::vector<bool>& v, size_t from, size_t to)
{
    // The range excludes `to` and must not be empty, or the division becomes 0 / 0.
    size_t n = 0;
    for (size_t i = from; i < to; ++i)
        n += v[i] ? 1 : 0;
    return (double)n / (double)(to - from);
}

/** Checks that every fall of the flag comes exactly `hang` + 1 samples after the last loud sample. */
int checkFalls (const DetectorTrace& t, int hang)
{
    int falls = 0;
    long lastLoud = -1;
    for (size_t i = 0; i < t.voice.size(); ++i)
    {
        if (t.loud[i])
            lastLoud = (long)i;
        if (i > 0 && t.voice[i - 1] && ! t.voice[i])
        {
            ++falls;
            // With a hang of 14400 and the last loud sample at 1000, the flag is still up at 15400
            // and falls at 15401.
            EXPECT_EQ ((long)i - lastLoud, hang + 1) << "fell at sample " << i;
        }
        if (t.voice[i])
        {
            EXPECT_LE ((long)i - lastLoud, hang) << "held too long at sample " << i;
        }
    }
    // Callers check this count, because a trace without a fall would pass the loop untested.
    return falls;
}
} // namespace

TEST (VoiceDetectorTest, GermanSpeechRaisesTheFlagAndPausesDropIt)
{
    const Signal first = test::germanSpeech ("Guten Morgen.");
    const Signal second = test::germanSpeech ("Heute testen wir die Sprachverarbeitung.");
    ASSERT_FALSE (first.empty());
    const Signal speech = concat ({test::silence (0.5), first, test::silence (1.5), second, test::silence (1.0)});
    const Signal input = test::mix (speech, test::brownNoise (-70.0, (double)speech.size() / kRate, 3));

    VoiceDetector detector;
    detector.prepare (kRate);
    const DetectorTrace t = runDetector (detector, input);

    // Voice through most of the words, none in the middle of the pauses.
    const size_t firstStart = (size_t)(0.5 * kRate);
    EXPECT_GT (fractionTrue (t.voice, firstStart, firstStart + first.size()), 0.6);
    const size_t pause = firstStart + first.size();
    // The window opens 0.6 s into the pause, after the 0.3 s hang has run out, and closes 0.1 s
    // before the next words.
    EXPECT_EQ (fractionTrue (t.voice, pause + (size_t)(0.6 * kRate), pause + (size_t)(1.4 * kRate)), 0.0);
    const size_t secondStart = pause + (size_t)(1.5 * kRate);
    EXPECT_GT (fractionTrue (t.voice, secondStart, secondStart + second.size()), 0.6);
    EXPECT_FALSE (t.voice.back());

    // The flag holds for 0.3 s (14400 samples) after the last loud sample, then falls.
    EXPECT_GE (checkFalls (t, 14400), 2);
}

TEST (VoiceDetectorTest, SilenceAndQuietInputNeverRaiseTheFlag)
{
    struct Case
    {
        const char* what;
        Signal input;
    };
    // The noise has a power of about 3.2e-8, above the absolute limit, so the comparison with the
    // floor has to keep the flag down. The tone has 1e-4 squared / 2 = 5e-9 and fails the absolute
    // limit.
    const Case cases[] = {
        {"digital silence", test::silence (3.0)},
        {"steady noise at -75 dBFS", test::whiteNoise (-75.0, 3.0, 11)},
        {"a tone below -80 dBFS after silence", concat ({test::silence (2.0), test::sine (1000.0, 1.0e-4, 2.0)})},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VoiceDetector detector;
        detector.prepare (kRate);
        const DetectorTrace t = runDetector (detector, c.input);
        EXPECT_EQ (fractionTrue (t.voice, 0, t.voice.size()), 0.0);
    }
}

// Against a settled noise floor, a tone must stand more than 9 dB above it to count as voice.
TEST (VoiceDetectorTest, FlagNeedsNineDbAboveTheFloor)
{
    struct Case
    {
        const char* what;
        double toneAboveNoiseDb;
        bool expectVoice;
    };
    const Case cases[] = {
        {"3 dB above the noise", 3.0, false},
        {"6 dB above the noise", 6.0, false},
        {"14 dB above the noise", 14.0, true},
        {"30 dB above the noise", 30.0, true},
    };

    constexpr double noiseDb = -72.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const double toneRmsDb = noiseDb + c.toneAboveNoiseDb;
        // A sine's RMS is its amplitude divided by the square root of 2, so the factor turns the
        // wanted RMS into an amplitude.
        const Signal tone = test::sine (1000.0, std::sqrt (2.0) * std::pow (10.0, toneRmsDb / 20.0), 0.5);
        // The envelope sees tone and noise together: 6 dB gives about 1 + 4 = 5 times the noise
        // power, short of 8, and 14 dB gives about 26 times.
        const Signal input = test::mix (concat ({test::silence (3.0), tone}), test::whiteNoise (noiseDb, 3.5, 5));

        VoiceDetector detector;
        detector.prepare (kRate);
        const DetectorTrace t = runDetector (detector, input);
        const size_t toneStart = (size_t)(3.0 * kRate);
        EXPECT_EQ (fractionTrue (t.voice, toneStart - (size_t)kRate, toneStart), 0.0) << "noise alone";
        // Skips the first 0.1 s of the tone to let the envelope rise.
        EXPECT_EQ (fractionTrue (t.voice, toneStart + 4800, t.voice.size()) > 0.9, c.expectVoice);
    }
}

TEST (VoiceDetectorTest, HangFollowsTheSampleRate)
{
    struct Case
    {
        const char* what;
        double rate;
        bool prepared;
        int hang;
    };
    const Case cases[] = {
        {"48 kHz", 48000.0, true, 14400},
        {"44.1 kHz", 44100.0, true, 13230},
        {"16 kHz", 16000.0, true, 4800},
        {"unprepared runs at 48 kHz", 48000.0, false, 14400},
        {"an invalid rate falls back to 48 kHz", 0.0, true, 14400},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VoiceDetector detector;
        if (c.prepared)
            detector.prepare (c.rate);
        // The signal is generated at the rate the detector really uses, which for the invalid rate
        // is the fallback.
        const double rate = c.rate > 0.0 ? c.rate : 48000.0;
        // One tone followed by a silence longer than the hang, so exactly one fall is due.
        const Signal input =
            concat ({test::silence (0.2, rate), test::sine (700.0, 0.3, 0.3, rate), test::silence (1.0, rate)});
        const DetectorTrace t = runDetector (detector, input);
        EXPECT_EQ (checkFalls (t, c.hang), 1);
    }
}

TEST (VoiceDetectorTest, NonFiniteInputCountsAsSilence)
{
    Signal dirty = test::mix (test::sine (500.0, 0.2, 1.0), test::whiteNoise (-70.0, 1.0, 9));
    Signal zeroed = dirty;
    for (size_t i : {100u, 24000u, 24001u, 40000u})
    {
        // Odd positions get NaN and even ones infinity; 24000 and 24001 put the two side by side.
        dirty[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
        zeroed[i] = 0.0f;
    }

    VoiceDetector a, b;
    a.prepare (kRate);
    b.prepare (kRate);
    const DetectorTrace ta = runDetector (a, dirty);
    const DetectorTrace tb = runDetector (b, zeroed);
    // Exact equality is possible because both runs should compute with the same numbers. A single
    // non-finite value let into a running average would stay there and spoil what follows.
    EXPECT_EQ (ta.voice, tb.voice);
    EXPECT_EQ (a.getFloor(), b.getFloor());
    EXPECT_EQ (a.getEnvelope(), b.getEnvelope());
    EXPECT_TRUE (std::isfinite (a.getEnvelope()));
}

TEST (VoiceDetectorTest, PrepareAndResetRestartFromTheInitialFloor)
{
    VoiceDetector detector;
    detector.prepare (kRate);
    runDetector (detector, test::sine (500.0, 0.3, 1.0));
    ASSERT_TRUE (detector.isVoice());
    // Makes sure the floor has moved, otherwise the check after reset would prove nothing.
    ASSERT_NE (detector.getFloor(), 1.0e-7f);

    detector.reset();
    EXPECT_FALSE (detector.isVoice());
    EXPECT_EQ (detector.getFloor(), 1.0e-7f);
    EXPECT_EQ (detector.getEnvelope(), 0.0f);

    // Brings the detector out of its initial state again, so that prepare, here with another rate,
    // has something to clear.
    runDetector (detector, test::sine (500.0, 0.3, 0.2));
    detector.prepare (44100.0);
    EXPECT_FALSE (detector.isVoice());
    EXPECT_EQ (detector.getFloor(), 1.0e-7f);
}

} // namespace vlp
