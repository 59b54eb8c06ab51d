/*
 * Checks the PulseAudio device type against a sound server that the fixture holds for each test,
 * so the sinks and sources are the ones the test adds. The first test covers scanning: naming,
 * order, default device, active ports and creating devices by name. The second opens a stream,
 * counts callbacks through a small callback object, then unloads the sink under it and watches the
 * device stop. Counters are atomic because the callbacks arrive on a thread other than the test's.
 */
#include "audio/OutputPorts.h"
#include "audio/PulseAudioDeviceType.h"
#include "support/PrivateSoundServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vlp
{
namespace
{

/** Counts what a device hands to its callback. */
struct CountingCallback : juce::AudioIODeviceCallback
{
    // A call may carry several blocks at once. With a block size of 480, n = 960 leaves no
    // remainder and passes, while n = 500 leaves 20 and counts as odd.
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int n,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int ch = 0; ch < numOutputs; ++ch)
            juce::FloatVectorOperations::fill (outputs[ch], 0.25f, n);
        // Counts calls, not blocks: a call with two blocks adds one.
        blocks.fetch_add (1);
        if (n % blockSize != 0)
            oddSizes.fetch_add (1);
    }

    // The device's actual buffer size is the measure, not the size the test requested.
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override { blockSize = device->getCurrentBufferSizeSamples(); }
    void audioDeviceStopped() override {}
    void audioDeviceError (const juce::String&) override { errors.fetch_add (1); }

    // Until the device sets it, 1 divides every size, so no call can count as odd.
    int blockSize = 1;
    std::atomic<int> blocks{0}, oddSizes{0}, errors{0};
};

// Polls every 10 ms and returns as soon as the condition holds, so the limit costs time only on
// failure.
bool waitFor (const std::function<bool()>& condition, int milliseconds = 3000)
{
    for (const auto until = juce::Time::getMillisecondCounter() + (juce::uint32)milliseconds;
         juce::Time::getMillisecondCounter() < until;)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    // One last look, for a condition that came true during the final sleep.
    return condition();
}

class PulseAudioDeviceTypeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running.
        if (server.getStartError().isNotEmpty())
            GTEST_SKIP() << "Kein eigener Soundserver: " << server.getStartError();
    }

    // As a fixture member it outlives the devices, which are locals of the test bodies.
    PrivateSoundServer server;
};

TEST_F (PulseAudioDeviceTypeTest, ListsDevicesByDescriptionWithoutMonitorsAndWithUniqueNames)
{
    ASSERT_TRUE (server.addSink ("speakers", "Lautsprecher"));
    // The same description as the first sink, which forces the scan to tell the two apart.
    ASSERT_TRUE (server.addSink ("speakers_two", "Lautsprecher"));
    ASSERT_TRUE (server.addSource ("headset_mic", "Headset Mikrofon"));
    ASSERT_TRUE (server.addRemappedMonitor ("cable_out", "speakers", "CABLE Output"));
    // The sink added second becomes the default, so the expected order cannot come from the order
    // of adding.
    server.pactl ({"set-default-sink", "speakers_two"});

    PulseAudioDeviceType type;
    EXPECT_EQ (type.getTypeName(), "PulseAudio");
    type.scanForDevices();

    const auto outputs = type.getDeviceNames (false);
    const auto inputs = type.getDeviceNames (true);
    EXPECT_EQ (outputs.joinIntoString ("|"), "Lautsprecher (speakers_two)|Lautsprecher")
        << "the second one carries its name, and the server's default comes first";
    EXPECT_TRUE (inputs.contains ("Headset Mikrofon"));
    EXPECT_TRUE (inputs.contains ("CABLE Output")) << "a source made from a monitor is a source like any other";
    for (auto& name : inputs)
        EXPECT_FALSE (name.startsWith ("Monitor of ")) << name;
    EXPECT_EQ (type.getDefaultDeviceIndex (false), 0);

    // The scan tells each output's active port; a null sink has none.
    rememberActivePorts ({ { "Lautsprecher", "stale-port", "Stale" } });
    // The second scan has to replace the stale port planted just before it.
    type.scanForDevices();
    EXPECT_EQ (findActivePort ("Lautsprecher").portName, "");
    EXPECT_EQ (findActivePort ("Lautsprecher (speakers_two)").output, "Lautsprecher (speakers_two)");

    EXPECT_EQ (type.createDevice ("Gibt es nicht", {}), nullptr);
    // With an empty output name the device is input only and goes by the input's name.
    std::unique_ptr<juce::AudioIODevice> device (type.createDevice ({}, "Headset Mikrofon"));
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getName(), "Headset Mikrofon");
    EXPECT_EQ (type.getIndexOfDevice (device.get(), true), inputs.indexOf ("Headset Mikrofon"));
}

// The stream is pinned to its sink: when the sink goes, the device stops and reports it; the server does not
// move the voice to the default sink (the speakers).
TEST_F (PulseAudioDeviceTypeTest, OutputRunsInWholeBlocksAndStopsInsteadOfMovingWhenItsSinkGoes)
{
    ASSERT_TRUE (server.addSink ("speakers", "Lautsprecher"));
    // The module's number is kept because unloading it later is what makes the sink disappear.
    const int cableModule = server.load ({"module-null-sink", "sink_name=cable",
                                          "sink_properties='device.description=\"CABLE Input\"'"});
    ASSERT_GE (cableModule, 0);
    // Gives the server another sink to which it could move the stream.
    server.pactl ({"set-default-sink", "speakers"});

    PulseAudioDeviceType type;
    type.scanForDevices();
    std::unique_ptr<juce::AudioIODevice> device (type.createDevice ("CABLE Input", {}));
    ASSERT_NE (device, nullptr);

    juce::BigInteger stereo;
    // Sets bits 0 and 1, one for each channel, hence the count of 2 below.
    stereo.setRange (0, 2, true);
    // An empty string means success. 480 samples at 48 kHz last 10 ms.
    ASSERT_EQ (device->open ({}, stereo, 48000.0, 480), "");
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), 480);
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 2);

    CountingCallback callback;
    device->start (&callback);
    ASSERT_TRUE (waitFor ([&] { return callback.blocks.load() > 20; })) << "no blocks from the server";
    EXPECT_TRUE (device->isPlaying());
    EXPECT_EQ (callback.oddSizes.load(), 0) << "every call carries whole blocks";
    EXPECT_GT (device->getOutputLatencyInSamples(), 0) << "the server's latency is reported";

    ASSERT_TRUE (server.unload (cableModule));
    // The device stops playing first and tells its callback right after, on the server's thread.
    EXPECT_TRUE (waitFor ([&] { return ! device->isPlaying() && callback.errors.load() > 0; }))
        << "the device still claims to play, or said nothing";
    EXPECT_EQ (callback.errors.load(), 1);
    // The device has not been closed yet, so a missing stream is not the work of close().
    EXPECT_FALSE (server.pactl ({"list", "sink-inputs"}).contains ("application.name = \"Vellora Pro\""))
        << "the stream moved to another sink";

    const int blocks = callback.blocks.load();
    // Time for about 20 blocks of 10 ms, had the stream gone on.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_EQ (callback.blocks.load(), blocks) << "no more blocks once the sink is gone";
    device->close();

    // A device whose sink went between the scan and the open reports why, in German.
    std::unique_ptr<juce::AudioIODevice> stale (type.createDevice ("CABLE Input", {}));
    // No scan has run since the unload, so the type still knows the name; the missing sink shows
    // only at open.
    ASSERT_NE (stale, nullptr);
    const auto error = stale->open ({}, stereo, 48000.0, 480);
    EXPECT_TRUE (error.startsWith (juce::String::fromUTF8 ("Soundserver-Gerät lässt sich nicht öffnen"))) << error;
    EXPECT_FALSE (stale->isOpen());
}

} // namespace
} // namespace vlp
