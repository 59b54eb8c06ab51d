#include "dsp/Leveler.h"
#include "dsp/VoiceDetector.h"

#include "support/AllocationCounter.h"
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

ChainParams::Leveler levelerParams (float targetDb = -20.0f, float maxGainDb = 9.0f, bool enabled = true)
{
    ChainParams::Leveler p;
    p.enabled = enabled;
    p.targetDb = targetDb;
    p.maxGainDb = maxGainDb;
    return p;
}

/** A 1 kHz sine with the given RMS level. */
Signal toneAtRmsDb (double db, double seconds, double rate = kRate)
{
    return test::sine (1000.0, std::sqrt (2.0) * std::pow (10.0, db / 20.0), seconds, rate);
}

/** Processes with a fixed voice flag; returns the output and the gain after every sample. */
Signal run (Leveler& leveler, const Signal& input, bool voice, std::vector<float>* gains = nullptr)
{
    Signal out;
    out.reserve (input.size());
    for (float x : input)
    {
        out.push_back (leveler.process (x, voice));
        if (gains != nullptr)
            gains->push_back (leveler.getGainDb());
    }
    return out;
}

/** First sample at which the gain has reached `db` (from below when rising, above when falling). */
long firstReaching (const std::vector<float>& gains, float db)
{
    for (size_t i = 0; i < gains.size(); ++i)
        if (db >= 0.0f ? gains[i] >= db : gains[i] <= db)
            return (long)i;
    return -1;
}
} // namespace

// Target -20 dB, maximum 9 dB: voiced input at -35 dBFS climbs at 3 dB/s to +9 dB in 3 s; at -10 dBFS
// it falls at 6 dB/s to -9 dB in 1.5 s. A second of pause first lets the 0.3 s power settle with the
// gain frozen at 0 dB.
TEST (LevelerTest, GainMovesAtItsRatesAndStopsAtTheMaximum)
{
    struct Case
    {
        const char* what;
        double inputDb;
        double rate;
        float endGainDb;
        double secondsToEnd;
        double dbAfterOneSecond;
    };
    const Case cases[] = {
        {"quiet voice at 48 kHz rises 3 dB/s to +9", -35.0, 48000.0, 9.0f, 3.0, 3.0},
        {"loud voice at 48 kHz falls 6 dB/s to -9", -10.0, 48000.0, -9.0f, 1.5, -6.0},
        {"quiet voice at 96 kHz rises 3 dB/s too", -35.0, 96000.0, 9.0f, 3.0, 3.0},
        {"near the target it stops at the target", -24.0, 48000.0, 4.0f, 4.0 / 3.0, 3.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Leveler leveler;
        leveler.prepare (c.rate);
        leveler.setParams (levelerParams());

        run (leveler, toneAtRmsDb (c.inputDb, 1.0, c.rate), false);
        EXPECT_EQ (leveler.getGainDb(), 0.0f) << "a pause never moves the gain";

        std::vector<float> gains;
        const Signal input = toneAtRmsDb (c.inputDb, 4.0, c.rate);
        const Signal out = run (leveler, input, true, &gains);

        EXPECT_NEAR (gains[(size_t)c.rate - 1], c.dbAfterOneSecond, 0.05);
        EXPECT_NEAR (firstReaching (gains, c.endGainDb * 0.9999f) / c.rate, c.secondsToEnd, 0.02);
        EXPECT_NEAR (gains.back(), c.endGainDb, 0.01);

        // Measured on the signal: the output stands endGainDb above the input.
        const long lastHalfSecond = (long)input.size() - (long)(c.rate / 2);
        EXPECT_NEAR (test::rmsDb (out, lastHalfSecond) - test::rmsDb (input, lastHalfSecond), c.endGainDb, 0.02);
    }
}

TEST (LevelerTest, PausesFreezeTheGainHoweverQuiet)
{
    Leveler leveler;
    leveler.prepare (kRate);
    leveler.setParams (levelerParams());
    run (leveler, toneAtRmsDb (-30.0, 1.5), true);
    const float reached = leveler.getGainDb();
    ASSERT_GT (reached, 3.0f);

    // Breath noise far below the target, and digital silence: the gain stays where speech left it.
    std::vector<float> gains;
    run (leveler, test::whiteNoise (-60.0, 2.0, 4), false, &gains);
    run (leveler, test::silence (3.0), false, &gains);
    for (float g : gains)
        ASSERT_EQ (g, reached);

    // Voice flagged on input at or below -90 dBFS does not move it either.
    run (leveler, test::silence (0.5), true, &gains);
    EXPECT_EQ (leveler.getGainDb(), reached);
}

TEST (LevelerTest, DisablingResetsTheGainAndReenablingStartsFromZero)
{
    Leveler leveler;
    leveler.prepare (kRate);
    leveler.setParams (levelerParams());
    run (leveler, toneAtRmsDb (-35.0, 1.0), true);
    ASSERT_GT (leveler.getGainDb(), 2.0f);

    leveler.setParams (levelerParams (-20.0f, 9.0f, false));
    const Signal input = toneAtRmsDb (-35.0, 0.1);
    const Signal out = run (leveler, input, true);
    EXPECT_EQ (leveler.getGainDb(), 0.0f);
    EXPECT_EQ (out, input);

    leveler.setParams (levelerParams());
    std::vector<float> gains;
    run (leveler, toneAtRmsDb (-35.0, 0.1), true, &gains);
    EXPECT_NEAR (gains.front(), 3.0f / 48000.0f, 1e-6f);

    leveler.reset();
    EXPECT_EQ (leveler.getGainDb(), 0.0f);
}

// German speech, quiet and loud, with the detector's voice flag: the levelled speech ends nearer the
// target than it started, and never beyond the maximum gain.
TEST (LevelerTest, BringsQuietAndLoudGermanSpeechTowardTheTarget)
{
    const Signal sentence = test::germanSpeech (test::defaultSentence());
    ASSERT_FALSE (sentence.empty());
    Signal speech;
    for (int i = 0; i < 4; ++i)
        speech.insert (speech.end(), sentence.begin(), sentence.end());

    struct Case
    {
        const char* what;
        double speechRmsDb;
        float maxGainDb;
    };
    const Case cases[] = {
        {"quiet speech, needs more than the maximum", -40.0, 9.0f},
        {"quiet speech, within reach", -27.0, 12.0f},
        {"loud speech", -9.0, 9.0f},
        {"loud speech, more than the maximum", -6.0, 6.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Signal input = speech;
        test::setRmsDb (input, c.speechRmsDb);

        VoiceDetector detector;
        detector.prepare (kRate);
        Leveler leveler;
        leveler.prepare (kRate);
        leveler.setParams (levelerParams (-20.0f, c.maxGainDb));

        Signal out (input.size());
        float largest = 0.0f;
        for (size_t i = 0; i < input.size(); ++i)
        {
            const bool voice = detector.process (input[i]);
            out[i] = leveler.process (input[i], voice);
            largest = std::max (largest, std::fabs (leveler.getGainDb()));
        }
        EXPECT_LE (largest, c.maxGainDb + 1e-4f);

        // The last repetition, compared with the same speech unprocessed.
        const long lastStart = (long)(input.size() - sentence.size());
        const double inDb = test::rmsDb (input, lastStart);
        const double outDb = test::rmsDb (out, lastStart);
        EXPECT_LT (std::fabs (outDb + 20.0), std::fabs (inDb + 20.0) - 2.0);
        EXPECT_LE (std::fabs (outDb - inDb), c.maxGainDb + 0.01);
        if (std::fabs (inDb + 20.0) > c.maxGainDb + 6.0)
        {
            EXPECT_NEAR (std::fabs (leveler.getGainDb()), c.maxGainDb, 0.01) << "held at the maximum";
        }
    }
}

TEST (LevelerTest, UnpreparedWithParametersRunsAt48kHz)
{
    Leveler leveler;
    leveler.setParams (levelerParams());
    std::vector<float> gains;
    run (leveler, toneAtRmsDb (-35.0, 1.0), true, &gains);
    EXPECT_NEAR (gains.back(), 3.0f, 0.05f);
}

TEST (LevelerTest, NonFiniteInputDoesNotPoisonThePower)
{
    const Signal clean = toneAtRmsDb (-30.0, 1.0);
    Signal dirty = clean, zeroed = clean;
    for (size_t i : {10u, 5000u, 5001u, 30000u})
    {
        dirty[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
        zeroed[i] = 0.0f;
    }

    Leveler a, b;
    a.prepare (kRate);
    b.prepare (kRate);
    a.setParams (levelerParams());
    b.setParams (levelerParams());
    EXPECT_EQ (run (a, dirty, true), run (b, zeroed, true));
    EXPECT_TRUE (std::isfinite (a.getGainDb()));
    EXPECT_GT (a.getGainDb(), 2.0f);
}

TEST (LevelerTest, ProcessingNeverAllocates)
{
    Leveler leveler;
    leveler.prepare (kRate);
    const Signal input = toneAtRmsDb (-30.0, 0.2);
    test::ScopedAllocationCounter allocations;
    leveler.setParams (levelerParams());
    float sum = 0.0f;
    for (float x : input)
        sum += leveler.process (x, true);
    EXPECT_EQ (allocations.count(), 0u);
    EXPECT_NE (sum, 0.0f);
}

} // namespace vlp
