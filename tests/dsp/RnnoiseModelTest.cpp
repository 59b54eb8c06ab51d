/*
 * Pushes speech, noise and tones through RnnoiseModel and checks its timing, voice probabilities,
 * state handling, memory use and the agreement of its native and module layers. The model carries
 * state from one frame to the next, so an output depends on the frames before it, and runs that
 * are to be compared must start from the same state. create() sets that state up, reset() returns
 * to it and destroy() gives the memory back; without create() the input is passed on with a delay.
 * Where two runs must agree, their outputs are compared exactly, since a difference in carried
 * state would show there.
 */
#include "dsp/RnnoiseModel.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vlp
{
namespace
{
using test::Signal;

constexpr int kFrame = RnnoiseModel::kFrameSize;

/** Runs a signal (full scale floats) through the model frame by frame; the result is in full scale too. */
Signal denoise (RnnoiseModel& model, const Signal& input, std::vector<float>* probabilities = nullptr)
{
    // A tail shorter than one frame is not processed and stays zero. The model is not reset here,
    // so the run continues from whatever state it already holds.
    Signal output (input.size(), 0.0f);
    std::vector<float> in ((size_t)kFrame), out ((size_t)kFrame);
    for (size_t start = 0; start + kFrame <= input.size(); start += kFrame)
    {
        // The model works at 16-bit scale: 1.0 goes in as 32767, and the result is divided by the
        // same factor.
        for (int i = 0; i < kFrame; ++i)
            in[(size_t)i] = input[start + (size_t)i] * 32767.0f;
        const float p = model.processFrame (out.data(), in.data());
        if (probabilities != nullptr)
            probabilities->push_back (p);
        for (int i = 0; i < kFrame; ++i)
            output[start + (size_t)i] = out[(size_t)i] / 32767.0f;
    }
    return output;
}

/** A few seconds of speech in brown noise, cut to whole frames. */
Signal noisySpeech()
{
    auto speech = test::germanSpeech ("Heute testen wir die Sprachverarbeitung.");
    auto noise = test::brownNoise (-40.0, (double)speech.size() / 48000.0, 7);
    auto s = test::mix (speech, noise);
    // Rounds the length down to a multiple of the frame size, so denoise() leaves no unprocessed
    // zeros at the end.
    s.resize (s.size() / kFrame * kFrame);
    return s;
}

/** Virtual size of this process in kB, from /proc. */
long virtualSizeKb()
{
    std::ifstream status ("/proc/self/status");
    std::string key;
    // Stays -1 when the file cannot be read or has no such line; the caller checks for a positive
    // value before using it.
    long value = -1;
    while (status >> key)
    {
        if (key == "VmSize:")
        {
            status >> value;
            break;
        }
        // Skips the rest of the line, so the next word read is a key again.
        status.ignore (1 << 12, '\n');
    }
    return value;
}

TEST (RnnoiseModel, CreatesAStateAndDenoisesWithOneFrameOfLag)
{
    RnnoiseModel model;
    EXPECT_FALSE (model.isCreated());
    EXPECT_EQ (model.getMemoryPages(), 0u);

    ASSERT_TRUE (model.create());
    EXPECT_TRUE (model.isCreated());
    EXPECT_GE (model.getMemoryPages(), 256u);

    const auto input = noisySpeech();
    std::vector<float> probabilities;
    const auto output = denoise (model, input, &probabilities);

    // The denoised voice is the input one frame later.
    EXPECT_EQ (test::bestLag (input, output, 3 * kFrame), kFrame);
    // The best lag could also come from a weak match, so the likeness at that lag is checked as
    // well.
    EXPECT_GT (test::correlationAt (input, output, kFrame), 0.9);

    for (float p : probabilities)
    {
        EXPECT_GE (p, 0.0f);
        EXPECT_LE (p, 1.0f);
    }
    // One confident frame is enough, since pauses in the speech may rightly read as no voice.
    float highest = 0.0f;
    for (float p : probabilities)
        highest = std::max (highest, p);
    EXPECT_GT (highest, 0.9f) << "the voice must be recognised somewhere";
}

TEST (RnnoiseModel, SilenceStaysSilentAndReadsAsNoVoice)
{
    RnnoiseModel model;
    ASSERT_TRUE (model.create());
    std::vector<float> probabilities;
    const auto output = denoise (model, test::silence (0.5), &probabilities);
    // Asks for exact zeros, so even the faintest noise added by the model would fail.
    EXPECT_EQ (test::peakOf (output), 0.0f);
    for (float p : probabilities)
        EXPECT_LT (p, 0.1f);
}

TEST (RnnoiseModel, ResetGivesTheOutputOfAFreshState)
{
    const auto input = noisySpeech();

    RnnoiseModel fresh;
    ASSERT_TRUE (fresh.create());
    const auto expected = denoise (fresh, input);

    RnnoiseModel used;
    ASSERT_TRUE (used.create());
    // The output is dropped; this run only fills the state with history that reset() has to clear.
    denoise (used, input);
    used.reset();
    EXPECT_EQ (denoise (used, input), expected);
}

TEST (RnnoiseModel, ThousandsOfResetsDoNotGrowTheMemory)
{
    RnnoiseModel model;
    ASSERT_TRUE (model.create());
    Signal frame = test::whiteNoise (-30.0, (double)kFrame / 48000.0, 3);
    denoise (model, frame);
    // Read after one processed frame, so memory claimed by the first call is not mistaken for
    // growth.
    const auto pages = model.getMemoryPages();

    // Even a small allocation left behind by each reset would add up over 5000 rounds.
    for (int i = 0; i < 5000; ++i)
        model.reset();

    EXPECT_EQ (model.getMemoryPages(), pages);
    EXPECT_TRUE (model.isCreated());
}

TEST (RnnoiseModel, InstancesShareNoState)
{
    const auto input = noisySpeech();
    const auto other = test::whiteNoise (-20.0, (double)input.size() / 48000.0, 11);

    RnnoiseModel alone;
    ASSERT_TRUE (alone.create());
    const auto expected = denoise (alone, input);

    // Two instances driven in turns, frame by frame, with different signals.
    RnnoiseModel a, b;
    ASSERT_TRUE (a.create());
    ASSERT_TRUE (b.create());
    Signal outA (input.size(), 0.0f);
    std::vector<float> in ((size_t)kFrame), out ((size_t)kFrame), inB ((size_t)kFrame);
    for (size_t start = 0; start + kFrame <= input.size(); start += kFrame)
    {
        for (int i = 0; i < kFrame; ++i)
        {
            in[(size_t)i] = input[start + (size_t)i] * 32767.0f;
            inB[(size_t)i] = other[start + (size_t)i] * 32767.0f;
        }
        // b has to run first because both write to out: the loop below must find the samples of a
        // there.
        b.processFrame (out.data(), inB.data());
        a.processFrame (out.data(), in.data());
        for (int i = 0; i < kFrame; ++i)
            outA[start + (size_t)i] = out[(size_t)i] / 32767.0f;
    }
    EXPECT_EQ (outA, expected);
}

TEST (RnnoiseModel, TwoThreadsDenoiseAtOnceWithoutDisturbingEachOther)
{
    const auto input = noisySpeech();
    RnnoiseModel reference;
    ASSERT_TRUE (reference.create());
    const auto expected = denoise (reference, input);

    // Each thread writes only its own slot and both merely read the input, so no lock is needed.
    // If create() fails, the slot stays empty and the comparison at the end fails.
    Signal results[2];
    std::thread threads[2];
    // t is captured by value, because the loop goes on changing it while the threads run.
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread (
            [&input, &results, t]
            {
                RnnoiseModel model;
                if (model.create())
                    results[t] = denoise (model, input);
            });
    // The results may be read only after both threads have finished, and destroying a std::thread
    // that is still joinable would end the program.
    for (auto& t : threads)
        t.join();

    EXPECT_EQ (results[0], expected);
    EXPECT_EQ (results[1], expected);
}

TEST (RnnoiseModel, DestroyGivesBackTheWholeMemory)
{
    {
        RnnoiseModel warmUp; // the runtime's one-time set-up is not counted
        ASSERT_TRUE (warmUp.create());
    }
    // Address space is measured instead of resident memory, because it also counts memory that was
    // reserved but never touched.
    const long before = virtualSizeKb();
    ASSERT_GT (before, 0);

    for (int i = 0; i < 20; ++i)
    {
        RnnoiseModel model;
        ASSERT_TRUE (model.create());
        // The destructor still runs on the emptied model at the end of each round, so it has to
        // cope with nothing being left to free.
        model.destroy();
        EXPECT_FALSE (model.isCreated());
        EXPECT_EQ (model.getMemoryPages(), 0u);
    }

    // Twenty leaked instances would hold far more than 64 MB of address space.
    EXPECT_LT (virtualSizeKb() - before, 64L * 1024L);
}

/** The bit patterns of a frame's samples: equal patterns are equal outputs, signed zeros and NaNs included. */
std::vector<std::uint32_t> bitsOf (const std::vector<float>& samples)
{
    std::vector<std::uint32_t> bits (samples.size());
    std::memcpy (bits.data(), samples.data(), samples.size() * sizeof (float));
    return bits;
}

// The voice probability is a single float and is compared in the same way. Copying the bytes is a
// well-defined way to read its bits, unlike a pointer cast.
std::uint32_t bitsOf (float value)
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

TEST (RnnoiseModel, NativeLayersGiveTheModulesOutputBitForBit)
{
    // Speech with pauses, digital silence after a voice (the network's state decays toward denormals),
    // noise from barely there to clipping, a sweep, and values far beyond 16-bit scale.
    auto speechThenSilence = noisySpeech();
    const auto pause = test::silence (1.0);
    speechThenSilence.insert (speechThenSilence.end(), pause.begin(), pause.end());
    Signal loud = test::whiteNoise (0.0, 0.3, 5);
    for (auto& v : loud)
        v *= 40.0f;

    const struct
    {
        const char* name;
        Signal signal;
    } cases[] = {
        {"speech in noise, then silence", speechThenSilence},
        {"silence", test::silence (0.5)},
        {"white noise -20 dBFS", test::whiteNoise (-20.0, 1.0, 11)},
        {"white noise -120 dBFS", test::whiteNoise (-120.0, 0.5, 12)},
        {"brown noise -40 dBFS", test::brownNoise (-40.0, 1.0, 13)},
        {"sweep", test::sweep (50.0, 20000.0, 0.5, 1.0)},
        {"far beyond full scale", loud},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RnnoiseModel native, module;
        ASSERT_TRUE (native.create());
        // Only this instance leaves the native layers; the other keeps its default, so each frame
        // is computed once by either side from the same input.
        module.setNativeKernels (false);
        ASSERT_TRUE (module.create());

        std::vector<float> in ((size_t)kFrame), outNative ((size_t)kFrame), outModule ((size_t)kFrame);
        int frame = 0;
        for (size_t start = 0; start + kFrame <= c.signal.size(); start += kFrame, ++frame)
        {
            for (int i = 0; i < kFrame; ++i)
                in[(size_t)i] = c.signal[start + (size_t)i] * 32767.0f;
            const float pNative = native.processFrame (outNative.data(), in.data());
            const float pModule = module.processFrame (outModule.data(), in.data());
            // Stops at the first frame that differs: state carries over, so later frames would
            // differ merely as a consequence.
            ASSERT_EQ (bitsOf (pNative), bitsOf (pModule)) << "frame " << frame;
            ASSERT_EQ (bitsOf (outNative), bitsOf (outModule)) << "frame " << frame;
        }
        // Guards against a signal so short that the loop compares next to nothing.
        EXPECT_GT (frame, 10);
    }
}

TEST (RnnoiseModel, SwitchingBetweenNativeAndModuleLayersMidwayChangesNothing)
{
    const auto input = noisySpeech();
    RnnoiseModel reference;
    reference.setNativeKernels (false);
    ASSERT_TRUE (reference.create());
    const auto expected = denoise (reference, input);

    // The native layers keep their state where the module keeps it: every few frames the other side goes on.
    RnnoiseModel model;
    ASSERT_TRUE (model.create());
    Signal output (input.size(), 0.0f);
    std::vector<float> in ((size_t)kFrame), out ((size_t)kFrame);
    int frame = 0;
    for (size_t start = 0; start + kFrame <= input.size(); start += kFrame, ++frame)
    {
        // Integer division gives runs of seven frames: 0 to 6 are native, 7 to 13 use the module,
        // 14 to 20 are native again. State that one side kept to itself would be stale after a
        // switch.
        model.setNativeKernels (frame / 7 % 2 == 0);
        for (int i = 0; i < kFrame; ++i)
            in[(size_t)i] = input[start + (size_t)i] * 32767.0f;
        model.processFrame (out.data(), in.data());
        for (int i = 0; i < kFrame; ++i)
            output[start + (size_t)i] = out[(size_t)i] / 32767.0f;
    }
    EXPECT_EQ (bitsOf (output), bitsOf (expected));
}

TEST (RnnoiseModel, WithoutAStateTheInputPassesWithTheSameLag)
{
    RnnoiseModel model; // never created
    const auto input = test::sine (440.0, 0.3, 0.1);
    std::vector<float> probabilities;
    // Four whole frames leave no unprocessed tail; the sine must hold at least that many samples.
    Signal trimmed (input.begin(), input.begin() + 4 * kFrame);
    const auto output = denoise (model, trimmed, &probabilities);

    // The first output frame has no input one frame earlier and is not compared. Scaling by 32767
    // and back may round, hence the comparison with a small tolerance.
    for (size_t i = 0; i + kFrame < trimmed.size(); ++i)
        ASSERT_FLOAT_EQ (output[i + kFrame], trimmed[i]) << i;
    for (float p : probabilities)
        EXPECT_EQ (p, 1.0f);
}

} // namespace
} // namespace vlp
