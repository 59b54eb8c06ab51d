#include "audio/PipeWireDeviceType.h"
#include "audio/PulseAudioDeviceType.h"
#include "platform/VirtualCable.h"
#include "support/PrivateSoundServer.h"
#include "support/Signals.h"
#include "support/SoundServerStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vlp
{
namespace
{

using test::Signal;

constexpr double kRate = 48000.0;
constexpr float kToneAmplitude = 0.25f; // -12 dBFS peak
constexpr double kToneHz = 1000.0;

juce::String quoted (const juce::String& key, const juce::String& description)
{
    return key + "='device.description=\"" + description + "\"'";
}

/** Plays a 1 kHz tone into an output, or keeps what an input hands over; notes every call's size. */
struct ToneCallback : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int n, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int i = 0; i < n; ++i)
        {
            const auto sample = kToneAmplitude * (float)std::sin (2.0 * M_PI * kToneHz * (double)(played + i) / kRate);
            for (int ch = 0; ch < numOutputs; ++ch)
                outputs[ch][i] = sample;
        }
        played += n;

        if (numInputs > 0 && kept.size() + (size_t)n <= kept.capacity())
            kept.insert (kept.end(), inputs[0], inputs[0] + n);

        calls.fetch_add (1);
        frames.fetch_add (n);
        if (int expected = -1; ! firstSize.compare_exchange_strong (expected, n) && n != expected)
            oddSizes.fetch_add (1);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override
    {
        kept.reserve ((size_t)(kRate * 10.0));
    }
    void audioDeviceStopped() override { stopped.fetch_add (1); }
    void audioDeviceError (const juce::String& message) override
    {
        std::lock_guard<std::mutex> guard (lock);
        errorText = message;
        errors.fetch_add (1);
    }

    /** What the input kept, from the second half second on. */
    Signal settled() const { return kept.size() > 24000 ? Signal (kept.begin() + 24000, kept.end()) : Signal(); }

    std::int64_t played = 0;
    std::vector<float> kept; // the data thread appends (no allocation: reserved); read once the device stopped
    std::atomic<int> calls{0}, frames{0}, oddSizes{0}, errors{0}, stopped{0};
    std::atomic<int> firstSize{-1}; // frames of the first call
    std::mutex lock;
    juce::String errorText;
};

bool waitFor (const std::function<bool()>& condition, int milliseconds = 3000)
{
    for (const auto until = juce::Time::getMillisecondCounter() + (juce::uint32)milliseconds;
         juce::Time::getMillisecondCounter() < until;)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return condition();
}

juce::BigInteger channels (int count)
{
    juce::BigInteger bits;
    bits.setRange (0, count, true);
    return bits;
}

class PipeWireDeviceTypeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.emplace (PrivateSoundServer::Kind::pipeWire);
        if (server->getStartError().isNotEmpty())
            GTEST_SKIP() << "Kein eigener PipeWire-Server: " << server->getStartError();
    }

    /** The test's microphone (fed by playing into "mic_feed") and the cable the program makes. */
    void loadMicrophoneAndCable()
    {
        ASSERT_GE (server->load ({"module-null-sink", "sink_name=mic_feed", "rate=48000", quoted ("sink_properties", "Mic Feed")}), 0);
        ASSERT_GE (server->load ({"module-remap-source", "source_name=test_mic", "master=mic_feed.monitor", "rate=48000",
                                  quoted ("source_properties", "Test Mic")}), 0);
        ASSERT_EQ (VirtualCable::create(), "");
    }

    std::unique_ptr<juce::AudioIODevice> openDevice (PipeWireDeviceType& type, const juce::String& name, bool input, int block)
    {
        // A node the server made a moment ago may not be listed yet on a busy machine.
        waitFor ([&] { return type.getDeviceNames (input).contains (name) || (type.scanForDevices(), false); });
        std::unique_ptr<juce::AudioIODevice> device (input ? type.createDevice ({}, name) : type.createDevice (name, {}));
        if (device == nullptr)
        {
            ADD_FAILURE() << name << " is not listed: " << type.getDeviceNames (input).joinIntoString (", ");
            return nullptr;
        }
        // Two channels asked for, as the engine asks: a mono node gives one.
        const auto error = input ? device->open (channels (2), {}, kRate, block) : device->open ({}, channels (2), kRate, block);
        EXPECT_EQ (error, "") << name;
        return error.isEmpty() ? std::move (device) : nullptr;
    }

    std::optional<PrivateSoundServer> server; // reset by a test to take the server away
};

// Stored device names must keep working when the type changes: the PipeWire type lists what the PulseAudio type
// lists on the same server, in the same order (the server's default first), monitors of sinks left out.
TEST_F (PipeWireDeviceTypeTest, ListsTheSameNamesAsThePulseAudioTypeOnTheSameServer)
{
    ASSERT_TRUE (server->addSink ("speakers", "Lautsprecher"));
    ASSERT_TRUE (server->addSink ("speakers_two", "Lautsprecher"));
    ASSERT_TRUE (server->addRemappedMonitor ("headset_mic", "speakers", juce::String::fromUTF8 ("Headset-Mikrofon (Kopfhörer)")));
    loadMicrophoneAndCable();
    server->pactl ({"set-default-sink", "speakers_two"});
    server->pactl ({"set-default-source", "test_mic"});
    std::this_thread::sleep_for (std::chrono::milliseconds (300)); // the session manager takes the defaults

    PulseAudioDeviceType pulse;
    PipeWireDeviceType pipeWire;
    EXPECT_EQ (pipeWire.getTypeName(), "PipeWire");
    pulse.scanForDevices();
    pipeWire.scanForDevices();

    for (const bool inputs : {false, true})
    {
        SCOPED_TRACE (inputs ? "inputs" : "outputs");
        const auto expected = pulse.getDeviceNames (inputs);
        EXPECT_EQ (pipeWire.getDeviceNames (inputs).joinIntoString ("|"), expected.joinIntoString ("|"));
        EXPECT_EQ (pipeWire.getDefaultDeviceIndex (inputs), 0);
    }
    EXPECT_EQ (pipeWire.getDeviceNames (false)[0], "Lautsprecher (speakers_two)") << "the server's default sink comes first";
    EXPECT_EQ (pipeWire.getDeviceNames (true)[0], "Test Mic") << "the server's default source comes first";
    EXPECT_TRUE (pipeWire.getDeviceNames (false).contains ("CABLE Input"));
    EXPECT_TRUE (pipeWire.getDeviceNames (true).contains ("CABLE Output"));

    EXPECT_EQ (pipeWire.createDevice ("Gibt es nicht", {}), nullptr);
    std::unique_ptr<juce::AudioIODevice> device (pipeWire.createDevice ({}, "Test Mic"));
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getName(), "Test Mic");
    EXPECT_EQ (device->getTypeName(), "PipeWire");
    EXPECT_EQ (pipeWire.getIndexOfDevice (device.get(), true), 0);
    EXPECT_EQ (pipeWire.getIndexOfDevice (device.get(), false), -1);
    EXPECT_TRUE (PipeWireDeviceType::serverAnswers());
}

// The median level of a signal's 10 ms pieces (at 48 kHz), in dBFS.
static double medianPieceRmsDb (const Signal& signal)
{
    constexpr std::int64_t kPieceSamples = 480;
    std::vector<double> levels;
    for (std::int64_t start = 0; start + kPieceSamples <= (std::int64_t) signal.size(); start += kPieceSamples)
        levels.push_back (test::rmsDb (signal, start, start + kPieceSamples));
    if (levels.empty())
        return -120.0;
    std::nth_element (levels.begin(), levels.begin() + (std::ptrdiff_t) levels.size() / 2, levels.end());
    return levels[levels.size() / 2];
}

// A tone played into the microphone arrives in the input's callback at its level, and a tone the output's callback
// plays arrives on "CABLE Output" at its level (the program's cable is mono), for block sizes the settings offer:
// both devices are one node in the graph, so every call of either carries one cycle of the graph (its quantum,
// whatever block was asked for), the same for both; the devices' clocks run at the rate, and the reported latencies
// lie within a few blocks.
TEST_F (PipeWireDeviceTypeTest, ToneArrivesAtItsLevelOneGraphCycleAtATimeForEveryBlockSizeOffered)
{
    loadMicrophoneAndCable();
    const int blockSizes[] = {128, 256, 480, 1024};

    for (const int block : blockSizes)
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        PipeWireDeviceType type;
        type.scanForDevices();
        auto microphone = openDevice (type, "Test Mic", true, block);
        auto cable = openDevice (type, "CABLE Input", false, block);
        ASSERT_NE (microphone, nullptr);
        ASSERT_NE (cable, nullptr);
        EXPECT_EQ (cable->getActiveOutputChannels().countNumberOfSetBits(), 1) << "the program's cable is mono";
        EXPECT_EQ (microphone->getActiveInputChannels().countNumberOfSetBits(), 2);
        EXPECT_EQ (microphone->getCurrentBufferSizeSamples(), cable->getCurrentBufferSizeSamples()) << "one cycle for both";
        EXPECT_TRUE (PipeWireDeviceType::shareOneCycle (microphone.get(), cable.get()));
        EXPECT_FALSE (PipeWireDeviceType::shareOneCycle (cable.get(), microphone.get()));

        SoundServerStreams streams;
        ASSERT_TRUE (streams.isConnected());
        const auto recordings = streams.record ({"vellora_cable_output"});
        ASSERT_EQ (recordings.size(), 1u);
        ASSERT_GE (streams.play ("mic_feed", test::sine (kToneHz, kToneAmplitude, 3.0), false), 0);

        ToneCallback heard, played;
        microphone->start (&heard);
        cable->start (&played);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        std::this_thread::sleep_for (std::chrono::milliseconds (2000));
        const auto inputLatency = microphone->getInputLatencyInSamples();
        const auto outputLatency = cable->getOutputLatencyInSamples();
        microphone->stop();
        cable->stop();
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

        for (const auto* callback : {&heard, &played})
        {
            EXPECT_GT (callback->calls.load(), 0);
            EXPECT_EQ (callback->oddSizes.load(), 0) << "every call carries one cycle of the graph";
            EXPECT_EQ (callback->firstSize.load(), cable->getCurrentBufferSizeSamples()) << "a cycle is what the device tells";
            EXPECT_NEAR (callback->frames.load() / seconds, kRate, kRate * 0.1) << "the clock runs at its rate";
            EXPECT_EQ (callback->stopped.load(), 1);
            EXPECT_EQ (callback->errors.load(), 0);
        }
        // Started and stopped one after the other, a few cycles apart.
        EXPECT_NEAR (played.calls.load(), heard.calls.load(), 10) << "the microphone and the cable run in the same cycles";

        // The level is judged on the typical 10 ms piece: a cycle the server dropped on an overloaded machine lowers
        // the mean without changing the level at which the tone arrives.
        const auto microphoneHeard = heard.settled();
        ASSERT_GT (microphoneHeard.size(), 24000u);
        EXPECT_NEAR (medianPieceRmsDb (microphoneHeard), test::rmsDb (test::sine (kToneHz, kToneAmplitude, 1.0)), 0.5);

        const auto onCable = streams.recorded (recordings[0]);
        ASSERT_GT (onCable.size(), 48000u);
        const Signal lastSecond (onCable.end() - 48000, onCable.end());
        EXPECT_NEAR (medianPieceRmsDb (lastSecond), test::rmsDb (test::sine (kToneHz, kToneAmplitude, 1.0)), 0.5);

        EXPECT_GE (inputLatency, 0);
        EXPECT_LE (inputLatency, 4 * std::max (block, 1024));
        EXPECT_GE (outputLatency, 0);
        EXPECT_LE (outputLatency, 4 * std::max (block, 1024));
        std::cout << "[ PipeWire ] block " << block << ": cycles of " << cable->getCurrentBufferSizeSamples()
                  << " samples, input latency " << inputLatency << ", output latency " << outputLatency << " samples"
                  << std::endl;
    }
}

// A device whose node goes, or whose server goes, reports it once (in German) and stops; it does not move to
// another device, nothing hangs, a device opened after its node went says why, and one opened after the node came
// back runs again.
TEST_F (PipeWireDeviceTypeTest, DeviceReportsAnErrorWhenItsNodeOrTheServerGoesAndNothingHangs)
{
    enum class Loss { node, server };
    const std::pair<Loss, const char*> cases[] = {{Loss::node, "its node goes"}, {Loss::server, "the server goes"}};

    for (const auto& [loss, what] : cases)
    {
        SCOPED_TRACE (what);
        if (loss == Loss::server)
        {
            server.emplace (PrivateSoundServer::Kind::pipeWire);
            ASSERT_EQ (server->getStartError(), "");
        }
        ASSERT_TRUE (server->addSink ("speakers", "Lautsprecher"));
        server->pactl ({"set-default-sink", "speakers"});
        const auto loadCable = [this] { return server->load ({"module-null-sink", "sink_name=cable", quoted ("sink_properties", "CABLE Input")}); };
        const auto openCable = [this] (PipeWireDeviceType& t) { t.scanForDevices(); return openDevice (t, "CABLE Input", false, 256); };
        const int cableModule = loadCable();
        ASSERT_GE (cableModule, 0);

        PipeWireDeviceType type;
        auto device = openCable (type);
        ASSERT_NE (device, nullptr);
        ToneCallback callback;
        device->start (&callback);
        ASSERT_TRUE (waitFor ([&] { return callback.calls.load() > 20; })) << "no blocks from the server";

        if (loss == Loss::node)
            ASSERT_TRUE (server->unload (cableModule));
        else
            server.reset();

        EXPECT_TRUE (waitFor ([&] { return ! device->isPlaying() && callback.errors.load() > 0; }))
            << "the device still claims to play, or said nothing";
        EXPECT_EQ (callback.errors.load(), 1);
        {
            std::lock_guard<std::mutex> guard (callback.lock);
            EXPECT_TRUE (callback.errorText.startsWith (juce::String::fromUTF8 ("Gerät nicht mehr verfügbar: CABLE Input")))
                << callback.errorText;
        }

        if (loss == Loss::node)
        {
            const int calls = callback.calls.load();
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            EXPECT_EQ (callback.calls.load(), calls) << "the stream moved on to another sink";
        }

        auto closing = std::async (std::launch::async, [&device] { device->close(); });
        ASSERT_EQ (closing.wait_for (std::chrono::seconds (10)), std::future_status::ready) << "closing hangs";

        // Opening again now: the node (or the server) is gone, and the device says so.
        std::unique_ptr<juce::AudioIODevice> stale (type.createDevice ("CABLE Input", {}));
        ASSERT_NE (stale, nullptr);
        auto opening = std::async (std::launch::async, [&stale] { return stale->open ({}, channels (2), kRate, 256); });
        ASSERT_EQ (opening.wait_for (std::chrono::seconds (10)), std::future_status::ready) << "opening hangs";
        const auto error = opening.get();
        EXPECT_TRUE (error.startsWith (juce::String::fromUTF8 (loss == Loss::node ? "Soundserver-Gerät lässt sich nicht öffnen"
                                                                                   : "Soundserver nicht erreichbar")))
            << error;
        EXPECT_FALSE (stale->isOpen());

        // The node comes back under its name: a device opened then plays into it again.
        if (loss == Loss::node)
        {
            ASSERT_GE (loadCable(), 0);
            PipeWireDeviceType again;
            auto back = openCable (again);
            ASSERT_NE (back, nullptr);
            ToneCallback resumed;
            back->start (&resumed);
            EXPECT_TRUE (waitFor ([&] { return resumed.calls.load() > 20; })) << "the device that came back runs no blocks";
            EXPECT_EQ (resumed.errors.load(), 0);
            back->close();
        }
    }
}

/** The graph as the server sees it: each node's state, each link's ends and state (for a failure's message). */
std::string graphSnapshot()
{
    juce::ChildProcess dump;
    if (! dump.start (juce::StringArray { "pw-dump" }, juce::ChildProcess::wantStdOut))
        return "pw-dump did not run";
    const auto parsed = juce::JSON::parse (dump.readAllProcessOutput());
    dump.waitForProcessToFinish (5000);

    std::string text;
    for (const auto& object : parsed.getArray() != nullptr ? *parsed.getArray() : juce::Array<juce::var>())
    {
        const auto type = object["type"].toString();
        const auto info = object["info"];
        if (type.endsWith (":Node"))
            text += "node " + object["id"].toString().toStdString() + " " + info["props"]["node.name"].toString().toStdString()
                    + ": " + info["state"].toString().toStdString() + " " + info["error"].toString().toStdString() + "\n";
        else if (type.endsWith (":Link"))
            text += "link " + info["output-node-id"].toString().toStdString() + " -> " + info["input-node-id"].toString().toStdString()
                    + ": " + info["state"].toString().toStdString() + " " + info["error"].toString().toStdString() + "\n";
    }
    return text;
}

constexpr const char* kCableOutput = "vellora_cable_output"; // the node name of "CABLE Output"

/** The line `pactl list short sources` gives for a source, empty while it is not listed. */
juce::String sourceLine (const PrivateSoundServer& server, const juce::String& name)
{
    for (const auto& line : juce::StringArray::fromLines (server.pactl ({"list", "short", "sources"})))
        if (line.contains ("\t" + name + "\t"))
            return line;
    return {};
}

// A busy desktop holds an output up now and then (here: its sink is suspended for 300 ms): the program's streams,
// the microphone's too, play on once it runs again, every time; within three seconds of the release the tone reaches
// the cable's sink again and is on "CABLE Output" again. Held ten times, so that a rare stall of the graph shows; a
// failure tells which of the two stayed silent and how the graph stood.
//
// PipeWire 0.3.65's own loopback behind "CABLE Output" (the pulse server's remap source) stops for good after such a
// hold now and then on a loaded machine (about one hold in 200 to 300 at a load of 15 to 28, when the cable follows
// the microphone's clock): the cable's monitor carries the tone, but "CABLE Output" hands no sample at all to any
// recording, a new one included, and nothing in the graph wakes it; starting the source again does, as the README
// tells users. The test tells that stop apart from a silence of the program's own (the cable's monitor is checked
// first, and the program's silence would still reach "CABLE Output" as zeros), starts the source again and wants the
// tone back on it. It holds no more after that: once the source was started again, the server's recordings (the test's
// recording of the cable's monitor too) go wrong now and then after a later hold, which tells nothing of the program.
TEST_F (PipeWireDeviceTypeTest, StreamsPlayOnAfterTheCableWasHeld)
{
    constexpr int kHolds = 10;
    constexpr int kBackWithinMs = 3000; // the device's own check relinks a stalled link within two seconds
    loadMicrophoneAndCable();
    ToneCallback heard, played; // outlive the devices
    PipeWireDeviceType type;
    type.scanForDevices();
    auto microphone = openDevice (type, "Test Mic", true, 256);
    auto cable = openDevice (type, "CABLE Input", false, 256);
    ASSERT_NE (microphone, nullptr);
    ASSERT_NE (cable, nullptr);
    microphone->start (&heard);
    cable->start (&played);

    SoundServerStreams streams;
    ASSERT_TRUE (streams.isConnected());
    // "CABLE Output", and beside it the cable sink's own monitor: where the tone stops, a failure tells which side.
    auto recordings = streams.record ({kCableOutput, "vellora_cable.monitor"});
    ASSERT_EQ (recordings.size(), 2u);
    const auto toneDb = test::rmsDb (test::sine (kToneHz, kToneAmplitude, 1.0));
    // The last tenth of a second of a recording carries the tone at its level.
    const auto toneOn = [&] (std::size_t recording)
    {
        const auto recorded = streams.recorded (recordings[recording]);
        return recorded.size() > 4800u && std::abs (test::rmsDb (Signal (recorded.end() - 4800, recorded.end())) - toneDb) < 0.5;
    };
    const auto toneOnCable = [&] { return toneOn (0); };
    ASSERT_TRUE (waitFor (toneOnCable)) << "the tone never reached the cable\n" << graphSnapshot();
    // The server's loopback stopped: for a second "CABLE Output" gave its recording no sample at all while the program's
    // cable played on (a silence of the program's own would still reach it, as zeros).
    const auto loopbackStopped = [&]
    {
        const auto size = streams.recorded (recordings[0]).size();
        const int calls = played.calls.load();
        std::this_thread::sleep_for (std::chrono::milliseconds (1000));
        return streams.recorded (recordings[0]).size() == size && played.calls.load() > calls + 10;
    };
    bool restarted = false;

    for (int hold = 1; hold <= kHolds && ! restarted; ++hold)
    {
        SCOPED_TRACE ("hold " + std::to_string (hold));
        server->pactl ({"suspend-sink", "vellora_cable", "1"});
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        server->pactl ({"suspend-sink", "vellora_cable", "0"});

        const int playedBefore = played.calls.load(), heardBefore = heard.calls.load();
        // The program's part: the tone reaches the cable's sink again.
        const bool delivered = waitFor ([&] { return toneOn (1); }, kBackWithinMs);
        EXPECT_TRUE (delivered) << "the tone does not reach the cable's sink " << kBackWithinMs << " ms after the release\n"
                                << graphSnapshot();
        // And the voice chat's: "CABLE Output" carries it again.
        bool back = waitFor (toneOnCable, kBackWithinMs);
        if (! back && delivered && loopbackStopped())
        {
            restarted = true;
            std::cout << "[ PipeWire ] hold " << hold << ": the server's loopback behind \"CABLE Output\" stopped; started again\n"
                      << graphSnapshot() << std::flush;
            ASSERT_TRUE (server->restartCableOutput());
            ASSERT_TRUE (waitFor ([&] { return sourceLine (*server, kCableOutput).isNotEmpty(); }));
            recordings[0] = streams.record ({kCableOutput})[0];
            ASSERT_GE (recordings[0], 0);
            back = waitFor (toneOnCable, kBackWithinMs);
        }
        EXPECT_TRUE (back) << "the tone is not on the cable " << kBackWithinMs << " ms after the release (on the sink's monitor: "
                           << (toneOn (1) ? "yes" : "no") << "); the cable played " << played.calls.load() - playedBefore
                           << " blocks since, the microphone heard " << heard.calls.load() - heardBefore << "; back "
                           << (waitFor (toneOnCable, 5000) ? "within five seconds more" : "not even five seconds later")
                           << "\n" << graphSnapshot();
        if (! delivered || ! back)
            break;
        // It stays there.
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        EXPECT_TRUE (toneOnCable());
        EXPECT_TRUE (cable->isPlaying());
        EXPECT_TRUE (microphone->isPlaying());
    }
    EXPECT_EQ (played.errors.load() + heard.errors.load(), 0);
    microphone->stop();
    cable->stop();
}

// "CABLE Output" started again as the README tells users (its module loaded again with its own arguments) is listed
// again under its name as a mono 48 kHz source and carries what the program plays into the cable, while the program's
// output plays on untouched.
TEST_F (PipeWireDeviceTypeTest, CableOutputStartedAgainAsTheReadmeTellsIsAsItWasMade)
{
    loadMicrophoneAndCable();
    PipeWireDeviceType type;
    type.scanForDevices();
    auto cable = openDevice (type, "CABLE Input", false, 256);
    ASSERT_NE (cable, nullptr);
    ToneCallback played;
    cable->start (&played);

    ASSERT_TRUE (server->restartCableOutput());
    const auto source = [this] { return sourceLine (*server, kCableOutput); };
    ASSERT_TRUE (waitFor ([&] { return source().isNotEmpty(); })) << server->pactl ({"list", "short", "sources"});
    EXPECT_TRUE (source().contains ("1ch 48000Hz")) << source();
    PipeWireDeviceType again;
    again.scanForDevices();
    EXPECT_TRUE (again.getDeviceNames (true).contains ("CABLE Output")) << again.getDeviceNames (true).joinIntoString (", ");

    SoundServerStreams streams;
    ASSERT_TRUE (streams.isConnected());
    const auto recordings = streams.record ({kCableOutput});
    ASSERT_EQ (recordings.size(), 1u);
    const auto toneDb = test::rmsDb (test::sine (kToneHz, kToneAmplitude, 1.0));
    EXPECT_TRUE (waitFor ([&]
                          {
                              const auto recorded = streams.recorded (recordings[0]);
                              return recorded.size() > 4800u
                                     && std::abs (test::rmsDb (Signal (recorded.end() - 4800, recorded.end())) - toneDb) < 0.5;
                          }))
        << "the restarted source does not carry the cable's tone";
    EXPECT_EQ (played.errors.load(), 0) << "the program's output was not touched";
    cable->stop();
}

} // namespace
} // namespace vlp
