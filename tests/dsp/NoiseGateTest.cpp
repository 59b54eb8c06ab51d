#include "dsp/NoiseGate.h"

#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace vlp
{
namespace
{
using test::Signal;

constexpr double kRate = 48000.0;

/** What the gate did on every sample of a signal. */
struct GateTrace
{
    Signal output;
    std::vector<float> gain;
    std::vector<float> levelDb;
    std::vector<bool> open;
};

GateTrace runGate (NoiseGate& gate, const Signal& input)
{
    GateTrace t;
    t.output.reserve (input.size());
    for (float x : input)
    {
        t.output.push_back (gate.process (x));
        t.gain.push_back (gate.getGain());
        t.levelDb.push_back (gate.getLevelDb());
        t.open.push_back (gate.isOpen());
    }
    return t;
}

ChainParams::Gate voiceActivation()
{
    ChainParams::Gate g; // defaults: on, mode 1, min-open 10 ms, lookahead 10 ms, -45 dB, hyst 4, hold 250 ms
    return g;
}

ChainParams::Gate expander()
{
    ChainParams::Gate g;
    g.mode = 0;
    g.thresholdDb = -45.0f;
    g.hysteresisDb = 4.0f;
    g.ratio = 2.5f;
    g.rangeDb = 90.0f;
    return g;
}

/** A sine whose side-chain level (mean square + 3 dB) reads `db`. */
Signal toneAtDb (double db, double seconds, double freq = 1000.0)
{
    return test::sine (freq, std::pow (10.0, db / 20.0), seconds, kRate);
}

/** A square wave of constant magnitude: the expander's peak envelope settles exactly on it. */
Signal squareAtDb (double db, double seconds)
{
    const float a = (float)std::pow (10.0, db / 20.0);
    Signal s ((size_t)(seconds * kRate));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = ((i / 24) % 2 == 0) ? a : -a;
    return s;
}

Signal concat (std::initializer_list<Signal> parts)
{
    Signal s;
    for (const auto& p : parts)
        s.insert (s.end(), p.begin(), p.end());
    return s;
}

double gainDbAtEnd (const GateTrace& t)
{
    return 20.0 * std::log10 (std::max (t.gain.back(), 1.0e-12f));
}

/** First index >= from where pred holds, or -1. */
template <typename Pred> long firstWhere (size_t from, size_t size, Pred pred)
{
    for (size_t i = from; i < size; ++i)
        if (pred (i))
            return (long)i;
    return -1;
}
} // namespace

// German speech with pauses: every opening and closing happens exactly when the measured side-chain
// level allows it: after 480 samples (10 ms) above the threshold, and at the first sample after the
// 12000-sample (250 ms) hold on which the level is below threshold - hysteresis.
TEST (NoiseGateTest, SpeechOpensAfterMinOpenAndClosesAfterHold)
{
    const Signal speech =
        concat ({test::silence (0.3), test::germanSpeech ("Guten Morgen."), test::silence (1.2),
                 test::germanSpeech ("Heute testen wir die Sprachverarbeitung."), test::silence (2.0)});
    ASSERT_FALSE (speech.empty());
    Signal input = test::mix (speech, test::whiteNoise (-75.0, (double)speech.size() / kRate, 7));

    NoiseGate gate;
    gate.prepare (kRate);
    const auto params = voiceActivation();
    gate.setParams (params);
    const GateTrace t = runGate (gate, input);

    const float thr = params.thresholdDb;
    const float closeThr = params.thresholdDb - params.hysteresisDb;
    constexpr int kMinOpen = 480;
    constexpr int kHold = 12000;

    // The hold restarts on every sample that is above the threshold for long enough, and runs down
    // on every sample at or below it.
    int openings = 0, closings = 0;
    int runAbove = 0;
    int belowSinceRefresh = -1;
    for (size_t i = 0; i < t.open.size(); ++i)
    {
        const bool above = t.levelDb[i] > thr;
        runAbove = above ? runAbove + 1 : 0;
        if (above && runAbove >= kMinOpen)
            belowSinceRefresh = 0;
        else if (! above && belowSinceRefresh >= 0)
            ++belowSinceRefresh;

        const bool wasOpen = i > 0 && t.open[i - 1];
        if (t.open[i] && ! wasOpen)
        {
            ++openings;
            EXPECT_EQ (runAbove, kMinOpen) << "opened at sample " << i;
        }
        if (! t.open[i] && wasOpen)
        {
            ++closings;
            EXPECT_LT (t.levelDb[i], closeThr) << "closed at sample " << i;
            EXPECT_GE (belowSinceRefresh, kHold + 1) << "closed before the hold ran out at sample " << i;
        }
        if (t.open[i] && wasOpen && ! above && belowSinceRefresh > kHold)
        {
            EXPECT_GE (t.levelDb[i], closeThr) << "stayed open although it could close at sample " << i;
        }
    }

    EXPECT_GE (openings, 2);
    EXPECT_GE (closings, 2);

    // Closed in the middle of the long pause and at the end, open in the middle of the words.
    const size_t pauseMiddle = (size_t)((0.3 + 0.6) * kRate) + test::germanSpeech ("Guten Morgen.").size();
    EXPECT_FALSE (t.open[pauseMiddle]);
    EXPECT_FALSE (t.open.back());
    EXPECT_EQ (t.output.back(), 0.0f);

    // Everything that leaves the gate is the input delayed by the 480-sample lookahead, times the gain.
    for (size_t i = 480; i < input.size(); i += 97)
        ASSERT_EQ (t.output[i], t.gain[i] * input[i - 480]) << i;
}

// Tone bursts: the gain follows attackMs after opening and releaseMs after closing, and the gate
// shuts exactly holdMs after the level last stood above the threshold.
TEST (NoiseGateTest, AttackHoldAndReleaseTimesOfToneBurst)
{
    auto params = voiceActivation();
    params.minOpenMs = 0.0f;
    params.lookaheadMs = 0.0f;
    params.attackMs = 5.0f;    // 240 samples
    params.holdMs = 100.0f;    // 4800 samples
    params.releaseMs = 120.0f; // 5760 samples
    params.hysteresisDb = 0.0f;

    NoiseGate gate;
    gate.prepare (kRate);
    gate.setParams (params);
    const Signal input = concat ({test::silence (0.2), toneAtDb (-20.0, 0.5), test::silence (1.0)});
    const GateTrace t = runGate (gate, input);

    const long opened = firstWhere (0, t.open.size(), [&] (size_t i) { return (bool)t.open[i]; });
    ASSERT_GT (opened, 0);
    EXPECT_EQ (t.gain[(size_t)opened - 1], 0.0f);
    EXPECT_GT (t.levelDb[(size_t)opened], params.thresholdDb);

    // 1 - 1/e of the way up after one attack time constant.
    const long attackReached =
        firstWhere ((size_t)opened, t.gain.size(), [&] (size_t i) { return t.gain[i] >= 0.6321f; });
    EXPECT_NEAR (attackReached - opened, 240 - 1, 2);

    const long belowFrom = firstWhere ((size_t)opened + 4800, t.levelDb.size(),
                                       [&] (size_t i) { return t.levelDb[i] <= params.thresholdDb; });
    ASSERT_GT (belowFrom, 0);
    const long closed = firstWhere ((size_t)opened, t.open.size(), [&] (size_t i) { return ! t.open[i]; });
    EXPECT_EQ (closed - belowFrom, 4800);

    // 1/e of the way down after one release time constant.
    const long releaseReached =
        firstWhere ((size_t)closed, t.gain.size(), [&] (size_t i) { return t.gain[i] <= 0.3679f; });
    EXPECT_NEAR (releaseReached - closed, 5760 - 1, 2);
}

// The Part's click filter: 479 samples above the threshold do not open the gate, 480 do. Bursts of
// growing length are measured against the run of above-threshold levels they really produce.
TEST (NoiseGateTest, MinimumOpenTimeRejectsShortClicks)
{
    const auto params = voiceActivation();

    // A 12 ms burst just above the threshold: the longest run of levels above the threshold it
    // produces, and whether the gate opened.
    auto burstAt = [&] (double db)
    {
        NoiseGate gate;
        gate.prepare (kRate);
        gate.setParams (params);
        const GateTrace t = runGate (gate, concat ({test::silence (0.05), toneAtDb (db, 0.012), test::silence (0.05)}));

        int run = 0, longest = 0;
        bool opened = false;
        for (size_t i = 0; i < t.levelDb.size(); ++i)
        {
            run = t.levelDb[i] > params.thresholdDb ? run + 1 : 0;
            longest = std::max (longest, run);
            opened = opened || t.open[i];
        }
        EXPECT_EQ (opened, longest >= 480) << "burst at " << db << " dB, run " << longest;
        return longest;
    };

    // Coarse steps find where the run passes 480 samples, fine steps inside make it grow a sample at a time.
    double coarse = -44.0;
    while (coarse < -38.0 && burstAt (coarse) < 480)
        coarse += 0.01;
    ASSERT_LT (coarse, -38.0);

    bool saw479 = false, saw480 = false;
    for (double db = coarse - 0.01; db <= coarse; db += 0.0002)
    {
        const int longest = burstAt (db);
        saw479 = saw479 || longest == 479;
        saw480 = saw480 || longest == 480;
    }
    EXPECT_TRUE (saw479);
    EXPECT_TRUE (saw480);
}

TEST (NoiseGateTest, LookaheadDelaysOnlyVoiceActivation)
{
    const Signal speech = test::germanSpeech ("Guten Morgen.");
    ASSERT_FALSE (speech.empty());

    struct Case
    {
        const char* what;
        bool enabled;
        int mode;
        float lookaheadMs;
        int expectedDelay;
    };
    const Case cases[] = {
        {"voice activation, 10 ms", true, 1, 10.0f, 480},
        {"voice activation, 30 ms", true, 1, 30.0f, 1440},
        {"voice activation, no lookahead", true, 1, 0.0f, 0},
        {"soft expander ignores the lookahead", true, 0, 10.0f, 0},
        {"gate off ignores the lookahead", false, 1, 10.0f, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto params = voiceActivation();
        params.enabled = c.enabled;
        params.mode = c.mode;
        params.lookaheadMs = c.lookaheadMs;
        params.thresholdDb = -90.0f;
        params.minOpenMs = 0.0f;

        NoiseGate gate;
        gate.prepare (kRate);
        gate.setParams (params);
        EXPECT_EQ (gate.getLatencySamples(), c.expectedDelay);

        const GateTrace t = runGate (gate, speech);
        EXPECT_EQ (test::bestLag (speech, t.output, 2000), c.expectedDelay);
        EXPECT_GT (test::correlationAt (speech, t.output, c.expectedDelay), 0.99);
    }
}

TEST (NoiseGateTest, LookaheadBeyondTheRingIsCutTo50Ms)
{
    auto params = voiceActivation();
    params.lookaheadMs = 200.0f; // beyond the record's range; the ring holds 50 ms + 2 samples

    NoiseGate gate;
    gate.prepare (kRate);
    gate.setParams (params);
    EXPECT_EQ (gate.getLatencySamples(), 2401);

    params.thresholdDb = -90.0f;
    params.minOpenMs = 0.0f;
    gate.setParams (params);
    const Signal speech = test::germanSpeech ("Guten Morgen.");
    EXPECT_EQ (test::bestLag (speech, runGate (gate, speech).output, 3000), 2401);
}

// Closed-gate depth in voice activation: exact silence from 60 dB, otherwise the range.
TEST (NoiseGateTest, ClosedDepthFollowsRange)
{
    struct Case
    {
        const char* what;
        float rangeDb;
        float expectedGain;
    };
    const Case cases[] = {
        {"90 dB shuts to exact zeros", 90.0f, 0.0f}, {"60 dB shuts to exact zeros", 60.0f, 0.0f},
        {"59 dB keeps a trace", 59.0f, 0.001122f},   {"20 dB lowers to a tenth", 20.0f, 0.1f},
        {"0 dB does not gate at all", 0.0f, 1.0f},
    };

    const Signal hum = toneAtDb (-55.0, 3.0); // steady, 10 dB below the closing threshold

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto params = voiceActivation();
        params.rangeDb = c.rangeDb;
        NoiseGate gate;
        gate.prepare (kRate);
        gate.setParams (params);
        const Signal input = concat ({toneAtDb (-20.0, 0.5), hum});
        const GateTrace t = runGate (gate, input);

        EXPECT_FALSE (t.open.back());
        EXPECT_NEAR (t.gain.back(), c.expectedGain, c.expectedGain * 1e-3 + 1e-9);
        const size_t tail = input.size() - 4800;
        if (c.expectedGain == 0.0f)
        {
            for (size_t i = tail; i < input.size(); ++i)
                ASSERT_EQ (t.output[i], 0.0f);
        }
        else
        {
            EXPECT_NEAR (test::rmsDb (t.output, (long)tail),
                         test::rmsDb (input, (long)tail - 480, (long)input.size() - 480) +
                             20.0 * std::log10 (c.expectedGain),
                         0.05);
        }
    }
}

// Hysteresis: after its hold, an open gate stays open while the level sits between threshold - hysteresis
// and the threshold, and closes once it falls below.
TEST (NoiseGateTest, HysteresisKeepsAnOpenGateOpen)
{
    struct Case
    {
        const char* what;
        int mode;
        double tailDb;
        bool expectOpen;
    };
    const Case cases[] = {
        {"voice activation, 2 dB under the threshold stays open", 1, -47.0, true},
        {"voice activation, 7 dB under the threshold closes", 1, -52.0, false},
        {"expander, 2 dB under the threshold stays open", 0, -47.0, true},
        {"expander, 7 dB under the threshold closes", 0, -52.0, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto params = c.mode == 1 ? voiceActivation() : expander();
        NoiseGate gate;
        gate.prepare (kRate);
        gate.setParams (params);
        const Signal input = c.mode == 1 ? concat ({toneAtDb (-20.0, 0.5), toneAtDb (c.tailDb, 2.0)})
                                         : concat ({squareAtDb (-20.0, 0.5), squareAtDb (c.tailDb, 2.0)});
        const GateTrace t = runGate (gate, input);
        EXPECT_NEAR (t.levelDb.back(), c.tailDb, 0.2);
        EXPECT_EQ ((bool)t.open.back(), c.expectOpen);
    }

    // Without hysteresis, -47 dB is simply below the threshold.
    auto params = voiceActivation();
    params.hysteresisDb = 0.0f;
    NoiseGate gate;
    gate.prepare (kRate);
    gate.setParams (params);
    EXPECT_FALSE (runGate (gate, concat ({toneAtDb (-20.0, 0.5), toneAtDb (-47.0, 2.0)})).open.back());
}

// The soft expander's example: threshold -45, hysteresis 4, ratio 2.5, range 90.
TEST (NoiseGateTest, SoftExpanderLowersPausesByRatioWithinRange)
{
    struct Case
    {
        const char* what;
        double levelDb;
        float ratio;
        float rangeDb;
        double expectedGainDb;
    };
    const Case cases[] = {
        {"-59 dB: (2.5 - 1) x (-59 + 49) = -15 dB", -59.0, 2.5f, 90.0f, -15.0},
        {"-47 dB inside the hysteresis band: 0 dB", -47.0, 2.5f, 90.0f, 0.0},
        {"-49 dB at the closing threshold: 0 dB", -49.0, 2.5f, 90.0f, 0.0},
        {"-100 dB: -76.5 dB, inside the range", -100.0, 2.5f, 90.0f, -76.5},
        {"-100 dB with range 20: cut at -20 dB", -100.0, 2.5f, 20.0f, -20.0},
        {"ratio 20 at -60 dB: cut at the 90 dB range", -60.0, 20.0f, 90.0f, -90.0},
        {"ratio 1 never expands", -80.0, 1.0f, 90.0f, 0.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto params = expander();
        params.ratio = c.ratio;
        params.rangeDb = c.rangeDb;
        NoiseGate gate;
        gate.prepare (kRate);
        gate.setParams (params);
        // Loud first so that the gate is open, then the steady level well past hold and release.
        const Signal input = concat ({squareAtDb (-20.0, 0.3), squareAtDb (c.levelDb, 3.0)});
        const GateTrace t = runGate (gate, input);

        EXPECT_NEAR (gainDbAtEnd (t), c.expectedGainDb, 0.05);
        if (c.expectedGainDb < -50.0)
            continue;
        // The output is the input times that gain, without delay.
        const double outDb = test::rmsDb (t.output, (long)input.size() - 4800);
        EXPECT_NEAR (outDb - test::rmsDb (input, (long)input.size() - 4800), c.expectedGainDb, 0.05);
    }
}

TEST (NoiseGateTest, ResetMutesVoiceActivationAndOpensExpander)
{
    NoiseGate gate;
    gate.prepare (kRate);
    gate.setParams (voiceActivation());
    runGate (gate, toneAtDb (-20.0, 0.3));
    ASSERT_TRUE (gate.isOpen());
    ASSERT_GT (gate.getGain(), 0.99f);

    // After a reset the microphone stays muted until the level has been above the threshold for 10 ms.
    gate.reset();
    EXPECT_FALSE (gate.isOpen());
    EXPECT_EQ (gate.getGain(), 0.0f);
    const GateTrace t = runGate (gate, toneAtDb (-20.0, 0.2));
    const long opened = firstWhere (0, t.open.size(), [&] (size_t i) { return (bool)t.open[i]; });
    ASSERT_GT (opened, 0);
    for (long i = 0; i < opened; ++i)
        ASSERT_EQ (t.output[(size_t)i], 0.0f);
    int runAbove = 0;
    for (long i = 0; i <= opened; ++i)
        runAbove = t.levelDb[(size_t)i] > -45.0f ? runAbove + 1 : 0;
    EXPECT_EQ (runAbove, 480);

    gate.setParams (expander());
    gate.reset();
    EXPECT_TRUE (gate.isOpen());
    EXPECT_EQ (gate.getGain(), 1.0f);

    // A mode change alone touches neither gain nor open state.
    gate.setParams (voiceActivation());
    EXPECT_TRUE (gate.isOpen());
    EXPECT_EQ (gate.getGain(), 1.0f);
}

TEST (NoiseGateTest, GateOffPassesInputAndReportsPeakLevel)
{
    auto params = voiceActivation();
    params.enabled = false;
    NoiseGate gate;
    gate.prepare (kRate);
    gate.setParams (params);

    const Signal input = squareAtDb (-30.0, 0.2);
    const GateTrace t = runGate (gate, input);
    EXPECT_EQ (t.output, input);
    EXPECT_EQ (t.gain.back(), 1.0f);
    EXPECT_NEAR (t.levelDb.back(), -30.0, 0.01);
    EXPECT_EQ (gate.getLatencySamples(), 0);
}

TEST (NoiseGateTest, ParametersBeforePrepareRunWithoutLookahead)
{
    NoiseGate gate; // never prepared: 48000 Hz, no ring
    EXPECT_EQ (gate.getLatencySamples(), 0);
    gate.setParams (voiceActivation());
    EXPECT_EQ (gate.getLatencySamples(), 0);
    gate.reset();

    const Signal input = toneAtDb (-20.0, 0.3);
    const GateTrace t = runGate (gate, input);
    EXPECT_TRUE (t.open.back());
    EXPECT_NEAR (t.output.back(), input.back(), 1e-4f); // opened, undelayed

    gate.prepare (kRate);
    EXPECT_EQ (gate.getLatencySamples(), 480);
}

TEST (NoiseGateTest, NonFiniteInputDoesNotPoisonTheState)
{
    const Signal clean = concat ({toneAtDb (-20.0, 0.3), test::silence (0.5), toneAtDb (-20.0, 0.3)});
    for (int mode : {0, 1})
    {
        SCOPED_TRACE (mode);
        auto params = mode == 1 ? voiceActivation() : expander();
        Signal dirty = clean;
        Signal zeroed = clean;
        for (size_t i : {1000u, 1001u, 20000u, 30000u})
        {
            dirty[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
            zeroed[i] = 0.0f;
        }
        dirty[20001] = -std::numeric_limits<float>::infinity();
        zeroed[20001] = 0.0f;

        NoiseGate a, b;
        a.prepare (kRate);
        b.prepare (kRate);
        a.setParams (params);
        b.setParams (params);
        const GateTrace ta = runGate (a, dirty);
        const GateTrace tb = runGate (b, zeroed);
        EXPECT_EQ (ta.output, tb.output);
        EXPECT_TRUE (std::isfinite (a.getLevelDb()));
    }
}

TEST (NoiseGateTest, RateChangesResizeTheRingAndInvalidRatesFallBack)
{
    struct Case
    {
        const char* what;
        double rate;
        int expectedLookahead; // 10 ms
    };
    const Case cases[] = {
        {"44.1 kHz", 44100.0, 441},
        {"96 kHz", 96000.0, 960},
        {"8 kHz", 8000.0, 80},
        {"zero falls back to 48 kHz", 0.0, 480},
        {"negative falls back to 48 kHz", -44100.0, 480},
        {"NaN falls back to 48 kHz", std::numeric_limits<double>::quiet_NaN(), 480},
    };

    NoiseGate gate;
    gate.setParams (voiceActivation());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        gate.prepare (c.rate);
        EXPECT_EQ (gate.getLatencySamples(), c.expectedLookahead);
        EXPECT_FALSE (gate.isOpen());

        // The ring is sized for the longest lookahead: changing it and processing never allocate.
        auto params = voiceActivation();
        test::ScopedAllocationCounter allocations;
        for (float ms : {0.0f, 30.0f, 5.0f, 10.0f})
        {
            params.lookaheadMs = ms;
            gate.setParams (params);
            for (int i = 0; i < 2000; ++i)
                gate.process (0.1f * (float)std::sin (i * 0.1));
        }
        EXPECT_EQ (allocations.count(), 0u);
        EXPECT_EQ (gate.getLatencySamples(), c.expectedLookahead);
    }
}

// The chain's latency is read on the message thread while the audio thread applies parameters and
// prepares: every value seen is one the gate really had, never the internal "unset" mark.
TEST (NoiseGateTest, LatencyReadsFromAnotherThreadSeeOnlyRealValues)
{
    NoiseGate gate;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader (
        [&]
        {
            while (! done.load())
            {
                const int latency = gate.getLatencySamples();
                if (latency != 0 && latency != 480 && latency != 1440)
                    bad.fetch_add (1);
            }
        });

    auto params = voiceActivation();
    for (int i = 0; i < 2000; ++i)
    {
        if (i % 100 == 0)
            gate.prepare (kRate);
        params.lookaheadMs = (i % 3 == 0) ? 30.0f : 10.0f;
        params.enabled = i % 7 != 0;
        gate.setParams (params);
    }
    done.store (true);
    reader.join();
    EXPECT_EQ (bad.load(), 0);
}

} // namespace vlp
