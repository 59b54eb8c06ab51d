#include "ChainPagesFixture.h"

#include "ui/pages/DynamicsPage.h"

namespace vlp::ui
{

class DynamicsPageTest : public test::ChainPagesFixture
{
};

// Voice activation shuts the microphone completely (depth 90 dB, beyond the knob's 80); the soft expander lowers
// pauses by at most 18 dB and keeps a smaller depth.
TEST_F (DynamicsPageTest, TheGateModeSetsTheDepthWithIt)
{
    const struct
    {
        const char* what;
        int modeBefore;
        float depthBefore;
        int chosenId;
        int mode;
        float depth, knob;
    } cases[] = {
        { "voice activation from a soft 12 dB", 0, 12.0f, 1, 1, 90.0f, 80.0f },
        { "soft expander from 90 dB", 1, 90.0f, 2, 0, 18.0f, 18.0f },
        { "soft expander keeps 12 dB", 1, 12.0f, 2, 0, 12.0f, 12.0f },
    };

    auto page = makePage<DynamicsPage>();
    vlp::test::RecordingListener listener;
    state->addListener (&listener);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        state->updateParams ([&] (ChainParams& p) { p.gate.mode = c.modeBefore; p.gate.rangeDb = c.depthBefore; });
        listener.params = 0;

        page->gateModeCombo.setSelectedId (c.chosenId, juce::sendNotificationSync);

        EXPECT_EQ (listener.params, 1) << "mode and depth change in one edit";
        EXPECT_EQ (state->getParams().gate.mode, c.mode);
        EXPECT_FLOAT_EQ (state->getParams().gate.rangeDb, c.depth);
        EXPECT_DOUBLE_EQ (page->gateRange.slider.getValue(), c.knob);
        EXPECT_EQ (page->gateModeCombo.getSelectedId(), c.chosenId);
    }

    // The depth stays 90 until the knob is turned, which writes at most 80.
    state->updateParams ([] (ChainParams& p) { p.gate.mode = 1; p.gate.rangeDb = 90.0f; });
    EXPECT_FLOAT_EQ (state->getParams().gate.rangeDb, 90.0f);
    page->gateRange.slider.setValue (79.5, juce::sendNotificationSync);
    page->gateRange.slider.setValue (200.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (state->getParams().gate.rangeDb, 80.0f);

    state->removeListener (&listener);
}

// The four meters show the chain's gain reductions (the compressor publishes its amount as a positive number), and
// the curve gets the effective compressor and the input level while the output sounds.
TEST_F (DynamicsPageTest, RefreshFeedsMetersAndTheCurveFromTheLiveChain)
{
    auto& meters = engine->getMeters();
    auto page = makePage<DynamicsPage>();

    const struct
    {
        const char* what;
        float gate, deEsser, compressorAmount, limiter;
        float inputRms, outputRms, inputGain;
        float level;
    } cases[] = {
        { "reductions everywhere, output sounds", -10.0f, -4.0f, 6.0f, -3.0f, 0.1f, 0.1f, 6.0f, -11.0f },
        { "silent output gives -90", -20.0f, -8.0f, 12.0f, -6.0f, 0.1f, 0.0f, 0.0f, -90.0f },
        { "output below -90 dBFS is silent", -20.0f, -8.0f, 12.0f, -6.0f, 0.1f, 3.0e-5f, 0.0f, -90.0f },
        { "output just above -90 dBFS sounds", -20.0f, -8.0f, 12.0f, -6.0f, 0.01f, 3.2e-5f, 0.0f, -37.0f },
        { "no input: the floor of 1e-9", -20.0f, -8.0f, 12.0f, -6.0f, 0.0f, 0.5f, 0.0f, -87.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        state->updateParams ([&] (ChainParams& p) { p.input.gainDb = c.inputGain; });
        meters.gateGainDb = c.gate;
        meters.deEsserGainDb = c.deEsser;
        meters.compressorReductionDb = c.compressorAmount;
        meters.limiterGainDb = c.limiter;
        meters.inputRms = c.inputRms;
        meters.outputRms = c.outputRms;

        page->refresh();

        // More reduction is taken at once by a meter.
        EXPECT_FLOAT_EQ (page->gateMeter.gainReductionDb, c.gate);
        EXPECT_FLOAT_EQ (page->deEsserMeter.gainReductionDb, c.deEsser);
        EXPECT_FLOAT_EQ (page->compMeter.gainReductionDb, -c.compressorAmount);
        EXPECT_FLOAT_EQ (page->limiterMeter.gainReductionDb, c.limiter);
        EXPECT_NEAR (page->curveView.inputLevelDb, c.level, 0.01f);
    }
}

TEST_F (DynamicsPageTest, TheCurveShowsTheMacroShapedCompressorWhileTheKnobsKeepTheStoredOne)
{
    auto page = makePage<DynamicsPage>();
    auto macros = state->getParams().macros;
    macros.compression = 100.0f;
    state->setMacros (macros);
    page->refresh();

    const auto stored = state->getParams().comp;
    const auto effective = state->getEffectiveParams().comp;
    ASSERT_NE (stored.thresholdDb, effective.thresholdDb) << "the macro must move the compressor";

    EXPECT_FLOAT_EQ (page->curveView.settings.thresholdDb, effective.thresholdDb);
    EXPECT_FLOAT_EQ (page->curveView.settings.ratio, effective.ratio);
    EXPECT_FLOAT_EQ (page->curveView.settings.makeupDb, effective.makeupDb);
    EXPECT_NEAR (page->compThreshold.slider.getValue(), stored.thresholdDb, 1e-4);
    EXPECT_NEAR (page->compRatio.slider.getValue(), stored.ratio, 1e-4);
    EXPECT_NEAR (page->compMakeup.slider.getValue(), stored.makeupDb, 1e-4);
}

TEST_F (DynamicsPageTest, LaysOutOneColumnCompressorFirst)
{
    auto page = makePage<DynamicsPage>();
    const int height = page->layoutContent (1320);

    const Section* order[] = { &page->compSection, &page->gateSection, &page->deEsserSection, &page->limiterSection,
                               &page->levelerSection };
    int y = 20;
    for (const auto* section : order)
    {
        SCOPED_TRACE (section->title);
        EXPECT_EQ (section->getX(), 20);
        EXPECT_EQ (section->getY(), y);
        EXPECT_EQ (section->getWidth(), 1280);
        y = section->getBottom() + 16;
    }
    EXPECT_EQ (height, y);

    // The compressor's row beside its 230 px curve; the gate's nine knobs in one row beside its meter; the auto
    // level without a side part.
    EXPECT_EQ (page->compSection.getHeight(), 90 + 120);
    EXPECT_EQ (page->gateSection.getHeight(), 90 + 120);
    EXPECT_EQ (page->levelerSection.getHeight(), 90 + 100);
    EXPECT_EQ (page->curveView.getWidth(), 230);
    EXPECT_EQ (page->gateMeter.getWidth(), 40);

    // Narrow: the compressor's items wrap into three rows beside the curve.
    page->layoutContent (700);
    EXPECT_EQ (page->compSection.getHeight(), 90 + 300);
}

// Live, through the microphone: while the voice sounds the curve gets a level and the compressor's meter moves down;
// once the microphone is silent and the gate has shut, the curve gets -90 dB and shows no dot.
TEST_F (DynamicsPageTest, LiveSpeechMovesTheCurveAndTheMetersAndSilenceStopsThem)
{
    using namespace vlp::test;
    openDevices (48000.0);
    auto page = makePage<DynamicsPage>();

    float loudest = -200.0f, strongestCompression = 0.0f;
    auto mic = feeder();
    ASSERT_GT (mic.play (germanSpeech (defaultSentence(), 48000.0, 0.6),
                         [&]
                         {
                             page->refresh();
                             loudest = juce::jmax (loudest, page->curveView.inputLevelDb);
                             strongestCompression = juce::jmin (strongestCompression, page->compMeter.gainReductionDb);
                         }),
               100);
    EXPECT_GT (loudest, -40.0f);
    EXPECT_LT (strongestCompression, -1.0f);

    mic.play (silence (2.0), [&] { page->refresh(); });
    EXPECT_FLOAT_EQ (page->curveView.inputLevelDb, -90.0f);
}

} // namespace vlp::ui
