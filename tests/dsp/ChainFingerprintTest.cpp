// Fingerprints of the voice chain's output: every sample of a fixed take, rendered offline and run
// through a live chain block by block, hashed bit for bit. Work on the chain's speed (denormal
// handling, buffers, vector paths) must leave these hashes as they are; a hash that moves means an
// output changed and has to be looked at, not re-recorded.

#include "dsp/CalibrationAnalysis.h"
#include "dsp/ChainParams.h"
#include "dsp/DspChain.h"
#include "dsp/ParamFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vlp
{
namespace
{

constexpr double kRate = 48000.0;

/** FNV-1a over the bit patterns of the samples. */
std::uint64_t fingerprint (const std::vector<float>& samples)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (float x : samples)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        for (int byte = 0; byte < 4; ++byte)
        {
            hash ^= (bits >> (8 * byte)) & 0xffu;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

std::string hex (std::uint64_t value)
{
    char text[24];
    std::snprintf (text, sizeof (text), "0x%016llx", (unsigned long long)value);
    return text;
}

/**
    A take that reaches every path of the chain, made without libraries whose numbers could change:
    voice-like harmonic syllables with hiss bursts over brown noise at about -40 dBFS, then digital
    silence (where filter and envelope states decay towards the denormal range), a sine fading from
    -20 dBFS to far below 1e-30, a few non-finite and clipped samples, and a last burst of voice.
*/
std::vector<float> fingerprintTake()
{
    constexpr double kTwoPi = 6.283185307179586;
    std::vector<float> take;
    std::uint32_t state = 20240613u;
    double brown = 0.0, phase = 0.0;

    auto white = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return (double)(state >> 8) / 16777216.0 - 0.5;
    };
    auto speech = [&] (double seconds)
    {
        const auto n = (std::size_t)(seconds * kRate);
        for (std::size_t i = 0; i < n; ++i)
        {
            const double t = (double)i / kRate;
            phase += kTwoPi * (130.0 + 20.0 * std::sin (kTwoPi * 0.7 * t)) / kRate;
            double voice = 0.0;
            for (int k = 1; k <= 10; ++k)
                voice += std::sin ((double)k * phase) / (double)k;
            const double syllables = std::max (std::sin (kTwoPi * 3.1 * t), 0.0);
            const bool speaking = std::fmod (t, 2.0) < 1.5;
            const double w = white();
            brown = 0.995 * brown + w;
            const bool hiss = speaking && std::fmod (t, 0.5) < 0.04;
            take.push_back ((float)((speaking ? 0.3 * syllables * voice : 0.0) + (hiss ? 0.25 * w : 0.0)
                                    + 0.0012 * brown));
        }
    };

    speech (4.0);
    take.insert (take.end(), (std::size_t)(3.0 * kRate), 0.0f);
    for (int i = 0; i < (int)kRate; ++i)
        take.push_back ((float)(0.1 * std::sin (kTwoPi * 440.0 * i / kRate) * std::pow (10.0, -32.0 * i / kRate)));
    take.insert (take.end(), (std::size_t)(1.0 * kRate), 0.0f);
    speech (1.5);
    take[(std::size_t)(0.5 * kRate)] = std::nanf ("");
    take[(std::size_t)(0.6 * kRate)] = INFINITY;
    take[(std::size_t)(0.7 * kRate)] = 1.5f;
    take[(std::size_t)(0.7 * kRate) + 1] = -1.5f;
    return take;
}

ChainParams withNoise (int level, int engine)
{
    ChainParams p = makeDefaultParams();
    p.noise.level = level;
    p.noise.engine = engine;
    return p;
}

/** Every stage on with every optional piece of work inside it, suppressor as given. */
ChainParams heavy (int level)
{
    ChainParams p = withNoise (level, 0);
    p.hum.enabled = true;
    p.hum.harmonics = 6;
    p.leveler.enabled = true;
    for (std::size_t i = 0; i < p.eq.bands.size(); ++i)
        p.eq.bands[i].gainDb = (i % 2 == 0 ? 2.0f : -1.5f);
    p.deEsser.thresholdDb = -40.0f;
    p.enhancer.bassDb = 1.0f;
    p.enhancer.exciter = 0.4f;
    p.enhancer.saturation = 0.3f;
    p.sanitize();
    return p;
}

ChainParams expander()
{
    ChainParams p = heavy (0);
    p.gate.mode = 0;
    p.input.gainDb = 12.0f;
    p.output.gainDb = 6.0f;
    p.sanitize();
    return p;
}

struct Case
{
    const char* name;
    ChainParams params;
    double rate;
    std::uint64_t offline; // renderOffline of the take
    std::uint64_t live;    // a prepared chain fed the take in blocks of 480
};

std::vector<Case> cases()
{
    return {
        {"rnnoise", withNoise (2, 1), kRate, 0xc82fd714c321120bull, 0x0296600099342e36ull},
        {"rnnoiseStrong", withNoise (3, 1), kRate, 0x837f36d741faa2a6ull, 0x88cbd14d494b2fdaull},
        {"spectral", withNoise (2, 0), kRate, 0x939e6c6e25251661ull, 0x46a6d6cca3ce332eull},
        {"spectralMild", withNoise (1, 0), kRate, 0xdeec0f5eb6cdd87aull, 0x13dc6e5d697951c9ull},
        {"allButSuppressor", heavy (0), kRate, 0x6eceac2253ffe57dull, 0x6225ac82b3c5cfceull},
        {"expander", expander(), kRate, 0x78e7b3e99abb3fc2ull, 0x404770ff28eb2256ull},
        {"heavySpectral44100", heavy (2), 44100.0, 0x15df090f70715c78ull, 0x4212eab36d529284ull},
    };
}

std::vector<float> renderLive (const ChainParams& p, const std::vector<float>& input, double rate)
{
    auto chain = std::make_unique<DspChain>();
    chain->applyParams (p);
    chain->prepare (rate, 480);
    std::vector<float> output (input);
    for (std::size_t start = 0; start < output.size(); start += 480)
        chain->process (output.data() + start, (int)std::min<std::size_t> (480, output.size() - start));
    return output;
}

TEST (ChainFingerprintTest, OfflineAndLiveOutputsStayBitForBit)
{
    const auto take = fingerprintTake();
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        const auto offline = fingerprint (DspChain::renderOffline (c.params, take, c.rate));
        const auto live = fingerprint (renderLive (c.params, take, c.rate));
        EXPECT_EQ (hex (offline), hex (c.offline));
        EXPECT_EQ (hex (live), hex (c.live));
    }
}

TEST (ChainFingerprintTest, CalibrationProposalStaysTheSame)
{
    const auto take = fingerprintTake();
    const std::vector<float> room (take.begin() + (std::ptrdiff_t)(4.0 * kRate),
                                   take.begin() + (std::ptrdiff_t)(5.5 * kRate));
    std::vector<float> noisyRoom (room);
    std::uint32_t state = 7u;
    for (auto& x : noisyRoom)
    {
        state = state * 1664525u + 1013904223u;
        x += 3.0e-4f * ((float)(state >> 8) / 16777216.0f - 0.5f);
    }
    std::vector<float> speech (take.begin(), take.begin() + (std::ptrdiff_t)(4.0 * kRate));
    speech.insert (speech.end(), take.end() - (std::ptrdiff_t)(1.5 * kRate), take.end());
    for (auto& x : speech)
        x = std::isfinite (x) ? x : 0.0f; // the calibration turns down takes with non-finite samples
    const std::vector<float> once (speech);
    speech.insert (speech.end(), once.begin(), once.end());

    const auto report = analyseCalibration (noisyRoom, speech, {}, kRate, withNoise (2, 0));
    EXPECT_TRUE (report.valid);

    // The measured figures, the curve after the proposed chain (a render of the take) and the proposal.
    std::vector<float> figures{report.noiseFloorDb, report.speechLevelDb, report.snrDb, report.inputGainDb,
                               report.distanceBeforeDb};
    figures.insert (figures.end(), report.micCurveDb.begin(), report.micCurveDb.end());
    figures.insert (figures.end(), report.afterCurveDb.begin(), report.afterCurveDb.end());
    const std::string json = juce::JSON::toString (paramsToJson (report.params), true).toStdString();
    figures.insert (figures.end(), json.begin(), json.end());
    EXPECT_EQ (hex (fingerprint (figures)), hex (0x8006fded08afcb5full));
}

} // namespace
} // namespace vlp
