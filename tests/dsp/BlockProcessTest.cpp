// Every stage that has a block `process` must give exactly what its per-sample `process` gives,
// sample by sample, whatever the block sizes: the chain runs the block versions, the stage tests
// mostly the per-sample ones.

#include "dsp/Compressor.h"
#include "dsp/DeEsser.h"
#include "dsp/Enhancer.h"
#include "dsp/HighPassFilter.h"
#include "dsp/HumFilter.h"
#include "dsp/Leveler.h"
#include "dsp/NoiseGate.h"
#include "dsp/NoiseSuppressor.h"
#include "dsp/VoiceDetector.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace vlp::test
{
namespace
{

/** Speech with a hum, a hiss burst, a pause and a passage driven 14 dB too hot. */
const Signal& material()
{
    // Built on first use and shared by all cases. Stages process in place, so every run works on
    // its own copy.
    static const Signal s = []
    {
        auto speech = germanSpeech ("Heute testen wir die Sprachverarbeitung.", 48000.0, 0.4);
        // The hum lasts as long as the speech only. The hiss, the pause and the hot passage
        // appended below carry none.
        auto noisy = mix (speech, sine (50.0, 0.01, (double)speech.size() / 48000.0));
        auto hiss = whiteNoise (-20.0, 0.3, 7);
        noisy.insert (noisy.end(), hiss.begin(), hiss.end());
        auto pause = silence (0.4);
        noisy.insert (noisy.end(), pause.begin(), pause.end());
        // A factor of 5 is 20 * log10 (5), about 14 dB. The samples come from the speech without
        // hum and are not clamped, so values beyond full scale can reach the stages.
        for (std::size_t i = 0; i < speech.size() / 2; ++i)
            noisy.push_back (speech[i] * 5.0f);
        return noisy;
    }();
    return s;
}

/** Calls `block (pointer, count)` over s in blocks of irregular sizes. */
void forIrregularBlocks (Signal& s, const std::function<void (float*, int)>& block)
{
    // Blocks of one or two samples, odd lengths and a large block follow each other, so block
    // borders fall at ever new places in the signal. The 7 in the loop below must equal the number
    // of entries.
    static constexpr int sizes[] = {1, 7, 64, 480, 333, 2, 1024};
    std::size_t pos = 0;
    for (int k = 0; pos < s.size(); ++k)
    {
        // The last block is cut to what is left. With the loop condition this keeps every count
        // between 1 and 1024 and never reads past the end.
        const auto n = std::min<std::size_t> ((std::size_t)sizes[k % 7], s.size() - pos);
        block (s.data() + pos, (int)n);
        pos += n;
    }
}

bool bitEqual (const Signal& a, const Signal& b)
{
    // The sizes are compared first because memcmp reads a.size() floats from both buffers.
    // Comparing bytes is stricter than ==: it tells -0 from +0, and it also accepts NaNs when
    // their bits agree.
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

struct Case
{
    const char* shows;
    /** Processes the material per sample (blockwise false) or in irregular blocks (true). */
    std::function<Signal (bool blockwise)> run;
};

// Wraps a stage into a case. The stage must be default constructible and offer both process
// overloads, one taking a sample and returning the result, the other working in place on a pointer
// and a count.
template <typename Stage, typename Setup> Case stageCase (const char* shows, Setup setup)
{
    // The setup is captured by value because the returned function outlives this call.
    return {shows, [setup] (bool blockwise)
            {
                // Each run creates, prepares and sets up its own stage, so both runs start from
                // the same state and only the way of feeding the samples differs.
                Stage stage;
                stage.prepare (48000.0);
                setup (stage);
                Signal s = material();
                if (blockwise)
                    forIrregularBlocks (s, [&] (float* p, int n) { stage.process (p, n); });
                else
                    for (auto& x : s)
                        x = stage.process (x);
                return s;
            }};
}

Case compressorCase (int style)
{
    return stageCase<Compressor> ("compressor style", [style] (Compressor& c)
                                  {
                                      ChainParams::Compressor g;
                                      g.style = style;
                                      g.thresholdDb = -30.0f;
                                      g.ratio = 4.0f;
                                      // Makeup is on for styles 1, 3 and 5 and off for 0, 2 and 4,
                                      // so both settings are covered without doubling the number
                                      // of cases.
                                      g.autoMakeup = style % 2 == 1;
                                      c.setParams (g);
                                  });
}

Case deEsserCase (int mode)
{
    return stageCase<DeEsser> ("de-esser mode", [mode] (DeEsser& d)
                               {
                                   ChainParams::DeEsser g;
                                   g.mode = mode;
                                   g.thresholdDb = -40.0f;
                                   d.setParams (g);
                               });
}

Case gateCase (int mode)
{
    return stageCase<NoiseGate> ("gate mode", [mode] (NoiseGate& gate)
                                 {
                                     ChainParams::Gate g;
                                     g.mode = mode;
                                     // The hiss at -20 dB lies above this threshold and the zeros
                                     // of the pause lie below it, so the material visits both
                                     // sides.
                                     g.thresholdDb = -35.0f;
                                     // The pause lasts 400 ms, well beyond this hold time, so the
                                     // hold can run out inside it.
                                     g.holdMs = 50.0f;
                                     gate.setParams (g);
                                 });
}

Case enhancerCase (int satType)
{
    return stageCase<Enhancer> ("enhancer with saturation", [satType] (Enhancer& e)
                                {
                                    ChainParams::Enhancer g;
                                    g.bassDb = 4.0f;
                                    g.exciter = 0.6f;
                                    g.saturation = 0.7f;
                                    g.satType = satType;
                                    e.design (g, true);
                                });
}

Case highPassCase (int slope)
{
    return stageCase<HighPassFilter> ("high-pass slope", [slope] (HighPassFilter& h)
                                      {
                                          ChainParams::HighPass g;
                                          g.slope = slope;
                                          g.freq = 120.0f;
                                          h.design (g, true);
                                      });
}

Case humCase (float base)
{
    return stageCase<HumFilter> ("hum notches", [base] (HumFilter& h)
                                 {
                                     ChainParams::Hum g;
                                     g.enabled = true;
                                     g.baseFreq = base;
                                     g.harmonics = 6;
                                     h.design (g, true);
                                 });
}

/** Engine 1 is RNNoise (level 3 adds the spectral pass behind it), engine 0 the spectral suppressor alone. */
Case noiseCase (int level, int engine)
{
    return stageCase<NoiseSuppressor> ("noise suppressor level and engine", [level, engine] (NoiseSuppressor& n)
                                       {
                                           n.setLevel (level);
                                           n.reset();
                                           n.setEngine (engine);
                                       });
}

/** The leveler takes the voice detector's verdict with every sample. */
Case levelerCase()
{
    // This case is written out by hand because the leveler needs a voice flag next to each sample,
    // which stageCase cannot supply.
    return {"leveler with the voice detector", [] (bool blockwise)
            {
                Leveler leveler;
                VoiceDetector detector;
                leveler.prepare (48000.0);
                detector.prepare (48000.0);
                ChainParams::Leveler g;
                g.enabled = true;
                leveler.setParams (g);

                Signal s = material();
                // The flags are worked out once, from the unprocessed material, before the leveler
                // changes s. Both ways of running then use identical flags, and a difference can
                // only come from the leveler.
                std::vector<bool> voiceFlags;
                for (auto x : s)
                    voiceFlags.push_back (detector.process (x));

                if (! blockwise)
                {
                    for (std::size_t i = 0; i < s.size(); ++i)
                        s[i] = leveler.process (s[i], voiceFlags[i]);
                    return s;
                }
                // The callback gets a pointer and a count but no position, so this offset tracks
                // where the block starts within voiceFlags. It may only advance after the block
                // has been handled.
                std::size_t offset = 0;
                forIrregularBlocks (s, [&] (float* p, int n)
                                    {
                                        // The flags are copied because std::vector<bool> packs its
                                        // bits and has no bool array to point to. 1024 is the
                                        // largest size in forIrregularBlocks; a larger block there
                                        // needs a larger array here.
                                        bool voice[1024];
                                        for (int i = 0; i < n; ++i)
                                            voice[i] = voiceFlags[offset + (std::size_t)i];
                                        leveler.process (p, voice, n);
                                        offset += (std::size_t)n;
                                    });
                return s;
            }};
}

TEST (BlockProcessTest, BlocksGiveExactlyWhatSingleSamplesGive)
{
    const Case cases[] = {
        compressorCase (0), compressorCase (1), compressorCase (2), compressorCase (3), compressorCase (4),
        compressorCase (5), deEsserCase (0), deEsserCase (1), gateCase (0), gateCase (1), enhancerCase (0),
        enhancerCase (1), highPassCase (1), highPassCase (2), humCase (50.0f), humCase (60.0f), levelerCase(),
        noiseCase (1, 1), noiseCase (2, 1), noiseCase (3, 1), noiseCase (2, 0),
    };

    ASSERT_FALSE (material().empty());
    // Several cases share the same text, so the index tells them apart in a failure message: 0 to
    // 5 are the compressor styles, 14 and 15 the two hum bases, 17 to 20 the noise suppressor.
    int index = 0;
    for (const auto& c : cases)
    {
        const auto perSample = c.run (false);
        const auto blockwise = c.run (true);
        EXPECT_TRUE (bitEqual (perSample, blockwise)) << c.shows << " (case " << index << ")";
        // Two outputs of pure zeros would also be bit-equal, so the level is checked to keep the
        // comparison meaningful.
        EXPECT_GT (rmsDb (perSample), -60.0) << c.shows << ": the stage must let the material through";
        ++index;
    }
}

} // namespace
} // namespace vlp::test
