/*
 * Checks a voice processing chain from outside: it builds a chain from a set of parameters, feeds
 * it synthetic tones, noise or speech, and compares samples, reported latency or meters with
 * values worked out by hand. Most tests start from a parameter helper, change a few fields, apply
 * them before prepare, and then send the signal through in place in blocks. The offline renderer
 * is held against the live chain, whose output lags by the reported latency and must be shifted
 * before comparing. Bitwise comparison is used where two routes must agree exactly, tolerances
 * where a level is measured. One test also counts heap allocations while parameters change.
 */
#include "dsp/DspChain.h"
#include "dsp/DspMath.h"
#include "dsp/NoiseSuppressor.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime calls these hooks on every malloc and free, C code included.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, std::size_t),
                                                          void (*freeHook) (const volatile void*));
// Defined only in address sanitizer builds. Elsewhere the name is undefined, which #if reads as 0,
// so the hook functions and the malloc checks drop out together.
#define VLP_COUNT_MALLOC 1
#endif

namespace vlp
{
namespace
{

using test::Signal;

/** Every stage off, noise off, unity gains, limiter off: the chain must pass samples untouched. */
ChainParams identityParams()
{
    // Noise suppression has no enabled flag here; level 0 is its off switch. The input and output
    // gains are not set, so the result is an identity only as long as their defaults are unity.
    ChainParams p;
    p.highPass.enabled = false;
    p.hum.enabled = false;
    p.noise.level = 0;
    p.gate.enabled = false;
    p.eq.enabled = false;
    p.deEsser.enabled = false;
    p.comp.enabled = false;
    p.enhancer.enabled = false;
    p.leveler.enabled = false;
    p.limiter.enabled = false;
    return p;
}

/** Every stage on and doing something audible. */
ChainParams everythingOnParams (int noiseEngine)
{
    // Starts from the default set, so a stage not named below is on only if the defaults switch it
    // on.
    ChainParams p = makeDefaultParams();
    p.hum.enabled = true;
    p.hum.harmonics = 6;
    p.noise.level = 2;
    p.noise.engine = noiseEngine;
    p.gate.thresholdDb = -60.0f;
    p.leveler.enabled = true;
    // Neighbouring bands pull in opposite directions, +2 dB and -1.5 dB, so each band filters
    // without the total level drifting far.
    for (int i = 0; i < EqSettings::numBands; ++i)
        p.eq.bands[(std::size_t)i].gainDb = (i % 2 == 0 ? 2.0f : -1.5f);
    p.deEsser.thresholdDb = -40.0f;
    p.enhancer.bassDb = 1.0f;
    p.enhancer.exciter = 0.4f;
    p.enhancer.saturation = 0.3f;
    return p;
}

/** A chain on the heap, parameters applied first and then prepared, as the engine does it. */
std::unique_ptr<DspChain> makeChain (const ChainParams& p, double sampleRate, int blockSize = 512)
{
    // The block size is what prepare is told, not a cap on later calls: the identity test sends
    // blocks of 4096 through a chain prepared for 512.
    auto chain = std::make_unique<DspChain>();
    chain->applyParams (p);
    chain->prepare (sampleRate, blockSize);
    return chain;
}

/** Processes s in place in blocks whose sizes cycle through `sizes`. */
void processInBlocks (DspChain& chain, Signal& s, const std::vector<int>& sizes)
{
    // k counts blocks and is never reset, so the pattern repeats for as long as samples remain.
    // The list must hold at least one positive size: an empty one divides by zero, and one of
    // zeros never ends.
    std::size_t pos = 0, k = 0;
    while (pos < s.size())
    {
        // The last block is cut to what is left. With sizes {1, 480, 17, 4096, 333} and 24000
        // samples, four full rounds take 19708, then 1, 480 and 17 go through, and the next 4096
        // shrinks to 3794.
        const auto n = std::min<std::size_t> ((std::size_t)sizes[k++ % sizes.size()], s.size() - pos);
        chain.process (s.data() + pos, (int)n);
        pos += n;
    }
}

/** Speech followed by silence, at the given RMS, for runs that need voice and pauses. */
Signal speech (double sampleRate, double rmsDbFs)
{
    // An empty signal is passed on without scaling, so callers assert that it is not empty before
    // they index into it.
    Signal s = test::germanSpeech (test::defaultSentence(), sampleRate);
    if (! s.empty())
        test::setRmsDb (s, rmsDbFs);
    return s;
}

/** The lag (0..maxLag) at which out best matches in, over a voiced excerpt, by normalised correlation. */
int measuredDelay (const Signal& in, const Signal& out, std::size_t from, std::size_t length, int maxLag)
{
    // The excerpt from..from + length must lie inside the input; this is not checked.
    const Signal ref (in.begin() + (std::ptrdiff_t)from, in.begin() + (std::ptrdiff_t) (from + length));
    // The output excerpt is longer by maxLag, so the reference still overlaps it fully at the
    // largest lag. It is cut at the end of the signal. Only lags of 0 and up are searched, so an
    // output that leads its input needs a second call with the two swapped.
    const auto end = std::min (out.size(), from + length + (std::size_t)maxLag);
    const Signal delayed (out.begin() + (std::ptrdiff_t)from, out.begin() + (std::ptrdiff_t)end);
    return test::bestLag (ref, delayed, maxLag);
}

// Stricter than comparing floats: 0.0 and -0.0 differ, while two NaNs with the same bits are
// equal. The sizes are compared first, and empty signals never reach memcmp, whose pointers must
// not be null.
bool sameBits (const Signal& a, const Signal& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0);
}

// ---------------------------------------------------------------------------------------------

TEST (DspChain, IdentityChainIsBitExactWithoutDelay)
{
    // Half a second at 48 kHz, 24000 samples; the ten special values go in from index 1000 to
    // 1333, well inside it.
    Signal in = test::mix (test::whiteNoise (-12.0, 0.5, 7), test::sine (440.0, 0.5, 0.5));
    // Values the chain must carry exactly, and the tiny ones it flushes to 0.
    const float specials[] = {1.0f, -1.0f, 1.5f, -0.999f, 1.0e-19f, 1.0e-21f, -3.0e-30f, 1.0e-40f, 0.0f, -0.0f};
    for (std::size_t i = 0; i < std::size (specials); ++i)
        in[1000 + i * 37] = specials[i];

    auto chain = makeChain (identityParams(), 48000.0);
    EXPECT_EQ (chain->getLatencySamples(), 0);

    Signal out = in;
    // The sizes run from a single sample to more than the prepared 512, so the result may not
    // depend on how the signal is cut.
    processInBlocks (*chain, out, {1, 480, 17, 4096, 333});

    ASSERT_EQ (out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        // The expected value goes through the same flush as the chain's input, and the bits are
        // compared so that the sign of a zero counts too.
        const float expected = flushSample (in[i]);
        ASSERT_EQ (std::memcmp (&out[i], &expected, sizeof (float)), 0) << "sample " << i << " in " << in[i];
    }
}

// The expected figures are sums over the stages that delay. Time-based parts scale with the rate:
// the gate's 10 ms is 480 samples at 48 kHz and 441 at 44.1 kHz, and the limiter's 1.5 ms is 72
// and 66, of which one less is counted. The spectral frame does not scale that way: 512 at both
// rates, 1024 at 96 kHz.
TEST (DspChain, LatencyFollowsTheSettings)
{
    struct Case
    {
        const char* what;
        double sampleRate;
        std::function<void (ChainParams&)> change;
        int expected;
    };
    const Case cases[] = {
        {"defaults at 48 kHz: RNNoise 960 + gate 480 + limiter 72 - 1", 48000.0, [] (ChainParams&) {}, 1511},
        {"defaults at 44.1 kHz: spectral 512 + gate 441 + limiter 66 - 1", 44100.0, [] (ChainParams&) {}, 1018},
        {"level 3 with RNNoise: 960 + 512 + 480 + 71", 48000.0, [] (ChainParams& p) { p.noise.level = 3; }, 2023},
        {"spectral engine: 512 + 480 + 71", 48000.0, [] (ChainParams& p) { p.noise.engine = 0; }, 1063},
        {"level 3 spectral: 512 + 480 + 71", 48000.0,
         [] (ChainParams& p) {
             // The braces set level, then engine. Level 3 adds a spectral pass behind RNNoise, but
             // with the spectral engine there is still only one frame of 512 to wait for.
             p.noise = {3, 0};
         },
         1063},
        {"light RNNoise: 960 + 480 + 71", 48000.0, [] (ChainParams& p) { p.noise.level = 1; }, 1511},
        {"noise off: 480 + 71", 48000.0, [] (ChainParams& p) { p.noise.level = 0; }, 551},
        {"gate as expander has no lookahead: 960 + 71", 48000.0, [] (ChainParams& p) { p.gate.mode = 0; }, 1031},
        {"gate off: 960 + 71", 48000.0, [] (ChainParams& p) { p.gate.enabled = false; }, 1031},
        {"limiter off: 960 + 480", 48000.0, [] (ChainParams& p) { p.limiter.enabled = false; }, 1440},
        {"limiter 5 ms: 960 + 480 + 239", 48000.0, [] (ChainParams& p) { p.limiter.lookaheadMs = 5.0f; }, 1679},
        {"gate 30 ms at 44.1 kHz: 512 + 1323 + 65", 44100.0, [] (ChainParams& p) { p.gate.lookaheadMs = 30.0f; }, 1900},
        {"96 kHz falls back to the spectral path: 1024 + 960 + 143", 96000.0, [] (ChainParams&) {}, 2127},
        {"everything off", 48000.0, [] (ChainParams& p) { p = identityParams(); }, 0},
    };

    for (const auto& c : cases)
    {
        // Each case changes a fresh default set and gets its own chain, so no case can lean on the
        // one before.
        ChainParams p;
        c.change (p);
        auto chain = makeChain (p, c.sampleRate);
        EXPECT_EQ (chain->getLatencySamples(), c.expected) << c.what;
    }
}

TEST (DspChain, LatencyChangesWithTheParametersAndTheRate)
{
    // One chain is kept throughout, so this covers the moves between settings rather than the
    // settings themselves.
    auto chain = makeChain (ChainParams(), 48000.0);
    EXPECT_EQ (chain->getLatencySamples(), 1511);

    ChainParams p;
    p.noise.engine = 0;
    // No block is processed between applying and reading: the reported latency must follow from
    // applyParams alone.
    chain->applyParams (p);
    EXPECT_EQ (chain->getLatencySamples(), 1063) << "RNNoise 960 becomes spectral 512 at once";

    p.noise = {3, 1};
    chain->applyParams (p);
    EXPECT_EQ (chain->getLatencySamples(), 2023);

    // Preparing again keeps the parameters applied last. Level 3 with RNNoise gives 512 + 441 + 65
    // = 1018 here and returns to 2023 at 48 kHz without being applied again.
    chain->prepare (44100.0, 256);
    EXPECT_EQ (chain->getLatencySamples(), 1018) << "no RNNoise away from 48 kHz";

    chain->prepare (48000.0, 256);
    EXPECT_EQ (chain->getLatencySamples(), 2023);
}

// The maximum is a bound for a rate, so a caller can size buffers from it once and change
// parameters later without outgrowing them.
TEST (DspChain, TheLargestLatencyHoldsEverySettingAtItsRate)
{
    // What the longest settings give, sanitized and not: the gate's and the limiter's lookaheads far beyond their
    // ranges are held by their prepared rings.
    const auto longest = [] (ChainParams& p)
    {
        // At 48 kHz these add up to 960 + 512 + 1440 + 239 = 3151, below the bound of 4113 checked
        // at the end.
        p.noise = {3, 1};
        p.gate.enabled = true;
        p.gate.mode = 1;
        p.gate.lookaheadMs = 30.0f;
        p.limiter.enabled = true;
        p.limiter.lookaheadMs = 5.0f;
    };
    struct Case
    {
        const char* what;
        std::function<void (ChainParams&)> change;
    };
    const Case cases[] = {
        {"defaults", [] (ChainParams&) {}},
        {"everything off", [] (ChainParams& p) { p = identityParams(); }},
        {"the longest settings", longest},
        {"lookaheads beyond their ranges", [&longest] (ChainParams& p)
         {
             // Starts from the longest valid settings so that the lookaheads are the only values
             // out of range. Unlimited, 1000 ms at 48 kHz would be 48000 samples for the gate
             // alone.
             longest (p);
             p.gate.lookaheadMs = 1000.0f;
             p.limiter.lookaheadMs = 1000.0f;
         }},
        {"the spectral engine at level 3", [] (ChainParams& p) { p.noise = {3, 0}; }},
    };

    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        // Taken from a default chain and then demanded of each parameter set at this rate, which
        // shows that the bound depends on the rate only.
        const int largest = makeChain (ChainParams(), rate)->getMaxLatencySamples();
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + " at " + std::to_string ((int)rate) + " Hz");
            ChainParams p;
            c.change (p);
            auto chain = makeChain (p, rate);
            EXPECT_EQ (chain->getMaxLatencySamples(), largest) << "the same whatever the parameters";
            EXPECT_LE (chain->getLatencySamples(), largest);

            // Changed after prepare, as the live chain's parameters are.
            auto changed = makeChain (ChainParams(), rate);
            changed->applyParams (p);
            EXPECT_LE (changed->getLatencySamples(), largest);
        }
    }
    // The sum is 4113. The 2401 is 50 ms at 48 kHz, 2400 samples, plus one.
    EXPECT_EQ (makeChain (ChainParams(), 48000.0)->getMaxLatencySamples(), 960 + 512 + 2401 + 240)
        << "RNNoise with a spectral frame, the gate's 50 ms ring, the limiter's 5 ms";
}

// The reader may see an old or a new latency but never a mixture of stages, such as RNNoise
// already removed and the spectral frame not yet added. The three accepted values are the full
// sums for the three parameter sets.
TEST (DspChain, LatencyCanBeReadFromAnotherThread)
{
    auto chain = makeChain (ChainParams(), 48000.0);
    ChainParams rnnoise, spectral, strong;
    spectral.noise.engine = 0;
    strong.noise.level = 3;

    std::atomic<bool> stop{false};
    // The reader only counts surprises; the expectation itself runs on the test's thread after the
    // join.
    std::atomic<int> unexpected{0};
    std::thread reader (
        [&]
        {
            while (! stop.load())
            {
                const int l = chain->getLatencySamples();
                if (l != 1511 && l != 1063 && l != 2023)
                    unexpected.fetch_add (1);
            }
        });

    Signal block (480, 0.0f);
    for (int i = 0; i < 300; ++i)
    {
        // Consecutive sets differ in latency, so each call moves the value: 1511, 1063, 2023 and
        // back to 1511.
        chain->applyParams (i % 3 == 0 ? rnnoise : (i % 3 == 1 ? spectral : strong));
        chain->process (block.data(), (int)block.size());
    }
    // The flag must be set before join, or the reader would loop forever. The join in turn must
    // come before the chain is destroyed, since the reader holds a reference to it.
    stop.store (true);
    reader.join();
    EXPECT_EQ (unexpected.load(), 0);
}

/** A chain that changes the voice little, so that its delay can be measured by correlation. */
ChainParams mildParams (int level, int engine)
{
    // The gate and the limiter stay on, because their lookahead is part of the delay to be
    // measured. The stages that would reshape the voice are switched off.
    ChainParams p;
    p.highPass.enabled = false; // keep the low end's phase out of the correlation
    p.noise.level = level;
    p.noise.engine = engine;
    // A threshold this low leaves speech at -24 dBFS mostly untouched, and the limited range keeps
    // quiet parts from vanishing altogether.
    p.gate.thresholdDb = -70.0f;
    p.gate.rangeDb = 20.0f;
    p.comp.enabled = false;
    p.enhancer.enabled = false;
    p.deEsser.enabled = false;
    return p;
}

// Compares the figure the chain reports with the delay found in its output, so an error in either
// one shows. For the cases below the reported values are 1511, 1018, 1018 and 551 samples.
TEST (DspChain, MeasuredDelayEqualsReportedLatency)
{
    struct Case
    {
        const char* what;
        double sampleRate;
        ChainParams params;
    };
    const Case cases[] = {
        {"light RNNoise, gate lookahead, limiter", 48000.0, mildParams (1, 1)},
        {"light spectral at 44.1 kHz", 44100.0, mildParams (1, 0)},
        {"RNNoise requested at 44.1 kHz runs spectral", 44100.0, mildParams (1, 1)},
        {"no suppression", 48000.0, mildParams (0, 1)},
    };

    for (const auto& c : cases)
    {
        const Signal in = speech (c.sampleRate, -24.0);
        ASSERT_FALSE (in.empty());
        auto chain = makeChain (c.params, c.sampleRate);
        // Read before processing, since the search range below is built from it.
        const int latency = chain->getLatencySamples();

        Signal out = in;
        processInBlocks (*chain, out, {480});

        // The excerpt runs from 1.0 s to 2.5 s, past the start where the stages settle. The search
        // goes 300 samples beyond the reported latency, so a delay that is too long is found as
        // well as one that is too short.
        const auto from = (std::size_t) (1.0 * c.sampleRate);
        EXPECT_EQ (measuredDelay (in, out, from, (std::size_t) (1.5 * c.sampleRate), latency + 300), latency) << c.what;
    }
}

// The renderer has to remove the chain's latency, here 1511 samples, and still return as many
// samples as it was given.
TEST (DspChain, RenderOfflineIsAlignedWithItsInput)
{
    const Signal in = speech (48000.0, -24.0);
    ASSERT_FALSE (in.empty());

    const Signal out = DspChain::renderOffline (mildParams (1, 1), in, 48000.0);
    ASSERT_EQ (out.size(), in.size());

    const std::size_t from = 48000, length = 72000;
    // The search covers lags of 0 and up only, so a late output is caught by the first call and an
    // early one by the second, with the arguments swapped.
    EXPECT_EQ (measuredDelay (in, out, from, length, 400), 0) << "output lags the input";
    EXPECT_EQ (measuredDelay (out, in, from, length, 400), 0) << "output leads the input";
    // A best lag of 0 says nothing about how good the match is, so the correlation at that lag is
    // checked as well.
    EXPECT_GT (test::correlationAt (Signal (in.begin() + from, in.begin() + from + length),
                                    Signal (out.begin() + from, out.begin() + from + length), 0),
               0.9);
}

TEST (DspChain, RenderOfflineMatchesTheLiveChainBlockByBlock)
{
    const Signal voice = speech (48000.0, -22.0);
    ASSERT_FALSE (voice.empty());
    // The noise fills the pauses, which gives the suppressor and the gate something to work on
    // between the words.
    const Signal in = test::mix (voice, test::brownNoise (-55.0, 3.0, 11));

    for (const int engine : {0, 1})
    {
        SCOPED_TRACE (engine == 0 ? "spectral" : "RNNoise");
        const ChainParams p = everythingOnParams (engine);
        const Signal rendered = DspChain::renderOffline (p, in, 48000.0);

        // Mixed block sizes, and one sample per block, which is the per-sample order by definition.
        const std::vector<int> patterns[] = {{1, 480, 7, 4096, 512, 1000, 2, 333}, {1}};
        for (const auto& sizes : patterns)
        {
            auto chain = makeChain (p, 48000.0, 4096);
            // The live chain gets latency extra zeros at the end, which push out the last samples
            // still inside it. Dropping as many from the front lines the rest up with the render:
            // with RNNoise, 1511 zeros are added and the first 1511 outputs dropped.
            const int latency = chain->getLatencySamples();
            Signal live = in;
            live.resize (in.size() + (std::size_t)latency, 0.0f);
            processInBlocks (*chain, live, sizes);

            const Signal aligned (live.begin() + latency, live.end());
            EXPECT_TRUE (sameBits (rendered, aligned)) << sizes.size() << " block sizes";
        }
    }
}

// Covers lengths that fit no frame: silence of 48123 samples, a take of 100 samples, far shorter
// than the chain's latency of 1511, and an empty one. The output length must equal the input
// length each time.
TEST (DspChain, RenderOfflineEdgeCases)
{
    const ChainParams p = makeDefaultParams();

    const Signal zeros (48000 + 123, 0.0f);
    const Signal renderedZeros = DspChain::renderOffline (p, zeros, 48000.0);
    ASSERT_EQ (renderedZeros.size(), zeros.size());
    EXPECT_EQ (test::peakOf (renderedZeros), 0.0f);

    const Signal shortTake = test::sine (300.0, 0.3, 100.0 / 48000.0);
    ASSERT_EQ (shortTake.size(), 100u);
    EXPECT_EQ (DspChain::renderOffline (p, shortTake, 48000.0).size(), 100u);

    EXPECT_TRUE (DspChain::renderOffline (p, {}, 48000.0).empty());
}

TEST (DspChain, RenderOfflineAppliesAFittingNoiseProfileOnly)
{
    // Spectral suppression from the first frame on: a learned profile makes it work at once.
    ChainParams p = identityParams();
    // With the other stages off, a difference between two renders can only come from the
    // suppressor.
    p.noise = {3, 0};

    const Signal noiseTake = test::whiteNoise (-40.0, 1.0, 3);
    NoiseSuppressor learner;
    // The profile is learned by a separate suppressor at the same rate as the render, because its
    // length has to fit the frame used there.
    learner.prepare (48000.0);
    learner.learnNoiseProfile (noiseTake.data(), (int)noiseTake.size());
    const std::vector<float> profile = learner.getNoiseProfile();
    // 257 is 512 / 2 + 1, the number of bins a real transform of 512 samples has.
    ASSERT_EQ (profile.size(), 257u);

    // The noise has the same level as the learned take but another seed, so the profile fits its
    // spectrum and not its samples.
    const Signal in = test::mix (test::whiteNoise (-40.0, 0.5, 4), test::sine (1000.0, 0.3, 0.5));
    const Signal without = DspChain::renderOffline (p, in, 48000.0);
    const Signal with = DspChain::renderOffline (p, in, 48000.0, profile);
    // One value short, 256 instead of 257. The render must then equal the one without a profile
    // bit for bit, so no part of it may be used.
    const std::vector<float> wrongLength (profile.begin(), profile.end() - 1);
    const Signal withWrong = DspChain::renderOffline (p, in, 48000.0, wrongLength);

    EXPECT_FALSE (sameBits (without, with)) << "a fitting profile changes the result";
    EXPECT_TRUE (sameBits (without, withWrong)) << "a profile of the wrong length is ignored";
}

// Values given to a chain that has no sample rate yet must be kept until prepare can turn them
// into samples.
TEST (DspChain, ParametersAppliedBeforePrepareTakeEffect)
{
    ChainParams p = identityParams();
    p.input.gainDb = 6.0f;
    p.noise = {3, 0};
    p.gate.lookaheadMs = 20.0f;
    p.limiter.enabled = true;
    p.limiter.lookaheadMs = 5.0f;
    p.limiter.ceilingDb = 0.0f;

    auto chain = std::make_unique<DspChain>();
    chain->applyParams (p);
    chain->applyParams (p); // a second set before prepare changes nothing either
    chain->prepare (44100.0, 512);

    // 5 ms at 44.1 kHz is 220.5 samples, rounded to 221, less one. The gate's 20 ms does not count
    // while the gate is off.
    EXPECT_EQ (chain->getLatencySamples(), 512 + 0 + 220) << "spectral 512, gate off, limiter 5 ms at 44.1 kHz";

    // The input gain holds at once (no ramp from unity): with suppression off the gain is +6 dB.
    ChainParams quiet = p;
    // Suppression would spread and alter a single impulse. Without it only the limiter delays the
    // signal, so the impulse has to come out at index latency.
    quiet.noise.level = 0;
    auto direct = std::make_unique<DspChain>();
    direct->applyParams (quiet);
    direct->prepare (44100.0, 512);
    const int latency = direct->getLatencySamples();
    Signal s (4096, 0.0f);
    // With +6 dB the impulse reaches about 0.499, under the ceiling of 0 dB, so the limiter leaves
    // it alone. A gain still ramping up from unity would miss this value, as the impulse is the
    // very first sample.
    s[0] = 0.25f;
    direct->process (s.data(), (int)s.size());
    EXPECT_NEAR (s[(std::size_t)latency], 0.25f * dbToGain (6.0f), 1.0e-6f);
}

// Zero, negative, NaN and infinite rates are replaced both in prepare and in the offline renderer.
// A latency of 1511 shows the 48 kHz path with RNNoise, and the render must match one at 48 kHz
// bit for bit.
TEST (DspChain, UnusableSampleRatesFallBackTo48k)
{
    const double rates[] = {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
    const Signal in = test::mix (test::sine (300.0, 0.3, 0.2), test::whiteNoise (-40.0, 0.2, 9));

    for (const double rate : rates)
    {
        auto chain = makeChain (everythingOnParams (1), rate);
        EXPECT_EQ (chain->getLatencySamples(), 1511) << "rate " << rate;

        const Signal out = DspChain::renderOffline (ChainParams(), in, rate);
        ASSERT_EQ (out.size(), in.size());
        EXPECT_TRUE (sameBits (out, DspChain::renderOffline (ChainParams(), in, 48000.0))) << "rate " << rate;
    }
}

// The two chains differ only in the order of the calls, and no block runs between prepare and
// applyParams in the second. A setting read only in prepare, or one that leaves old filter state
// behind, would make the outputs differ.
TEST (DspChain, ApplyingBeforeOrAfterPrepareGivesTheSameChain)
{
    // Differs from the defaults in every group that keeps state, but keeps gains and gate mode.
    ChainParams p = everythingOnParams (0);
    p.highPass.slope = 1;
    p.deEsser.freq = 5000.0f;
    p.limiter.lookaheadMs = 3.0f;
    p.gate.lookaheadMs = 5.0f;

    const Signal voice = speech (48000.0, -24.0);
    ASSERT_FALSE (voice.empty());

    auto before = makeChain (p, 48000.0);
    auto after = std::make_unique<DspChain>();
    after->prepare (48000.0, 512);
    after->applyParams (p);
    EXPECT_EQ (before->getLatencySamples(), after->getLatencySamples());

    Signal a = voice, b = voice;
    processInBlocks (*before, a, {480});
    processInBlocks (*after, b, {480});
    EXPECT_TRUE (sameBits (a, b));
}

TEST (DspChain, SpeechThroughTheDefaultChainMeetsTheLevelerTarget)
{
    ChainParams p = makeDefaultParams();
    p.leveler.enabled = true;
    // The expectations below use -20 as a literal, so a changed default stops the test here
    // instead of failing them for an unclear reason.
    ASSERT_EQ (p.leveler.targetDb, -20.0f);

    const Signal sentence = speech (48000.0, 0.0);
    ASSERT_FALSE (sentence.empty());

    // Voiced parts: 50 ms windows whose input is within 25 dB of the loudest window.
    auto voicedRmsDb = [] (const Signal& reference, const Signal& s, std::size_t from)
    {
        // 2400 samples are 50 ms at 48 kHz. A shorter remainder at the end is left out.
        const std::size_t w = 2400;
        double loudest = -120.0;
        for (std::size_t i = from; i + w <= reference.size(); i += w)
            loudest = std::max (loudest, test::rmsDb (reference, (std::int64_t)i, (std::int64_t) (i + w)));
        double sum = 0.0;
        std::size_t n = 0;
        for (std::size_t i = from; i + w <= reference.size(); i += w)
        {
            // Windows are chosen by the reference and measured in s, so input and output are
            // compared over the same stretches. If the loudest window is at -15 dB, those below
            // -40 dB are skipped as pauses. The loudest one always passes, so n is above 0 once a
            // full window fits.
            if (test::rmsDb (reference, (std::int64_t)i, (std::int64_t) (i + w)) < loudest - 25.0)
                continue;
            for (std::size_t k = i; k < i + w; ++k)
                sum += (double)s[k] * s[k];
            n += w;
        }
        // Squares are summed over the chosen samples before the logarithm, which gives a true RMS
        // and not an average of decibels. The tiny term keeps log10 finite for pure silence.
        return 10.0 * std::log10 (sum / (double)n + 1.0e-30);
    };

    struct Case
    {
        const char* what;
        double inputDb;
    };
    const Case cases[] = {{"quiet speaker", -28.0}, {"loud speaker", -13.0}};
    double levels[2] = {};

    for (std::size_t c = 0; c < std::size (cases); ++c)
    {
        // Three passes of the sentence, so the leveler has time to settle at 3 or 6 dB per second.
        Signal in;
        for (int pass = 0; pass < 3; ++pass)
            in.insert (in.end(), sentence.begin(), sentence.end());
        // Scaled over the whole signal, pauses included, so the voiced parts lie somewhat above
        // this figure; the failure message reports them separately.
        test::setRmsDb (in, cases[c].inputDb);

        const Signal out = DspChain::renderOffline (p, in, 48000.0);
        // Measuring starts with the third pass, after the leveler has had two to settle. The input
        // can serve as the reference for the output because the render is aligned with it.
        const double inputVoiced = voicedRmsDb (in, in, 2 * sentence.size());
        levels[c] = voicedRmsDb (in, out, 2 * sentence.size());
        EXPECT_NEAR (levels[c], -20.0, 2.0) << cases[c].what << ", voiced input at " << inputVoiced << " dBFS";
    }
    EXPECT_LT (std::fabs (levels[0] - levels[1]), 2.0) << "15 dB apart at the input";
}

#if VLP_COUNT_MALLOC
// Both are per thread, so only allocations made by the thread that set the flag are counted, and
// no lock or atomic is needed inside the hook.
thread_local bool countingMalloc = false;
thread_local std::size_t mallocCount = 0;

// Runs inside malloc, so it must not allocate or it would call itself; it only touches the two
// thread-local variables.
void countMalloc (const volatile void*, std::size_t)
{
    if (countingMalloc)
        ++mallocCount;
}

// The install function takes a pair of hooks, and frees are of no interest to the test.
void ignoreFree (const volatile void*)
{
}

/** Keeps the compiler from removing an allocation whose result is unused. */
void keepAlive (void* p)
{
    // The empty assembly takes the pointer as an input and claims to touch memory, so the compiler
    // has to assume that the allocation is used.
    asm volatile("" : : "g"(p) : "memory");
}
#endif

// Heap calls on an audio thread can block for an unknown time, so processing, applying parameters
// and reset must all do without them. The sets vary the things that could tempt a stage to resize
// something: engine, lookaheads, filter counts and modes.
TEST (DspChain, ProcessAllocatesNothingWhileParametersChange)
{
    const Signal voice = speech (48000.0, -24.0);
    ASSERT_FALSE (voice.empty());
    const Signal in = test::mix (voice, test::whiteNoise (-50.0, 2.0, 5));

    std::vector<ChainParams> sets;
    for (int i = 0; i < 16; ++i)
    {
        // The fields below repeat with different periods, so neighbouring sets change many
        // settings at once. The engine alternates while the level moves every second set: sets 0
        // and 1 use level 1 with each engine, 2 and 3 level 2, 4 and 5 level 3.
        ChainParams p = everythingOnParams (i % 2);
        p.noise.level = 1 + (i / 2) % 3;
        p.input.gainDb = (float)(i % 5) - 2.0f;
        p.input.mute = (i == 7);
        p.output.gainDb = -(float)(i % 3);
        p.highPass.freq = 60.0f + 10.0f * (float)i;
        p.highPass.slope = 1 + i % 2;
        p.hum.baseFreq = i % 4 < 2 ? 50.0f : 60.0f;
        p.hum.harmonics = 1 + i % 6;
        // Sets 4, 9 and 14 use the gate as an expander, which has no lookahead, so the total delay
        // also jumps while the chain runs.
        p.gate.mode = (i % 5 == 4) ? 0 : 1;
        // Lookaheads of 0, 7, 14 and 21 ms, including the case of none at all.
        p.gate.lookaheadMs = (float)(i % 4) * 7.0f;
        p.gate.thresholdDb = -60.0f + (float)i;
        p.eq.bands[(std::size_t) (i % 10)].type = i % 7;
        p.eq.bands[(std::size_t) ((i + 3) % 10)].enabled = (i % 3 != 0);
        p.deEsser.mode = i % 2;
        p.deEsser.freq = 4000.0f + 500.0f * (float)(i % 4);
        p.comp.style = i % 6;
        p.comp.autoMakeup = (i % 2 == 1);
        p.enhancer.satType = i % 2;
        p.enhancer.presenceDb = (float)(i % 4);
        p.leveler.targetDb = -24.0f + (float)(i % 3) * 3.0f;
        p.limiter.lookaheadMs = 0.5f + 0.75f * (float)(i % 5);
        p.limiter.releaseMs = 40.0f + (float)i;
        sets.push_back (p);
    }

    // The chain, the block and the sets are built before counting starts, since preparing is
    // allowed to allocate.
    auto chain = makeChain (sets[0], 48000.0);
    Signal block (1024);
    // None may exceed the 1024 samples of the block, which is allocated once and reused.
    const int sizes[] = {480, 256, 1, 1024, 97, 512};

#if VLP_COUNT_MALLOC
    // Also count malloc, so that allocations inside C code (the RNNoise runtime) are seen.
    static const int installed = __sanitizer_install_malloc_and_free_hooks (&countMalloc, &ignoreFree);
    ASSERT_NE (installed, 0);
    countingMalloc = true;
    {
        // A control: without it, a hook that never fires would look just like code that never
        // allocates. The count is cleared afterwards so that this allocation is not charged to the
        // chain.
        auto control = std::make_unique<float[]> (16);
        keepAlive (control.get());
    }
    ASSERT_GT (mallocCount, 0u) << "the hook must see a plain allocation";
    mallocCount = 0;
#endif

    std::size_t allocations = 0;
    {
        test::ScopedAllocationCounter counter;
        std::size_t pos = 0;
        for (int b = 0; b < 3000; ++b)
        {
            // A new set every 20 blocks makes 150 changes in 3000 blocks, nine full rounds of the
            // 16 sets and six more.
            if (b % 20 == 0)
                chain->applyParams (sets[(std::size_t) (b / 20) % sets.size()]);
            const int n = sizes[b % std::size (sizes)];
            for (int i = 0; i < n; ++i)
                block[(std::size_t)i] = in[(pos + (std::size_t)i) % in.size()];
            // The position only grows; the modulo at the read makes the input loop.
            pos += (std::size_t)n;
            chain->process (block.data(), n);
            // Reset is called between blocks as well, at times right after new parameters and a
            // single block, as at block 100.
            if (b % 50 == 0)
                chain->reset();
        }
        // Read while the counter is still in scope and before the expectations, whose own
        // allocations must not be included.
        allocations = counter.count();
    }
    EXPECT_EQ (allocations, 0u);

#if VLP_COUNT_MALLOC
    // Switched off before the check, because reporting a failure allocates too.
    countingMalloc = false;
    EXPECT_EQ (mallocCount, 0u) << "malloc calls";
#endif
}

// A reader may look at the meters before prepare or the first block, so they need sensible values
// from the start. The gate reads open here, although after prepare and some silence it reads
// closed.
TEST (DspChain, MetersAtConstruction)
{
    DspChain chain;
    const auto& m = chain.getMeters();
    EXPECT_EQ (m.inputPeak.load(), 0.0f);
    EXPECT_EQ (m.outputRms.load(), 0.0f);
    EXPECT_EQ (m.noiseFloorDb.load(), -90.0f);
    EXPECT_TRUE (m.gateOpen.load());
    EXPECT_EQ (m.gateLevelDb.load(), -120.0f);
    EXPECT_EQ (m.gateThresholdDb.load(), -45.0f);
    EXPECT_FALSE (m.voiceActive.load());
    EXPECT_EQ (m.clipCount.load(), 0);
}

// Peaks hold the largest value since someone last took them, so a slow display misses none; the
// reader's exchange hands over the value and clears it in one step. RMS is overwritten by each
// block that has samples.
TEST (DspChain, PeaksAreTakenByExchangeAndRmsFollowsTheBlock)
{
    ChainParams p = identityParams();
    p.output.gainDb = -6.0f;
    auto chain = makeChain (p, 48000.0);
    auto& m = chain->getMeters();

    // 480 samples hold ten whole periods of 1 kHz, so the RMS is the amplitude over the square
    // root of 2, for 0.2 about 0.141.
    Signal loud = test::sine (1000.0, 0.8, 0.01);
    Signal soft = test::sine (1000.0, 0.2, 0.01);

    chain->process (loud.data(), (int)loud.size());
    chain->process (soft.data(), (int)soft.size());
    EXPECT_NEAR (m.inputPeak.exchange (0.0f), 0.8f, 1.0e-3f) << "a later, softer block does not lower the peak";
    EXPECT_NEAR (m.outputPeak.exchange (0.0f), 0.8f * dbToGain (-6.0f), 1.0e-3f);
    EXPECT_NEAR (m.inputRms.load(), 0.2f / std::sqrt (2.0f), 1.0e-3f) << "RMS is the latest block's";
    EXPECT_NEAR (m.outputRms.load(), 0.2f / std::sqrt (2.0f) * dbToGain (-6.0f), 1.0e-3f);

    // Generated anew because processing works in place and has already lowered this signal by 6
    // dB.
    soft = test::sine (1000.0, 0.2, 0.01);
    chain->process (soft.data(), (int)soft.size());
    EXPECT_NEAR (m.inputPeak.exchange (0.0f), 0.2f, 1.0e-3f) << "after the exchange the peak starts afresh";

    // An empty block keeps the RMS meters but refreshes the others.
    p.gate.thresholdDb = -33.0f;
    chain->applyParams (p);
    // A null pointer is allowed with a length of 0. The gate is off in this set, yet its threshold
    // is still reported.
    chain->process (nullptr, 0);
    EXPECT_NEAR (m.inputRms.load(), 0.2f / std::sqrt (2.0f), 1.0e-3f);
    EXPECT_EQ (m.gateThresholdDb.load(), -33.0f);
    EXPECT_EQ (m.inputPeak.load(), 0.0f);
}

// At -24 dB even a full-scale sample drops to about 0.063, so counting after the gain would find
// nothing. The limit is 0.999 inclusive: 0.999 and -1.0 count, 0.9989 does not.
TEST (DspChain, ClipsAreCountedBeforeTheInputGain)
{
    ChainParams p = identityParams();
    p.input.gainDb = -24.0f;
    auto chain = makeChain (p, 48000.0);

    Signal s (1000, 0.5f);
    s[10] = 0.999f;
    s[20] = -1.0f;
    s[30] = 0.9989f;
    s[40] = std::numeric_limits<float>::infinity(); // silenced first, so not a clip
    chain->process (s.data(), (int)s.size());
    // 100 samples are loud but only 50 are passed in, so the total shows that the count follows
    // the given length and adds up across blocks.
    s.assign (100, 1.2f);
    chain->process (s.data(), 50);
    EXPECT_EQ (chain->getMeters().clipCount.load(), 2 + 50);
}

// The steps build on each other: one chain goes from silence to a tone to a disabled gate, and the
// noise floor expected after the tone starts from where the silence left it.
TEST (DspChain, StageMetersDescribeTheStages)
{
    // A closed voice-activation gate after prepare: silence keeps it shut.
    ChainParams p;
    p.noise.level = 0;
    auto chain = makeChain (p, 48000.0);
    Signal s (4800, 0.0f);
    chain->process (s.data(), (int)s.size());
    const auto& m = chain->getMeters();
    EXPECT_FALSE (m.gateOpen.load());
    EXPECT_EQ (m.gateGainDb.load(), -120.0f);
    EXPECT_EQ (m.gateLevelDb.load(), -120.0f);
    EXPECT_EQ (m.noiseReductionDb.load(), 0.0f) << "suppression off";
    EXPECT_EQ (m.limiterGainDb.load(), 0.0f);
    // The floor power starts at 1e-7 (-70 dB) and falls by 0.999 per silent sample.
    EXPECT_NEAR (m.noiseFloorDb.load(), -70.0 + 4800 * 10.0 * std::log10 (0.999), 0.05);

    // A loud tone opens the gate, drives the compressor and the limiter and raises the voice flag.
    p.output.gainDb = 12.0f;
    chain->applyParams (p);
    // Half a second at 0.5 dB per second gives the 0.25 dB added in the floor check below.
    Signal tone = test::sine (1000.0, 0.7, 0.5);
    processInBlocks (*chain, tone, {480});
    EXPECT_TRUE (m.gateOpen.load());
    EXPECT_NEAR (m.gateGainDb.load(), 0.0f, 0.01f);
    EXPECT_GT (m.gateLevelDb.load(), -10.0f);
    EXPECT_GT (m.compressorReductionDb.load(), 3.0f);
    EXPECT_LT (m.limiterGainDb.load(), -1.0f);
    EXPECT_TRUE (m.voiceActive.load());
    EXPECT_NEAR (m.noiseFloorDb.load(), -70.0 + 4800 * 10.0 * std::log10 (0.999) + 0.25, 0.05)
        << "under voice the floor rises by 0.5 dB per second";

    // With the gate off it reads open, whatever its state.
    p.gate.enabled = false;
    chain->applyParams (p);
    // The empty block is needed to refresh the meters; applying the parameters is not relied on
    // for that.
    chain->process (nullptr, 0);
    EXPECT_TRUE (m.gateOpen.load());
}

// Each case switches on one stage in an otherwise neutral chain and measures what it does to a
// single tone. The bounds are on both sides, so a stage that does nothing fails as surely as one
// that does too much.
TEST (DspChain, EachStageActsInsideTheChain)
{
    struct Case
    {
        const char* what;
        std::function<void (ChainParams&)> change;
        double freq, amplitude, seconds;
        // For the high-pass, 30 Hz lies 1.4 octaves below 80 Hz, which at 24 dB per octave is
        // about -34 dB and so within -60 to -25.
        double minGainDb, maxGainDb; // tone level change over the last half second
    };
    const Case cases[] = {
        {"high-pass 24 dB/octave at 80 Hz lowers 30 Hz", [] (ChainParams& p) { p.highPass.enabled = true; }, 30.0, 0.3,
         1.0, -60.0, -25.0},
        {"high-pass passes 1 kHz", [] (ChainParams& p) { p.highPass.enabled = true; }, 1000.0, 0.3, 1.0, -0.1, 0.1},
        {"hum notch removes 50 Hz", [] (ChainParams& p) { p.hum.enabled = true; }, 50.0, 0.3, 1.0, -200.0, -30.0},
        {"hum notch removes the third harmonic", [] (ChainParams& p) { p.hum.enabled = true; }, 150.0, 0.3, 1.0, -200.0,
         -30.0},
        {"hum notches keep 75 Hz", [] (ChainParams& p) { p.hum.enabled = true; }, 75.0, 0.3, 1.0, -1.0, 0.1},
        {"EQ bell +12 dB at 1 kHz",
         [] (ChainParams& p)
         {
             p.eq.enabled = true;
             // The tone is only 0.05 high, so 12 dB brings it to about 0.2, far from full scale.
             // The next case sets the same band with the stage off and expects no change.
             p.eq.bands[3] = {true, 0, 1000.0f, 12.0f, 1.0f};
         },
         1000.0, 0.05, 1.0, 11.8, 12.2},
        {"EQ switched off ignores its bands",
         [] (ChainParams& p)
         {
             p.eq.enabled = false;
             p.eq.bands[3] = {true, 0, 1000.0f, 12.0f, 1.0f};
         },
         1000.0, 0.05, 1.0, -0.01, 0.01},
        {"enhancer presence +12 dB at 4 kHz",
         [] (ChainParams& p)
         {
             // Puts the whole group back to its defaults, undoing the switch-off in the identity
             // set; warmth and air are then zeroed so that presence alone moves the tone.
             p.enhancer = {};
             p.enhancer.presenceDb = 12.0f;
             p.enhancer.warmthDb = p.enhancer.airDb = 0.0f;
         },
         4000.0, 0.05, 1.0, 11.5, 12.5},
        {"wideband de-esser lowers a loud 6.5 kHz tone by its maximum",
         [] (ChainParams& p)
         {
             p.deEsser.enabled = true;
             p.deEsser.mode = 1;
         },
         6500.0, 0.5, 1.0, -8.3, -7.7},
        {"compressor 3:1 above -22 dB",
         [] (ChainParams& p)
         {
             // A peak of 0.5 is -6 dB, 16 dB above the threshold of -22. At 3:1 a third of that
             // remains, so the level falls by about 10.7 dB. Knee and makeup are zeroed because
             // either would shift this figure.
             p.comp.enabled = true;
             p.comp.style = 0;
             p.comp.kneeDb = 0.0f;
             p.comp.makeupDb = 0.0f;
         },
         1000.0, 0.5, 1.0, -11.2, -10.2},
        {"leveler lifts a quiet voice by at most 9 dB", [] (ChainParams& p) { p.leveler.enabled = true; }, 1000.0,
         0.0316, 4.0, 8.5, 9.1},
    };

    for (const auto& c : cases)
    {
        ChainParams p = identityParams();
        c.change (p);
        auto chain = makeChain (p, 48000.0);
        // The stages tested here add no delay, which lets input and output be measured over the
        // same range of samples.
        ASSERT_EQ (chain->getLatencySamples(), 0) << c.what;

        const Signal in = test::sine (c.freq, c.amplitude, c.seconds);
        Signal out = in;
        processInBlocks (*chain, out, {480});

        // Only the last 24000 samples count, after filters and envelopes have settled. The leveler
        // case runs for 4 s because its gain climbs slowly to its limit.
        const auto from = (std::int64_t) (in.size() - 24000), to = (std::int64_t)in.size();
        // Measures the level at the tone's own frequency, so harmonics added by a stage do not
        // count as gain.
        const double gainDb = 20.0 * std::log10 (test::toneAmplitude (out, c.freq, 48000.0, from, to) /
                                                 test::toneAmplitude (in, c.freq, 48000.0, from, to));
        EXPECT_GE (gainDb, c.minGainDb) << c.what;
        EXPECT_LE (gainDb, c.maxGainDb) << c.what;
    }
}

// The tone is boosted from 0.5 to about 1.99. Were the gain applied after the limiter, the tone
// would stay under the ceiling there and leave the chain far above it.
TEST (DspChain, OutputGainComesBeforeTheLimiter)
{
    ChainParams p = identityParams();
    p.limiter.enabled = true;
    p.limiter.ceilingDb = -1.0f;
    p.output.gainDb = 12.0f;
    auto chain = makeChain (p, 48000.0);

    Signal tone = test::sine (500.0, 0.5, 0.5);
    processInBlocks (*chain, tone, {480});
    const float ceiling = dbToGain (-1.0f);
    EXPECT_LE (test::peakOf (tone), ceiling);
    EXPECT_GT (test::peakOf (tone), 0.95f * ceiling) << "the limiter holds the boosted tone at its ceiling";
    EXPECT_LT (chain->getMeters().limiterGainDb.load(), -6.5f) << "about 20 log10 (0.891 / 2) = -7 dB";
    EXPECT_EQ (chain->getMeters().limiterClipCount.load(), 0);
}

TEST (DspChain, SuppressionIsMeteredOnlyWhileOn)
{
    ChainParams p = identityParams();
    p.noise = {3, 0};
    auto chain = makeChain (p, 48000.0);

    // Steady noise: the estimate tracks it and the strong level removes a good part of it.
    Signal noise = test::whiteNoise (-40.0, 1.0, 21);
    processInBlocks (*chain, noise, {480});
    EXPECT_LT (chain->getMeters().noiseReductionDb.load(), -3.0f);

    p.noise.level = 0;
    chain->applyParams (p);
    // An empty block updates the meter without any new audio. It has to return to 0 and not keep
    // the last reduction.
    chain->process (nullptr, 0);
    EXPECT_EQ (chain->getMeters().noiseReductionDb.load(), 0.0f);
}

// A NaN that got into a filter or an envelope would stay there and spoil what follows. The clean
// copy has zeros at the same places, so equal renders mean that a bad sample acts exactly like a
// zero one.
TEST (DspChain, NonFiniteInputBecomesSilenceWithoutDisturbingTheRest)
{
    const Signal voice = speech (48000.0, -20.0);
    ASSERT_FALSE (voice.empty());
    Signal clean (voice.begin(), voice.begin() + 48000);
    Signal dirty = clean;
    // 5000 and 5001 are neighbours, so two bad samples in a row are covered as well.
    const std::size_t bad[] = {100, 5000, 5001, 20000, 33333};
    for (std::size_t k = 0; k < std::size (bad); ++k)
    {
        // The kinds take turns: NaN, infinity, minus infinity, then NaN and infinity again.
        dirty[bad[k]] = k % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                   : (k % 3 == 1 ? std::numeric_limits<float>::infinity()
                                                 : -std::numeric_limits<float>::infinity());
        clean[bad[k]] = 0.0f;
    }

    for (const int engine : {0, 1})
    {
        const ChainParams p = everythingOnParams (engine);
        EXPECT_TRUE (
            sameBits (DspChain::renderOffline (p, clean, 48000.0), DspChain::renderOffline (p, dirty, 48000.0)))
            << "engine " << engine;
    }
}

// The fade is linear over 1440 samples, 30 ms at 48 kHz, and the first sample already carries one
// step. Index 719 therefore has 720 steps behind it and reads 0.5, and index 1439 is the first at
// exactly 0.
TEST (DspChain, MuteFadesOutAndBackOver30Ms)
{
    ChainParams p = identityParams();
    auto chain = makeChain (p, 48000.0);

    Signal ones (3000, 1.0f);
    p.input.mute = true;
    chain->applyParams (p);
    chain->process (ones.data(), (int)ones.size());
    EXPECT_NEAR (ones[0], 1.0f - 1.0f / 1440.0f, 1.0e-6f);
    EXPECT_NEAR (ones[719], 0.5f, 1.0e-4f);
    EXPECT_GT (ones[1438], 0.0f);
    EXPECT_EQ (ones[1439], 0.0f) << "silent after 1440 samples";
    EXPECT_EQ (ones[2999], 0.0f);

    p.input.mute = false;
    chain->applyParams (p);
    ones.assign (3000, 1.0f);
    chain->process (ones.data(), (int)ones.size());
    EXPECT_NEAR (ones[719], 0.5f, 1.0e-4f);
    // The way back must end at exactly 1, not just near it, or an unmuted chain would no longer be
    // bit-exact.
    EXPECT_EQ (ones[1439], 1.0f);

    // The first application after prepare snaps: a muted chain is silent from the first sample.
    p.input.mute = true;
    auto muted = makeChain (p, 48000.0);
    ones.assign (100, 1.0f);
    muted->process (ones.data(), (int)ones.size());
    EXPECT_EQ (test::peakOf (ones), 0.0f);
}

TEST (DspChain, ResetRestartsTheStagesLikeAFreshChain)
{
    // Leveler off, so that the detector (which reset leaves alone) does not reach the output;
    // RNNoise only, since the spectral noise estimate survives a reset by design.
    ChainParams p = everythingOnParams (1);
    p.leveler.enabled = false;

    const Signal voice = speech (48000.0, -22.0);
    ASSERT_FALSE (voice.empty());
    // The voice has to be at least 96000 samples long, two seconds at 48 kHz; its length is not
    // checked beyond not being empty.
    const Signal first (voice.begin(), voice.begin() + 48000);
    const Signal second (voice.begin() + 48000, voice.begin() + 96000);

    auto used = makeChain (p, 48000.0);
    Signal scratch = first;
    processInBlocks (*used, scratch, {480});
    // Clears what the first second left in filters, envelopes and delay lines. The parameters
    // stay, so nothing is applied again before the second one.
    used->reset();
    Signal a = second;
    processInBlocks (*used, a, {480});

    // This chain never hears the first second, so equal bits mean that none of it lingers in the
    // used one.
    auto fresh = makeChain (p, 48000.0);
    Signal b = second;
    processInBlocks (*fresh, b, {480});

    EXPECT_TRUE (sameBits (a, b));
}

} // namespace
} // namespace vlp
