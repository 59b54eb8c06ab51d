/*
 * Drives the audio engine block by block through fake microphone, cable and monitor devices and
 * checks the samples that come out, the recent-sample rings, the meters and the status. Most tests
 * call openDevices() first, publish a parameter set through getLiveParams().write(), then pump
 * input before output, because an output block can only play what an earlier microphone block has
 * put in. Nothing here waits for real time: audio advances by the pumped sample counts, and lost
 * or returned devices are noticed when ticks() is called. A phase counter kept by the test and
 * passed from block to block keeps the test tone continuous.
 */
#include "EngineFixture.h"
#include "LockCounter.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"
#include "support/TransparentParams.h"

#include <cmath>
#include <limits>

namespace vlp::test
{
namespace
{

// The same names register the fake devices, select them in the engine and find them again for
// pumping. The demo devices are spelled differently, so a status that shows demo names cannot come
// from these.
const juce::String kMic = "USB Mikrofon";
const juce::String kCable = "CABLE Input (Test)";
const juce::String kPhones = juce::String::fromUTF8 ("Kopfhörer");

// Advances the caller's phase by n, so the next call continues the sine where this one stopped. At
// 48000 Hz a block of 480 samples holds 4.4 periods of 440 Hz; restarting at 0 for every block
// would put a jump at each block border.
std::vector<float> tone (int n, double freq, float amplitude, std::int64_t& phase, double rate = 48000.0)
{
    std::vector<float> v ((std::size_t)n);
    for (int i = 0; i < n; ++i, ++phase)
        v[(std::size_t)i] = amplitude * (float)std::sin (2.0 * M_PI * freq * (double)phase / rate);
    return v;
}

// Sums in double so that long signals lose no precision; an empty vector gives 0 instead of a
// division by zero. A sine of amplitude 0.3 measures 0.3 / sqrt(2), about 0.212, which is the
// level many tests compare with.
double rmsOf (const std::vector<float>& v)
{
    double sum = 0.0;
    for (float s : v)
        sum += (double)s * s;
    return v.empty() ? 0.0 : std::sqrt (sum / (double)v.size());
}

// Copies the whole ring, oldest sample first: the newest sample is the last element, so a test
// finds its latest block at the end. The flag selects the ring after the chain (true) or before it
// (false).
std::vector<float> recent (AudioEngine& engine, bool processed)
{
    std::vector<float> v (AudioEngine::kRecentSamples);
    engine.copyRecentSamples (v.data(), processed);
    return v;
}

class AudioEngineBlockTest : public EngineFixture
{
protected:
    // The devices must be registered before the engine is created and selects them, and the
    // microphone must offer the rate and block size that setAudioSettings() then asks for. A
    // failed ASSERT leaves only this function, not the calling test.
    void openDevices (int micChannels = 1, double rate = 48000.0, int block = 480)
    {
        auto& alsa = addType ("ALSA");
        auto& mic = addDevice (alsa, kMic, true);
        mic.channels = micChannels;
        mic.defaultRate = rate;
        mic.defaultBufferSize = block;
        mic.rates.addIfNotAlreadyThere (rate);
        mic.bufferSizes.addIfNotAlreadyThere (block);
        addDevice (alsa, kCable, false);
        addDevice (alsa, kPhones, false);
        createEngine();
        engine->setAudioSettings (rate, block);
        ASSERT_EQ (engine->setInputDevice (kMic), "");
        ASSERT_EQ (engine->setCableDevice (kCable), "");
        ASSERT_EQ (engine->setMonitorDevice (kPhones), "");
        ticks (1);
    }

    /** Runs mic, cable and monitor blocks in turn; returns the last `keep` blocks of each output. */
    std::pair<std::vector<float>, std::vector<float>> run (int blocks, int keep, std::int64_t& phase)
    {
        // Only the last blocks are kept, so that the chain's delay and the effect of a changed
        // switch can pass first: run (30, 10, phase) drops blocks 0 to 19 and returns blocks 20 to
        // 29, 4800 samples per output. With keep equal to blocks, even the first block after a
        // change counts.
        std::vector<float> cable, phones;
        for (int b = 0; b < blocks; ++b)
        {
            // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function
            // that returns a value.
            EXPECT_TRUE (pumpInput (kMic, {tone (480, 440.0, 0.3f, phase)}));
            auto c = pumpOutput (kCable, 480);
            auto m = pumpOutput (kPhones, 480);
            if (b >= blocks - keep)
            {
                cable.insert (cable.end(), c.begin(), c.end());
                phones.insert (phones.end(), m.begin(), m.end());
            }
        }
        return {cable, phones};
    }
};

TEST_F (AudioEngineBlockTest, ChannelModeChoosesMixLeftOrRightAndAMonoMicAlwaysItsChannel)
{
    openDevices (2);
    std::vector<float> left (480), right (480);
    // Two ramps that differ at every index, so left, right and mix cannot be confused: at i = 400
    // left is 0.4, right is -0.2 and the mix is 0.1.
    for (int i = 0; i < 480; ++i)
    {
        left[(std::size_t)i] = 0.001f * (float)i;
        right[(std::size_t)i] = -0.4f + 0.0005f * (float)i;
    }

    struct Row
    {
        int mode;
        bool stereo;
        const char* shows;
    } rows[] = {
        {0, true, "mode 0 mixes both channels"},   {1, true, "mode 1 takes the first"},
        {2, true, "mode 2 takes the second"},      {0, false, "a mono microphone in mode 0"},
        {2, false, "a mono microphone in mode 2"},
    };

    for (const auto& row : rows)
    {
        auto p = makeDefaultParams();
        p.input.channel = row.mode;
        engine->getLiveParams().write (p);
        ASSERT_TRUE (pumpInput (kMic, row.stereo ? std::vector<std::vector<float>>{left, right}
                                                 : std::vector<std::vector<float>>{left}));
        const auto got = recent (*engine, false);

        for (int i = 0; i < 480; ++i)
        {
            const float l = left[(std::size_t)i], r = right[(std::size_t)i];
            // A mono microphone has only its one channel, so the mode is ignored there, even mode
            // 2, which would otherwise ask for a second channel. The comparison below is exact,
            // without a tolerance.
            const float expected = ! row.stereo ? l : row.mode == 1 ? l : row.mode == 2 ? r : (l + r) * 0.5f;
            ASSERT_EQ (got[(std::size_t) (AudioEngine::kRecentSamples - 480 + i)], expected)
                << row.shows << " at " << i;
        }
    }
}

// Both writes happen before a block is pumped. Had the first set been used, the last sample would
// be the left channel's 0.1 instead of the right channel's 0.3.
TEST_F (AudioEngineBlockTest, TheNewerOfTwoParameterSetsPublishedBetweenBlocksIsUsed)
{
    openDevices (2);
    const std::vector<float> left (480, 0.1f), right (480, 0.3f);
    auto p = makeDefaultParams();
    p.input.channel = 1;
    engine->getLiveParams().write (p);
    p.input.channel = 2;
    engine->getLiveParams().write (p);
    ASSERT_TRUE (pumpInput (kMic, {left, right}));
    EXPECT_EQ (recent (*engine, false).back(), 0.3f);
}

TEST_F (AudioEngineBlockTest, LongDeviceBlocksAreCutIntoSubBlocksAndEverySampleArrives)
{
    openDevices();
    std::vector<float> big (20000);
    // A ramp that repeats every 997 samples, with values up to 0.498: a piece lost, repeated or
    // swapped where the block is cut would shift the pattern and show up in the sample-by-sample
    // comparison of the block's end.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = (float)((i % 997) * 0.0005);
    ASSERT_TRUE (pumpInput (kMic, {big}));

    const auto got = recent (*engine, false);
    for (int k = 0; k < AudioEngine::kRecentSamples; ++k)
        ASSERT_EQ (got[(std::size_t)k], big[big.size() - (std::size_t)AudioEngine::kRecentSamples + (std::size_t)k]);
}

TEST_F (AudioEngineBlockTest, RecentSamplesStartAsZeros)
{
    openDevices();
    for (bool processed : {false, true})
    {
        const auto got = recent (*engine, processed);
        EXPECT_EQ (rmsOf (got), 0.0);
    }
}

// A program that records the cable in mono adds a stereo cable's two channels at -3 dB each: the voice on a
// stereo cable is 3 dB lower in each channel so that the mono mix has the voice's own level (never more than the
// limiter let through); on a mono cable it is unchanged.
TEST_F (AudioEngineBlockTest, VoiceOnACableOfSeveralChannelsKeepsItsLevelInAMonoMix)
{
    struct Case
    {
        const char* what;
        int channels;
    };
    const Case cases[] = {{"mono cable", 1}, {"stereo cable", 2}};

    engine.reset();
    openDevices();
    // These parameters keep the voice's level, so the output can be measured against the input.
    engine->getLiveParams().write (transparentParams());
    std::int64_t phase = 0;
    const double inputRms = 0.3 / std::sqrt (2.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<std::vector<float>> outs ((std::size_t)c.channels);
        std::vector<float> mix;
        for (int b = 0; b < 30; ++b)
        {
            ASSERT_TRUE (pumpInput (kMic, {tone (480, 440.0, 0.3f, phase)}));
            // Pumped on the device directly, because the number of channels comes from the size of
            // outs and changes from case to case.
            ASSERT_TRUE (running (kCable)->pump ({}, outs, 480));
            if (b < 20)
                continue;
            for (std::size_t i = 0; i < 480; ++i)
            {
                // With two channels each carries v / sqrt(2); their sum is sqrt(2) * v, and
                // dividing by sqrt(2) gives v again. With one channel the divisor is 1. Both cases
                // must therefore reach the same 0.212.
                double sum = 0.0;
                for (const auto& ch : outs)
                    sum += ch[i];
                mix.push_back ((float)(sum / std::sqrt ((double)c.channels))); // the sound server's mono mix
            }
            for (const auto& ch : outs)
                EXPECT_EQ (ch, outs.front()) << "every channel carries the same voice";
        }
        EXPECT_NEAR (rmsOf (mix), inputRms, 0.01);
    }
}

TEST_F (AudioEngineBlockTest, VoiceReachesTheCableAndTheMonitorFollowsItsSwitches)
{
    engine.reset();
    openDevices();
    engine->getLiveParams().write (transparentParams());
    std::int64_t phase = 0;
    const double inputRms = 0.3 / std::sqrt (2.0);
    const double cableRms = inputRms / std::sqrt (2.0); // the test's cable has two channels: 3 dB lower in each

    // Default routing: the cable plays the voice, the monitor is off.
    auto [cable, phones] = run (30, 10, phase);
    EXPECT_NEAR (rmsOf (cable), cableRms, 0.02);
    EXPECT_EQ (rmsOf (phones), 0.0);

    // Monitoring at half volume.
    engine->setMonitoring (true);
    // The monitor does not get the cable's 3 dB reduction, so half volume means 0.5 * 0.212, about
    // 0.106.
    engine->setMonitorVolume (0.5f);
    std::tie (cable, phones) = run (30, 10, phase);
    EXPECT_NEAR (rmsOf (phones), 0.5 * inputRms, 0.02);

    // Volume 0 silences the monitor at the next block; the cable goes on.
    engine->setMonitorVolume (0.0f);
    // All three blocks are kept and compared with exactly 0, so the very first block after the
    // change must already be silent, without a fade.
    std::tie (cable, phones) = run (3, 3, phase);
    EXPECT_EQ (rmsOf (phones), 0.0);
    EXPECT_NEAR (rmsOf (cable), cableRms, 0.02);

    // Cable routing off: the cable plays silence.
    engine->setCableRouting (false);
    EXPECT_FALSE (engine->isCableRouting());
    std::tie (cable, phones) = run (3, 3, phase);
    EXPECT_EQ (rmsOf (cable), 0.0);
}

// While the cable is away the microphone keeps filling its FIFO until it overflows; when the cable comes back it
// plays the voice of that moment (here silence), never the tone held from more than a second before.
TEST_F (AudioEngineBlockTest, CableThatComesBackNeverPlaysVoiceFromBeforeItsLoss)
{
    engine.reset();
    openDevices();
    engine->getLiveParams().write (transparentParams());
    std::int64_t phase = 0;
    auto [cable, phones] = run (30, 10, phase);
    ASSERT_GT (rmsOf (cable), 0.1);

    // The engine learns of the loss on the next tick; the status is checked before going on, so
    // that the voice below is really recorded without a cable.
    running (kCable)->unplug();
    ticks (1);
    ASSERT_FALSE (engine->getStatus().cableOpen);
    for (int b = 0; b < 200; ++b) // 2 s of voice with no cable: the FIFO overflows
        ASSERT_TRUE (pumpInput (kMic, {tone (480, 440.0, 0.3f, phase)}));
    const std::vector<float> silence (480, 0.0f);
    for (int b = 0; b < 10; ++b) // the chain's own delay runs out (into the full FIFO)
        ASSERT_TRUE (pumpInput (kMic, {silence}));

    types[0].script->find (kCable)->present = true;
    ticks (1); // looked for on every tick after a loss
    ASSERT_NE (running (kCable), nullptr);

    // Silence goes in while these 9600 samples come out, so a tone in them can only have been held
    // in the FIFO. It would measure about 0.15, far above the limit of 0.0001.
    std::vector<float> after;
    for (int b = 0; b < 20; ++b)
    {
        ASSERT_TRUE (pumpInput (kMic, {silence}));
        const auto c = pumpOutput (kCable, 480);
        after.insert (after.end(), c.begin(), c.end());
    }
    EXPECT_LT (rmsOf (after), 1.0e-4) << "the cable played voice from before its loss";

    // Without this second run, a cable that stayed dead after its return would pass the silence
    // check as well.
    std::tie (cable, phones) = run (30, 10, phase);
    EXPECT_GT (rmsOf (cable), 0.1) << "and the voice of the moment plays";
}

TEST_F (AudioEngineBlockTest, MonitorCanPlayTheUnprocessedVoiceWhileTheCableGetsTheProcessedOne)
{
    // Muting makes the two paths easy to tell apart: the tone on the monitor can only be the
    // unprocessed voice, and silence there only the processed one.
    auto muted = transparentParams();
    muted.input.mute = true; // the processed voice is silence

    engine.reset();
    openDevices();
    engine->getLiveParams().write (muted);
    engine->setMonitoring (true);
    engine->setMonitorVolume (1.0f);
    std::int64_t phase = 0;

    engine->setMonitorProcessed (false);
    auto [cable, phones] = run (40, 10, phase);
    EXPECT_LT (rmsOf (cable), 1.0e-4);
    EXPECT_NEAR (rmsOf (phones), 0.3 / std::sqrt (2.0), 0.02);

    engine->setMonitorProcessed (true);
    std::tie (cable, phones) = run (20, 5, phase);
    EXPECT_LT (rmsOf (phones), 1.0e-4);
}

// No microphone is added or selected, yet the cable's callback must still deliver a full block,
// filled with zeros.
TEST_F (AudioEngineBlockTest, OutputsStaySilentUntilTheMicrophoneRuns)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kCable, false);
    createEngine();
    ASSERT_EQ (engine->setCableDevice (kCable), "");
    const auto out = pumpOutput (kCable, 480);
    ASSERT_EQ (out.size(), 480u);
    EXPECT_EQ (rmsOf (out), 0.0);
}

TEST_F (AudioEngineBlockTest, AMonitorWithoutAUsableRatePlaysThePreviewAsAt48kHz)
{
    // A broken driver that reports its rate as not a number: the preview must neither read
    // outside its take nor play noise, and it advances one take sample per output sample.
    auto& alsa = addType ("ALSA");
    auto& phones = addDevice (alsa, kPhones, false);
    phones.rates = {std::numeric_limits<double>::quiet_NaN()};
    phones.defaultRate = std::numeric_limits<double>::quiet_NaN();
    createEngine();
    ASSERT_EQ (engine->setMonitorDevice (kPhones), "");
    ASSERT_NE (running (kPhones), nullptr);
    // Makes sure that the rate which is not a number really reached the open device; otherwise the
    // rest would test an ordinary monitor.
    ASSERT_TRUE (std::isnan (running (kPhones)->getCurrentSampleRate()));

    std::int64_t phase = 0;
    // A take of one second at 48000 Hz; the second take stays empty because only takeA is played.
    engine->setPreviewTake (tone (48000, 1000.0, 0.5f, phase), {}, 48000.0);
    engine->setPreviewSource (PreviewSource::takeA);
    engine->startPreview (false);

    for (int block = 0; block < 10; ++block)
    {
        const auto out = pumpOutput (kPhones, 480);
        ASSERT_EQ (out.size(), 480u);
        for (float s : out)
            ASSERT_TRUE (std::isfinite (s)) << "block " << block;
        EXPECT_GT (rmsOf (out), 0.1) << "block " << block;
    }

    EXPECT_TRUE (engine->isPreviewPlaying());
    // Ten blocks of 480 samples at one take sample per output sample make 4800 of 48000, a
    // progress of 0.1.
    EXPECT_NEAR (engine->getPreviewProgress(), 4800.0 / 48000.0, 1e-9);
}

// The limit follows the device's rate: ten seconds at 44100 Hz are 441000 samples, or 1000 blocks
// of 441. Exactly that many is not yet silence; one more sample is.
TEST_F (AudioEngineBlockTest, TenSecondsOfExactZerosMeanDigitalSilence)
{
    openDevices (1, 44100.0, 441);
    const std::vector<float> zeros (441, 0.0f);

    for (int b = 0; b < 1000; ++b)
        ASSERT_TRUE (pumpInput (kMic, {zeros}));
    ticks (1);
    EXPECT_FALSE (engine->getStatus().digitalSilence) << "exactly 441000 samples";

    ASSERT_TRUE (pumpInput (kMic, {std::vector<float> (1, 0.0f)}));
    EXPECT_TRUE (engine->getStatus().digitalSilence) << "441001 samples";

    auto one = zeros;
    // Very quiet, but not zero: only exact zeros count as digital silence, so a quiet room does
    // not.
    one[200] = 1.0e-6f;
    ASSERT_TRUE (pumpInput (kMic, {one}));
    EXPECT_FALSE (engine->getStatus().digitalSilence) << "a single non-zero sample resets the run";
}

// A run near the top of int must stay there, since signed overflow is undefined in C++ and a
// wrapped, negative count would look like a fresh run. Below the limit it is plain addition: 100 +
// 480 = 580.
TEST_F (AudioEngineBlockTest, ZeroRunStopsAtTheLargestIntInsteadOfWrapping)
{
    EXPECT_EQ (AudioEngine::extendZeroRun (100, 480), 580);
    EXPECT_EQ (AudioEngine::extendZeroRun (std::numeric_limits<int>::max() - 100, 480),
               std::numeric_limits<int>::max());
    EXPECT_EQ (AudioEngine::extendZeroRun (std::numeric_limits<int>::max(), 16384), std::numeric_limits<int>::max());
}

TEST_F (AudioEngineBlockTest, BrokenSamplesDoNotPoisonTheChainTheRingsTheMetersOrTheSilenceCount)
{
    openDevices (2);
    engine->setMonitoring (true);
    engine->setMonitorProcessed (false);
    std::int64_t phase = 0;

    // A run of zeros first, which the broken block must end.
    for (int b = 0; b < 5; ++b)
        ASSERT_TRUE (pumpInput (kMic, {std::vector<float> (480, 0.0f), std::vector<float> (480, 0.0f)}));

    // Started just before the broken block, so that this block falls into the capture.
    engine->startCapture (0.1);
    auto left = tone (480, 440.0, 0.3f, phase);
    auto right = left;
    // The positions cover different ways to break a mix: sample 10 has one channel that is not a
    // number, sample 20 adds opposite infinities, which gives not a number, sample 30 has one
    // infinity, and at sample 40 two finite values overflow float when added.
    left[10] = std::numeric_limits<float>::quiet_NaN();
    left[20] = std::numeric_limits<float>::infinity();
    right[20] = -std::numeric_limits<float>::infinity();
    right[30] = std::numeric_limits<float>::infinity();
    right[40] = std::numeric_limits<float>::max();
    left[40] = std::numeric_limits<float>::max();
    ASSERT_TRUE (pumpInput (kMic, {left, right}));
    // Clean blocks follow because a bad value that entered a filter's memory would keep coming out
    // long after its own block.
    for (int b = 0; b < 10; ++b)
    {
        auto clean = tone (480, 440.0, 0.3f, phase);
        ASSERT_TRUE (pumpInput (kMic, {clean, clean}));
        const auto monitor = pumpOutput (kPhones, 480);
        for (float s : monitor)
            ASSERT_TRUE (std::isfinite (s));
        const auto cable = pumpOutput (kCable, 480);
        for (float s : cable)
            ASSERT_TRUE (std::isfinite (s));
    }

    for (bool processed : {false, true})
        for (float s : recent (*engine, processed))
            ASSERT_TRUE (std::isfinite (s)) << (processed ? "processed ring" : "unprocessed ring");

    for (float s : engine->takeCapture())
        ASSERT_TRUE (std::isfinite (s)) << "capture";

    auto& meters = engine->getMeters();
    // exchange() reads the peak and resets it to 0 in one step; the RMS values are only loaded.
    EXPECT_TRUE (std::isfinite (meters.inputPeak.exchange (0.0f)));
    EXPECT_TRUE (std::isfinite (meters.outputPeak.exchange (0.0f)));
    EXPECT_TRUE (std::isfinite (meters.inputRms.load()));
    EXPECT_TRUE (std::isfinite (meters.outputRms.load()));
    EXPECT_GT (meters.outputRms.load(), 0.01f) << "the chain still passes the voice";

    ticks (1);
    const auto s = engine->getStatus();
    EXPECT_FALSE (s.digitalSilence);
    EXPECT_TRUE (std::isfinite (s.dspLoad));
}

TEST_F (AudioEngineBlockTest, MicrophoneBlockAllocatesNothingAndTakesNoLock)
{
    openDevices (2);
    engine->setMonitoring (true);
    std::int64_t phase = 0;
    // All buffers exist before the counting starts, and processInputBlock() is called directly,
    // because pumping through the fake device builds vectors that would be counted too.
    auto left = tone (480, 440.0, 0.3f, phase);
    auto right = tone (480, 660.0, 0.2f, phase);
    std::vector<float> out (480);
    const float* inputs[] = {left.data(), right.data()};
    float* outputs[] = {out.data()};

    // Warm up, with a parameter change and a noise profile on the way.
    for (int b = 0; b < 20; ++b)
        engine->processInputBlock (inputs, 2, outputs, 1, 480);
    // Published after the warm-up blocks, so the counted blocks below start with a new parameter
    // set and a new noise profile waiting for them.
    auto p = makeDefaultParams();
    p.noise.level = 3;
    p.input.gainDb = 6.0f;
    engine->getLiveParams().write (p);
    engine->setNoiseProfile (std::vector<float> (257, 1.0e-4f));

    {
        // A counter that saw nothing would make the zero below worthless, so it first has to count
        // one known lock. The inner scope ends this probe before the real counting begins.
        ScopedLockCounter probe; // the counter sees the locks it is meant to see
        juce::CriticalSection section;
        const juce::ScopedLock held (section);
        ASSERT_EQ (probe.count(), 1u);
    }

    ScopedAllocationCounter allocations;
    ScopedLockCounter locks;
    for (int b = 0; b < 200; ++b)
        engine->processInputBlock (inputs, 2, outputs, 1, 480);
    // Both counts are read before the first EXPECT, since the test framework may allocate or lock
    // on its own.
    const auto allocated = allocations.count();
    const auto locked = locks.count();
    EXPECT_EQ (allocated, 0u);
    EXPECT_EQ (locked, 0u);
}

TEST_F (AudioEngineBlockTest, DemoInputRunsFiftyBlocksPerHalfSecondAndShowsTheDemoDevices)
{
    openDevices();
    ASSERT_NE (running (kMic), nullptr);

    // Half a second at 48000 Hz in blocks of 480 samples makes 50 blocks. The call also closes the
    // open microphone, as the next check shows.
    engine->runDemoInput (0.5);
    EXPECT_EQ (running (kMic), nullptr) << "a real microphone never runs the chain beside the demo";

    const auto first = recent (*engine, false);
    engine->runDemoInput (0.5);
    const auto second = recent (*engine, false);
    EXPECT_NE (first, second) << "the voice goes on between calls";
    EXPECT_GT (rmsOf (second), 0.0);

    // The ticks, which otherwise look after the devices, must not replace the demo's status with
    // that of the fake ones.
    ticks (3);
    const auto s = engine->getStatus();
    EXPECT_TRUE (s.inputOpen);
    EXPECT_EQ (s.inputDevice, "USB-Mikrofon");
    EXPECT_EQ (s.inputSampleRate, 48000.0);
    EXPECT_EQ (s.bufferSize, 480);
    EXPECT_TRUE (s.cablePresent);
    EXPECT_TRUE (s.cableOpen);
    EXPECT_EQ (s.cableDevice, juce::String ("CABLE Input"));
}

} // namespace
} // namespace vlp::test

namespace vlp::test
{
namespace
{

// A length of 0.0 puts the start itself to the test: the set published just before must already be
// in the chain, seen by the latency of 0 that belongs to the transparent parameters.
TEST_F (AudioEngineBlockTest, DemoInputStartsWithTheNewestPublishedParameters)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kMic, true);
    createEngine();
    auto p = transparentParams();
    engine->getLiveParams().write (p);
    engine->runDemoInput (0.0);
    EXPECT_EQ (engine->getLiveChain().getLatencySamples(), 0);
}

} // namespace
} // namespace vlp::test
