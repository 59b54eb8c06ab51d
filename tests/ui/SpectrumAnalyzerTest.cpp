#include "audio/EngineFixture.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"
#include "support/TransparentParams.h"
#include "ui/SpectrumAnalyzer.h"

#include <cmath>

namespace vlp::ui
{
namespace
{
    const juce::String kMic = "Test Mic";
    const juce::String kCable = "CABLE Input (Test)";

    /** An engine whose microphone runs at a chosen rate; the test plays signals into it block by block. */
    class SpectrumAnalyzerTest : public vlp::test::EngineFixture
    {
    protected:
        void openMicrophone (double rate)
        {
            auto& type = addType ("Test");
            auto& mic = addDevice (type, kMic, true);
            mic.defaultRate = rate;
            mic.rates.addIfNotAlreadyThere (rate);
            mic.defaultBufferSize = kBlock;
            mic.bufferSizes.addIfNotAlreadyThere (kBlock);
            addDevice (type, kCable, false);
            createEngine();
            engine->setAudioSettings (rate, kBlock);
            ASSERT_EQ (engine->setInputDevice (kMic), "");
            engine->getLiveParams().write (vlp::test::transparentParams());
            ticks (1);
        }

        /** Plays the signal into the microphone, whole blocks only. */
        void play (const vlp::test::Signal& signal)
        {
            for (size_t start = 0; start + kBlock <= signal.size(); start += kBlock)
            {
                std::vector<float> block (signal.begin() + (long) start, signal.begin() + (long) (start + kBlock));
                ASSERT_TRUE (pumpInput (kMic, { block }));
            }
        }

        static constexpr int kBlock = 512;
        SpectrumAnalyzer analyser;
    };
} // namespace

TEST_F (SpectrumAnalyzerTest, FullScaleSineAtABinCentreReadsZeroDbInBothSpectraAtTheMicrophonesRate)
{
    const struct
    {
        double rate;
        int bin;
    } cases[] = { { 48000.0, 85 }, { 44100.0, 300 }, { 48000.0, 1000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, bin " + juce::String (c.bin));
        types.clear();
        engine.reset();
        openMicrophone (c.rate);
        analyser.unprocessedDb.clear();
        analyser.processedDb.clear();

        const double hz = c.bin * c.rate / SpectrumAnalyzer::kSize;
        play (vlp::test::sine (hz, 1.0, 0.2, c.rate));
        analyser.update (*engine);

        EXPECT_EQ (analyser.sampleRate, c.rate);
        ASSERT_EQ (analyser.unprocessedDb.size(), (size_t) SpectrumAnalyzer::kBins);
        EXPECT_NEAR (analyser.unprocessedDb[(size_t) c.bin], 0.0f, 0.1f);
        EXPECT_NEAR (analyser.processedDb[(size_t) c.bin], 0.0f, 0.1f);

        // One tone, one peak: the Hann window's neighbours sit 6 dB down, bins further off far below.
        EXPECT_NEAR (analyser.unprocessedDb[(size_t) c.bin + 1], -6.02f, 0.1f);
        EXPECT_LT (analyser.unprocessedDb[(size_t) c.bin + 10], -60.0f);
        EXPECT_LT (analyser.unprocessedDb[(size_t) c.bin / 2], -60.0f);
    }
}

TEST_F (SpectrumAnalyzerTest, SilenceDecaysByAQuarterOfTheDistanceTowardsMinus180PerUpdate)
{
    openMicrophone (48000.0);
    play (vlp::test::sine (1000.0, 0.5, 0.2));
    analyser.update (*engine);
    const auto bin = (size_t) std::lround (1000.0 * SpectrumAnalyzer::kSize / 48000.0);
    float previous = analyser.unprocessedDb[bin];
    ASSERT_GT (previous, -10.0f);

    play (vlp::test::silence (0.2));
    for (int update = 0; update < 30; ++update)
    {
        analyser.update (*engine);
        const auto expected = previous + 0.25f * (-180.0f - previous);
        ASSERT_NEAR (analyser.unprocessedDb[bin], expected, 1.0e-3f) << "update " << update;
        ASSERT_NEAR (analyser.processedDb[bin], expected, 1.0e-3f) << "update " << update;
        previous = analyser.unprocessedDb[bin];
    }
    EXPECT_LT (previous, -179.0f); // well below the starting -120

    // Come to rest, it reports no change: a spectrum at rest is not repainted.
    int updates = 0;
    while (analyser.update (*engine) && updates < 200)
        ++updates;
    EXPECT_LT (updates, 200);
    EXPECT_FALSE (analyser.update (*engine));

    // A new tone is taken at once.
    play (vlp::test::sine (1000.0, 0.5, 0.2));
    EXPECT_TRUE (analyser.update (*engine));
    EXPECT_GT (analyser.unprocessedDb[bin], -10.0f);
}

TEST_F (SpectrumAnalyzerTest, ClosedMicrophoneMapsBinsAt48kAndNothingAllocatesAfterTheFirstUpdate)
{
    auto& type = addType ("Test");
    addDevice (type, kMic, true);
    createEngine(); // no device opened: the input rate reads 0
    EXPECT_TRUE (analyser.window.empty());
    EXPECT_TRUE (analyser.processedDb.empty());

    analyser.sampleRate = 12345.0;
    analyser.update (*engine);
    EXPECT_EQ (analyser.sampleRate, 48000.0);
    EXPECT_EQ (analyser.window.size(), (size_t) SpectrumAnalyzer::kSize);
    EXPECT_FLOAT_EQ (analyser.window[SpectrumAnalyzer::kSize / 2], 1.0f);
    EXPECT_EQ (analyser.window[0], 0.0f);
    for (auto level : analyser.processedDb)
        ASSERT_LT (level, -120.0f); // silence moved every bin a quarter of the way down from -120

    vlp::test::ScopedAllocationCounter allocations;
    for (int i = 0; i < 5; ++i)
        analyser.update (*engine);
    EXPECT_EQ (allocations.count(), 0u);
}

TEST_F (SpectrumAnalyzerTest, AnalyseWorksWithoutAnUpdateAndABrokenSampleDoesNotStickInTheBins)
{
    auto tone = vlp::test::sine (85 * 48000.0 / 4096, 1.0, 0.1);
    std::vector<float> spectrum; // wrong size: made 2049 values first
    analyser.analyse (tone.data(), spectrum);
    ASSERT_EQ (spectrum.size(), (size_t) SpectrumAnalyzer::kBins);
    EXPECT_NEAR (spectrum[85], 0.0f, 0.1f);

    auto broken = tone;
    broken[2000] = std::numeric_limits<float>::quiet_NaN();
    analyser.analyse (broken.data(), spectrum);
    for (auto level : spectrum)
        ASSERT_TRUE (std::isfinite (level));

    auto quiet = vlp::test::silence (0.1);
    for (int i = 0; i < 40; ++i)
        analyser.analyse (quiet.data(), spectrum);
    EXPECT_LT (spectrum[85], -170.0f); // the bins still decay
}

TEST_F (SpectrumAnalyzerTest, LevelsAreTheBinsMagnitudesInDecibelsWithinAThousandthOverTheWholeRange)
{
    // The level comes from the power through a fast logarithm: against 20 log10 of the magnitude, computed the long
    // way from the transform's own bins, it may not differ by more than a thousandth of a decibel (a pixel of the
    // spectrum view is over half a decibel), for quiet and loud signals, tones and noise alike.
    const auto speech = vlp::test::mix (vlp::test::germanSpeech (vlp::test::defaultSentence()),
                                        vlp::test::brownNoise (-50.0, 3.0, 7));
    const struct
    {
        const char* what;
        std::vector<float> samples;
    } cases[] = { { "speech over noise", { speech.begin() + 24000, speech.begin() + 24000 + SpectrumAnalyzer::kSize } },
                  { "full-scale tone between bins", vlp::test::sine (1000.3 * 48000.0 / 4096, 1.0, 0.1) },
                  { "quiet tone", vlp::test::sine (440.0, 1.0e-5, 0.1) },
                  { "loud noise", vlp::test::brownNoise (20.0, 0.1, 3) } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<float> spectrum (SpectrumAnalyzer::kBins, -200.0f); // every level rises to its new value at once
        analyser.analyse (c.samples.data(), spectrum);
        float worst = 0.0f;
        for (int k = 0; k < SpectrumAnalyzer::kBins; ++k)
        {
            const auto& bin = analyser.work[(size_t) k];
            const auto magnitude = std::hypot ((double) bin.real(), (double) bin.imag()) / 1024.0;
            const auto exact = 20.0 * std::log10 (std::max (magnitude, 1.0e-9));
            worst = std::max (worst, (float) std::abs (spectrum[(size_t) k] - exact));
        }
        EXPECT_LT (worst, 1.0e-3f);
    }
}

} // namespace vlp::ui
