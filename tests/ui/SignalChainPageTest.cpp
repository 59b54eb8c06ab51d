/*
 * Tests the page that shows the signal chain as 13 blocks: their texts, active states, reductions,
 * positions, pixels and behaviour on live audio. Most tests change the shared state or the
 * engine's meters, call refresh() on the page and then read its blocks; without that call the
 * blocks would still hold the earlier values. Blocks are addressed by their place in the signal
 * path, from 0 for the input to 12 for the virtual microphone. The drawing test needs no page and
 * renders single blocks into images.
 */
#include "ChainPagesFixture.h"

#include "ui/Theme.h"
#include "ui/pages/SignalChainPage.h"

namespace vlp::ui
{
namespace
{
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    /** A number with one decimal as the German interface writes it. */
    juce::String germanDecimal (double value) { return juce::String (value, 1).replaceCharacter ('.', ','); }

    /** Every band flat and on as a bell, so that a case sets only what it means. */
    void flatEq (ChainParams& p)
    {
        for (auto& band : p.eq.bands)
            band = { true, 0, 1000.0f, 0.0f, 1.0f };
    }
} // namespace

class SignalChainPageTest : public test::ChainPagesFixture
{
};

TEST_F (SignalChainPageTest, EachBlockSummarisesTheSettingTheChainRuns)
{
    // Read once before any case runs; both noise cases expect this same figure in their text.
    const auto latency = germanDecimal (engine->getStatus().chainLatencyMs);

    const struct
    {
        const char* what;
        std::function<void (ChainParams&)> edit;
        int block;
        bool active;
        // Compared only for active blocks; the "-" of a bypassed case is never checked.
        juce::String summary;
    } cases[] = {
        { "input gain", [] (ChainParams& p) { p.input.gainDb = 2.5f; p.input.mute = false; }, 0, true, "2,5 dB Gain" },
        { "a muted input is bypassed", [] (ChainParams& p) { p.input.mute = true; }, 0, false, "-" },
        { "high-pass 12 dB", [] (ChainParams& p) { p.highPass = { true, 80.0f, 1 }; }, 1, true, "80 Hz, 12 dB/Okt" },
        { "high-pass 24 dB", [] (ChainParams& p) { p.highPass = { true, 80.0f, 2 }; }, 1, true, "80 Hz, 24 dB/Okt" },
        { "the chain runs the high-pass at most at 200 Hz", [] (ChainParams& p) { p.highPass = { true, 400.0f, 2 }; }, 1, true,
          "200 Hz, 24 dB/Okt" },
        { "high-pass off", [] (ChainParams& p) { p.highPass.enabled = false; }, 1, false, "-" },
        { "one harmonic counts as none more", [] (ChainParams& p) { p.hum = { true, 50.0f, 1 }; }, 2, true, "50 Hz + 0 Oberwellen" },
        { "60 Hz with four", [] (ChainParams& p) { p.hum = { true, 60.0f, 4 }; }, 2, true, "60 Hz + 3 Oberwellen" },
        { "noise balanced", [] (ChainParams& p) { p.noise.level = 2; }, 3, true, utf8 ("Ausgeglichen · Latenz ") + latency + " ms" },
        { "noise strong", [] (ChainParams& p) { p.noise.level = 3; }, 3, true, utf8 ("Stark · Latenz ") + latency + " ms" },
        { "noise off", [] (ChainParams& p) { p.noise.level = 0; }, 3, false, "-" },
        { "gate", [] (ChainParams& p) { p.gate.enabled = true; p.gate.thresholdDb = -45.0f; }, 4, true, "Schwelle -45,0 dB" },
        { "auto level", [] (ChainParams& p) { p.leveler = { true, -20.0f, 9.0f }; }, 5, true, "Ziel -20,0 dB" },
        { "notch at 0 dB and a disabled band do not count",
          [] (ChainParams& p)
          {
              // Levels all bands first, so that gains set by defaults or earlier cases cannot add
              // to the count.
              flatEq (p);
              p.eq.enabled = true;
              p.eq.bands[2] = { true, 6, 3000.0f, 0.0f, 4.0f };
              p.eq.bands[3] = { false, 0, 500.0f, 6.0f, 1.0f };
              // Only this band and the next one are on with a gain other than 0 dB, which makes
              // the expected 2. Band 2 is on but at 0 dB, band 3 has 6 dB but is off.
              p.eq.bands[7] = { true, 0, 2000.0f, 3.0f, 1.0f };
              p.eq.bands[8] = { true, 1, 200.0f, -2.0f, 0.7f };
          },
          6, true, utf8 ("2 Bänder wirksam") },
        { "EQ off", [] (ChainParams& p) { p.eq.enabled = false; }, 6, false, "-" },
        { "de-esser", [] (ChainParams& p) { p.deEsser.enabled = true; p.deEsser.freq = 6500.0f; }, 7, true, "6,50 kHz" },
        { "compressor", [] (ChainParams& p) { p.comp.enabled = true; p.comp.ratio = 3.0f; p.comp.thresholdDb = -22.0f; },
          8, true, "3,0:1 ab -22,0 dB" },
        { "enhancer", [] (ChainParams& p) { p.enhancer.enabled = true; p.enhancer.presenceDb = 1.5f; }, 9, true,
          utf8 ("Präsenz 1,5 dB") },
        { "output", [] (ChainParams& p) { p.output.gainDb = -3.5f; }, 10, true, "-3,5 dB" },
        { "limiter", [] (ChainParams& p) { p.limiter.enabled = true; p.limiter.ceilingDb = -1.0f; }, 11, true,
          "Obergrenze -1,0 dBFS" },
        { "limiter off", [] (ChainParams& p) { p.limiter.enabled = false; }, 11, false, "-" },
    };

    auto page = makePage<SignalChainPage>();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The edits pile up, since all cases work on the same state: what one case switches on
        // stays on for the next. Each edit therefore sets every value its own expectation depends
        // on.
        state->updateParams (c.edit);
        page->refresh();

        const auto& block = *page->blocks[(size_t) c.block];
        EXPECT_EQ (block.active, c.active);
        if (c.active)
            EXPECT_EQ (block.summary, c.summary);
    }
}

TEST_F (SignalChainPageTest, BlocksShowTheMacroShapedSettingsAndTheCable)
{
    auto page = makePage<SignalChainPage>();

    // A copy is changed and set back, so the other macros keep their values.
    auto macros = state->getParams().macros;
    macros.compression = 100.0f;
    state->setMacros (macros);
    page->refresh();
    // The expected text is built from the effective settings, that is, after the macros have
    // shaped them, and not from the stored ones.
    const auto comp = state->getEffectiveParams().comp;
    EXPECT_EQ (page->blocks[8]->summary,
               germanDecimal (comp.ratio) + ":1 ab " + germanDecimal (comp.thresholdDb) + " dB");
    // Guards the check above: if the macro left the threshold alone, a page showing the stored
    // settings would pass too.
    EXPECT_NE (comp.thresholdDb, state->getParams().comp.thresholdDb);

    // The virtual microphone: bypassed and "nicht verbunden" without the cable or without routing.
    state->setCableRouting (false);
    page->refresh();
    EXPECT_FALSE (page->blocks[12]->active);
    EXPECT_EQ (page->blocks[12]->summary, "nicht verbunden");

    // The device is named for the cable's input, while the block further down names its other end,
    // "CABLE Output", where programs pick up the sound.
    state->setCableDevice ("CABLE Input (Test)");
    page->refresh();
    EXPECT_FALSE (page->blocks[12]->active) << "routing is off";

    state->setCableRouting (true);
    ticks (1);
    // The block's active state and latency depend on an open cable, so the test ends here if it
    // did not open.
    ASSERT_TRUE (engine->getStatus().cableOpen);
    page->refresh();
    EXPECT_TRUE (page->blocks[12]->active);
    EXPECT_EQ (page->blocks[12]->summary,
               utf8 ("CABLE Output · ") + germanDecimal (engine->getStatus().totalLatencyMs) + " ms gesamt");
}

TEST_F (SignalChainPageTest, ReductionsComeFromTheLiveMetersAndRepaintOnlyBeyondATenthOfADecibel)
{
    auto page = makePage<SignalChainPage>();
    auto& meters = engine->getMeters();
    meters.noiseReductionDb = -7.0f;
    meters.gateGainDb = -20.0f;
    meters.levelerGainDb = 4.0f;
    meters.deEsserGainDb = -3.0f;
    // The one meter that counts a reduction as positive; the block is expected to turn it into -5
    // dB, in line with the others.
    meters.compressorReductionDb = 5.0f;
    meters.limiterGainDb = -1.5f;
    state->updateParams ([] (ChainParams& p) { p.noise.level = 2; });
    page->refresh();

    // The leveler's 4 dB keep their sign, since it may also boost. Blocks 0, 1 and 12 have no
    // reduction to show and stay at 0.
    const std::pair<int, float> reductions[] = { { 0, 0.0f }, { 1, 0.0f }, { 3, -7.0f }, { 4, -20.0f }, { 5, 4.0f },
                                                 { 7, -3.0f }, { 8, -5.0f }, { 11, -1.5f }, { 12, 0.0f } };
    for (const auto& [block, db] : reductions)
        EXPECT_FLOAT_EQ (page->blocks[(size_t) block]->reductionDb, db) << "block " << block;

    // Within 0.1 dB and with the same text nothing is stored; beyond it the block takes the new value.
    auto& gate = *page->blocks[4];
    // The three calls build on each other, each compared with what the block holds by then: 0.05
    // dB away from -20 is dropped, 0.2 dB away is stored.
    page->setBlock (4, gate.active, gate.summary, -20.05f);
    EXPECT_FLOAT_EQ (gate.reductionDb, -20.0f);
    page->setBlock (4, gate.active, gate.summary, -20.2f);
    EXPECT_FLOAT_EQ (gate.reductionDb, -20.2f);
    // Only 0.05 dB from the stored -20.2, so the changed text alone must cause the store.
    page->setBlock (4, gate.active, gate.summary + " ", -20.25f);
    EXPECT_FLOAT_EQ (gate.reductionDb, -20.25f) << "a new text stores whatever the reduction";
    EXPECT_TRUE (gate.summary.endsWith (" "));
}

TEST_F (SignalChainPageTest, LaysOutBlocksRowByRowInSignalOrder)
{
    // A column takes 224 px, a 210 px block and a 14 px gap, between margins of 20 px. Three
    // columns need 20 + 3 * 224 - 14 + 20 = 698 px: they fit into 700 but not into 600.
    const struct
    {
        int width, columns, height;
    } cases[] = { { 700, 3, 540 }, { 600, 2, 716 }, { 2400, 10, 276 }, { 1320, 5, 364 } };

    // One page goes through all widths, narrower and wider in turn, so each layout must replace
    // the previous one completely.
    auto page = makePage<SignalChainPage>();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        EXPECT_EQ (page->layoutContent (c.width), c.height);
        for (int i = 0; i < 13; ++i)
            EXPECT_EQ (page->blocks[(size_t) i]->getBounds(),
                       juce::Rectangle<int> (20 + (i % c.columns) * 224, 20 + (i / c.columns) * 88, 210, 74))
                << "block " << i;
        // Rounded up: 13 blocks in 3 columns make 15 / 3 = 5 rows. The label then starts at 88 * 5
        // + 26 = 466, and its 60 px plus 14 px below give the height of 540.
        const int rows = (13 + c.columns - 1) / c.columns;
        EXPECT_EQ (page->helpLabel->getBounds(), juce::Rectangle<int> (20, 88 * rows + 26, c.width - 40, 60));
    }
}

// A block drawn as it shows: filled and outlined by state, its reduction as a bar of 20 dB full scale.
TEST_F (SignalChainPageTest, BlocksDrawTheirStateAndReduction)
{
    const struct
    {
        const char* what;
        bool active;
        float reduction;
        // The bar has 210 - 2 * 12 = 186 px for 20 dB, so -10 dB fills 93 px and -30 dB is cut off
        // at the full 186.
        int barLength; // px, 0 for none
    } cases[] = {
        { "active, -10 dB: half the width", true, -10.0f, 93 },
        { "active, -30 dB: the full width", true, -30.0f, 186 },
        { "active, -0.1 dB: no bar", true, -0.1f, 0 },
        { "a boost: no bar", true, 4.0f, 0 },
        { "bypassed: no bar", false, -10.0f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SignalChainPage::Block block ("Kompressor");
        block.setSize (210, 74);
        block.active = c.active;
        block.summary = "3.0:1 ab -22.0 dB";
        block.reductionDb = c.reduction;

        const auto image = test::render (block, Theme::background);
        // Two cases have this reduction, one active and one bypassed, and each gets its own
        // picture.
        if (c.reduction == -10.0f)
            test::savePngForInspection (image, c.active ? "signal-block-active" : "signal-block-bypassed");

        const auto fill = c.active ? Theme::controlFill : Theme::card;
        // A spot near the right edge, beyond the longest bar, which ends at x = 198.
        EXPECT_TRUE (test::colourIs (image.getPixelAt (201, 37), fill));
        // The outline is thin and blends with its surroundings, hence the wide tolerance of 60.
        EXPECT_TRUE (test::colourIs (image.getPixelAt (2, 37), c.active ? Theme::accent : Theme::border, 60));

        // The bar's row: y = H - 7 .. H - 3 with H = 70.
        const juce::Rectangle<int> barRow (12, 64, 186, 2);
        const int barPixels = test::countPixels (image, barRow, Theme::gainReduction, 20);
        if (c.barLength == 0)
            EXPECT_EQ (barPixels, 0);
        else
        {
            // The counted strip is two pixels high, so half the count is the length; 3 px are
            // allowed for soft ends.
            EXPECT_NEAR (barPixels / 2, c.barLength, 3);
            EXPECT_TRUE (test::colourIs (image.getPixelAt (12 + c.barLength + 3, 65), fill)) << "the bar ends there";
        }
    }
}

// Live, through the microphone: speech over a fan's noise makes the suppressor, the compressor and the gate reduce,
// and the blocks show it as bars; the virtual microphone reads the whole latency to the cable.
TEST_F (SignalChainPageTest, LiveSpeechOverNoiseShowsTheReductions)
{
    // Opened first, so that the settings and the page below meet a running engine.
    openDevices (48000.0);
    state->updateParams (
        [] (ChainParams& p)
        {
            p.noise.level = 2;
            p.comp.enabled = true;
            p.gate.enabled = true;
        });
    auto page = makePage<SignalChainPage>();

    using namespace vlp::test;
    auto voice = germanSpeech (defaultSentence(), 48000.0, 0.6);
    // As long as the speech: the sample count divided by the rate gives the seconds.
    auto noise = whiteNoise (-45.0, (double) voice.size() / 48000.0, 7);
    // Reductions are negative, so the strongest is the smallest value seen; 0 stands for none.
    float strongestNoiseCut = 0.0f, strongestCompression = 0.0f, strongestGate = 0.0f;

    auto mic = feeder();
    // The page is refreshed and read while the sound plays, because the reductions rise and fall
    // with it and a single look at the end could miss them.
    const int blocks = mic.play (mix (voice, noise),
                                 [&]
                                 {
                                     page->refresh();
                                     strongestNoiseCut = juce::jmin (strongestNoiseCut, page->blocks[3]->reductionDb);
                                     strongestCompression = juce::jmin (strongestCompression, page->blocks[8]->reductionDb);
                                     strongestGate = juce::jmin (strongestGate, page->blocks[4]->reductionDb);
                                 });
    // Makes sure that enough was played for the peaks to mean something.
    ASSERT_GT (blocks, 100);

    EXPECT_LT (strongestNoiseCut, -3.0f);
    EXPECT_LT (strongestCompression, -1.0f);
    EXPECT_LT (strongestGate, -3.0f);
    EXPECT_TRUE (page->blocks[12]->active);
    EXPECT_TRUE (page->blocks[12]->summary.startsWith (juce::String::fromUTF8 ("CABLE Output · "))) << page->blocks[12]->summary;
    EXPECT_GT (engine->getStatus().totalLatencyMs, 0.0f);
}

} // namespace vlp::ui
