// The fast paths of the voice chain against the plain per-sample code they replace: the wavefront
// cascade of sections, the equaliser's and the enhancer's block processing, the offline render
// without padded copies, and the flush-to-zero guard. Every comparison is bit for bit.

#include "dsp/BiquadCascade.h"
#include "dsp/DspChain.h"
#include "dsp/Enhancer.h"
#include "dsp/Equalizer.h"
#include "dsp/ScopedFlushDenormals.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace vlp
{
namespace
{

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0);
}

bool sameState (const Biquad& a, const Biquad& b)
{
    return std::memcmp (&a.z1, &b.z1, sizeof (double)) == 0 && std::memcmp (&a.z2, &b.z2, sizeof (double)) == 0;
}

/** Sections of every kind at random frequencies, Qs and gains, as the chain's stages design them. */
std::vector<Biquad> randomSections (int count, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> freq (20.0, 20000.0), q (0.3, 12.0), gain (-18.0, 18.0);
    std::vector<Biquad> sections ((std::size_t)count);
    for (int i = 0; i < count; ++i)
        sections[(std::size_t)i].setCoefficients (designBiquad (i % 7, 48000.0, freq (rng), q (rng), gain (rng)));
    return sections;
}

/** A signal with speech-like level changes, a silent stretch, values near full scale and a few odd samples. */
std::vector<float> awkwardSignal (int length, std::uint32_t seed)
{
    auto s = test::whiteNoise (-20.0, (double)length / 48000.0, seed);
    s.resize ((std::size_t)length);
    for (int i = 0; i < length; ++i)
    {
        if (i % 700 > 500)
            s[(std::size_t)i] = 0.0f; // silence: states run down towards the flush threshold
        if (i % 997 == 3)
            s[(std::size_t)i] = 0.99f;
    }
    return s;
}

TEST (BiquadCascadeTest, EveryCountOfSectionsAndSamplesMatchesTheSectionsOneByOne)
{
    const int sampleCounts[] = {1, 2, 3, 5, 11, 12, 13, 64, 256, 1000};
    for (int sectionCount = 1; sectionCount <= kMaxCascadeSections; ++sectionCount)
    {
        for (const int n : sampleCounts)
        {
            SCOPED_TRACE (testing::Message() << sectionCount << " sections, " << n << " samples");
            auto plain = randomSections (sectionCount, (std::uint32_t)(sectionCount * 31 + n));
            auto fast = plain;
            const auto input = awkwardSignal (3 * n, (std::uint32_t)n);

            std::vector<float> expected (input), actual (input);
            // Three calls in a row, so that states carried from one call to the next count too.
            for (int call = 0; call < 3; ++call)
            {
                for (int i = call * n; i < (call + 1) * n; ++i)
                    for (auto& s : plain)
                        expected[(std::size_t)i] = s.process (expected[(std::size_t)i]);

                std::vector<Biquad*> pointers;
                for (auto& s : fast)
                    pointers.push_back (&s);
                runBiquadCascade (pointers.data(), sectionCount, actual.data() + call * n, n);
            }

            EXPECT_TRUE (sameBits (expected, actual));
            for (int k = 0; k < sectionCount; ++k)
                EXPECT_TRUE (sameState (plain[(std::size_t)k], fast[(std::size_t)k])) << "section " << k;
        }
    }
}

TEST (BiquadCascadeTest, NonFiniteAndHugeInputsTravelAsInThePlainLoop)
{
    auto plain = randomSections (7, 5);
    auto fast = plain;
    std::vector<float> input (40, 0.25f);
    input[3] = std::numeric_limits<float>::infinity();
    input[9] = -std::numeric_limits<float>::quiet_NaN();
    input[20] = 3.0e38f;
    input[21] = -0.0f;

    std::vector<float> expected (input), actual (input);
    for (auto& x : expected)
        for (auto& s : plain)
            x = s.process (x);
    std::vector<Biquad*> pointers;
    for (auto& s : fast)
        pointers.push_back (&s);
    runBiquadCascade (pointers.data(), 7, actual.data(), (int)actual.size());

    EXPECT_TRUE (sameBits (expected, actual));
}

/** Two copies of a stage at 48 kHz with the same settings: one run sample by sample, one in blocks. */
template <typename Stage, typename Settings> void prepareBoth (Stage& plain, Stage& fast, const Settings& settings)
{
    for (Stage* stage : {&plain, &fast})
    {
        stage->prepare (48000.0);
        stage->design (settings, true);
    }
}

TEST (BiquadCascadeTest, EqualiserBlocksMatchSampleBySample)
{
    struct Case
    {
        const char* name;
        std::function<void (EqSettings&)> change; // applied between the two halves of the signal
    };
    const Case cases[] = {
        {"unchanged", [] (EqSettings&) {}},
        {"a band falls flat and settles", [] (EqSettings& eq) { eq.bands[2].gainDb = 0.0f; }},
        {"a band switched off", [] (EqSettings& eq) { eq.bands[5].enabled = false; }},
        {"equaliser off", [] (EqSettings& eq) { eq.enabled = false; }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EqSettings eq;
        eq.enabled = true;
        for (std::size_t i = 0; i < eq.bands.size(); ++i)
        {
            eq.bands[i].enabled = true;
            eq.bands[i].type = (int)(i % 3); // bells and shelves
            eq.bands[i].freq = 60.0f * (float)(i + 1) * (float)(i + 1);
            eq.bands[i].gainDb = (i % 2 == 0 ? 4.0f : -3.0f);
            eq.bands[i].q = 1.2f;
        }

        Equalizer plain, fast;
        prepareBoth (plain, fast, eq);

        auto input = awkwardSignal (4000, 9);
        input[1234] = std::numeric_limits<float>::quiet_NaN(); // becomes 0 on the way in
        input[3000] = 1.0e38f;                                 // drives the sections beyond float: a fresh start
        std::vector<float> expected (input), actual (input);

        for (int half = 0; half < 2; ++half)
        {
            if (half == 1)
            {
                c.change (eq);
                plain.design (eq, false);
                fast.design (eq, false);
            }
            for (int i = half * 2000; i < (half + 1) * 2000; ++i)
                expected[(std::size_t)i] = plain.process (expected[(std::size_t)i]);
            for (int start = half * 2000; start < (half + 1) * 2000; start += 300)
                fast.process (actual.data() + start, std::min (300, (half + 1) * 2000 - start));
        }

        EXPECT_TRUE (sameBits (expected, actual));
    }
}

TEST (BiquadCascadeTest, EnhancerBlocksMatchSampleBySample)
{
    ChainParams::Enhancer settings[4];
    settings[0].enabled = true; // tone filters only
    settings[0].bassDb = 3.0f;
    settings[0].presenceDb = -2.0f;
    settings[1] = settings[0]; // with exciter and tube saturation
    settings[1].exciter = 0.5f;
    settings[1].saturation = 0.4f;
    settings[1].satType = 0;
    settings[2] = settings[1]; // every filter and the other saturation
    settings[2].warmthDb = 1.5f;
    settings[2].airDb = 2.5f;
    settings[2].satType = 1;
    settings[3] = settings[2]; // off: the exciter's filter still runs
    settings[3].enabled = false;

    for (const auto& group : settings)
    {
        Enhancer plain, fast;
        prepareBoth (plain, fast, group);

        auto input = awkwardSignal (3000, 4);
        input[100] = std::numeric_limits<float>::infinity();
        input[200] = 5.0e9f; // held at the stage's input limit
        std::vector<float> expected (input), actual (input);
        for (auto& x : expected)
            x = plain.process (x);
        for (int start = 0; start < 3000; start += 700)
            fast.process (actual.data() + start, std::min (700, 3000 - start));

        EXPECT_TRUE (sameBits (expected, actual)) << "enabled " << group.enabled << ", exciter " << group.exciter;
    }
}

/** renderOffline as it was first built: the take plus latency zeros in one buffer, then the aligned copy. */
std::vector<float> paddedRender (const ChainParams& p, const std::vector<float>& input)
{
    auto chain = std::make_unique<DspChain>();
    chain->applyParams (p);
    chain->prepare (48000.0, 512);
    const auto latency = (std::size_t)chain->getLatencySamples();
    std::vector<float> work (input.size() + latency, 0.0f);
    std::copy (input.begin(), input.end(), work.begin());
    for (std::size_t start = 0; start < work.size(); start += 512)
        chain->process (work.data() + start, (int)std::min<std::size_t> (512, work.size() - start));
    return std::vector<float> (work.begin() + (std::ptrdiff_t)latency, work.end());
}

TEST (BiquadCascadeTest, OfflineRenderWithoutPaddedCopiesGivesTheSameTake)
{
    ChainParams defaults = makeDefaultParams(); // 1511 samples of latency
    ChainParams spectral = makeDefaultParams(); // 512 + 480: the latency crosses a block edge
    spectral.noise.engine = 0;
    ChainParams none = makeDefaultParams(); // no latency at all
    none.noise.level = 0;
    none.gate.enabled = false;
    none.limiter.enabled = false;

    const std::size_t lengths[] = {0, 1, 100, 511, 512, 513, 1511, 1512, 5000};
    for (const auto* p : {&defaults, &spectral, &none})
    {
        for (const auto length : lengths)
        {
            const auto input = awkwardSignal ((int)length, 3);
            EXPECT_TRUE (sameBits (paddedRender (*p, input), DspChain::renderOffline (*p, input, 48000.0)))
                << "length " << length << ", noise level " << p->noise.level << ", engine " << p->noise.engine;
        }
    }
}

#if defined(__x86_64__) || defined(__SSE__)
TEST (BiquadCascadeTest, FlushGuardFlushesDenormalsInsideAndRestoresTheModeAfter)
{
    const unsigned int before = _mm_getcsr();
    volatile float tiny = 1.0e-30f;
    volatile float scale = 1.0e-10f;
    {
        const ScopedFlushDenormals guard;
        EXPECT_EQ (_mm_getcsr() & 0x8040u, 0x8040u);
        EXPECT_EQ (tiny * scale, 0.0f); // 1e-40 would be a denormal
        volatile float denormal = std::numeric_limits<float>::denorm_min();
        EXPECT_EQ (denormal * 1.0f, 0.0f); // denormal inputs read as zero
    }
    EXPECT_EQ (_mm_getcsr(), before);
    EXPECT_GT (tiny * scale, 0.0f);

    // A caller that had flushing on keeps it.
    _mm_setcsr (before | 0x8040u);
    {
        const ScopedFlushDenormals guard;
    }
    EXPECT_EQ (_mm_getcsr(), before | 0x8040u);
    _mm_setcsr (before);
}
#endif

} // namespace
} // namespace vlp
