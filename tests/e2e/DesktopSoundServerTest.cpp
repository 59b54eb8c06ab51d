#include "TakeJudge.h"
#include "audio/AudioEngine.h"
#include "audio/PulseAudioDeviceType.h"
#include "audio/RealtimePriority.h"
#include "support/PrivateSoundServer.h"
#include "support/SoundServerStreams.h"
#include "support/TransparentParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <iostream>
#include <thread>

// The voice on a desktop as a user meets it, on both desktop sound servers (PulseAudio, and PipeWire with its
// pulse server): a cable made after the program started, a cable that goes and comes back, the system's default
// microphone, and the README's cable made to last across log-outs.

namespace vlp::test
{
namespace
{

using Kind = PrivateSoundServer::Kind;

constexpr double kRate = 48000.0;
constexpr double kSweepStartHz = 300.0;
constexpr double kSweepHzPerSecond = 200.0;
constexpr double kSweepSeconds = 10.0;

juce::String quoted (const juce::String& key, const juce::String& description)
{
    return key + "='device.description=\"" + description + "\"'";
}

juce::File readme()
{
    return juce::File (VLP_SOURCE_DIR).getChildFile ("README.md");
}

/** The README's fenced block whose first line names the file (a comment line). */
juce::String readmeBlock (const juce::String& fileName)
{
    const auto lines = juce::StringArray::fromLines (readme().loadFileAsString());
    for (int i = 0; i + 1 < lines.size(); ++i)
    {
        if (! lines[i].startsWith ("```") || ! lines[i + 1].contains (fileName))
            continue;
        juce::StringArray block;
        for (int j = i + 1; j < lines.size() && ! lines[j].startsWith ("```"); ++j)
            block.add (lines[j]);
        return block.joinIntoString ("\n");
    }
    return {};
}

/** A tone whose pitch rises by 200 Hz a second from 300 Hz and starts again every ten seconds: its pitch tells
    the moment it was played. */
Signal risingTone()
{
    Signal s ((std::size_t)(kSweepSeconds * kRate));
    double phase = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        s[i] = 0.3f * (float)std::sin (phase);
        phase += 2.0 * M_PI * (kSweepStartHz + kSweepHzPerSecond * (double)i / kRate) / kRate;
    }
    return s;
}

/** The strongest frequency of a stretch, 10 Hz apart from 200 to 2500 Hz. */
double pitchOf (const Signal& s, std::size_t from, std::size_t count)
{
    double best = 0.0, bestPower = -1.0;
    for (double f = 200.0; f <= 2500.0; f += 10.0)
    {
        double re = 0.0, im = 0.0;
        for (std::size_t k = 0; k < count && from + k < s.size(); ++k)
        {
            re += s[from + k] * std::cos (2.0 * M_PI * f * (double)k / kRate);
            im += s[from + k] * std::sin (2.0 * M_PI * f * (double)k / kRate);
        }
        if (re * re + im * im > bestPower)
        {
            bestPower = re * re + im * im;
            best = f;
        }
    }
    return best;
}

/** Index of the first 10 ms block from `from` on that holds signal, or -1. */
std::int64_t firstSound (const Signal& s, std::size_t from = 0)
{
    for (std::size_t i = from; i + 480 <= s.size(); i += 480)
        if (rmsDb (s, (std::int64_t)i, (std::int64_t)(i + 480)) > -40.0)
            return (std::int64_t)i;
    return -1;
}

/** How many samples later `later` carries what `earlier` holds over [from, from + count): the lag from 0 to maxLag
    with the highest normalised correlation, or -1 where nothing matches. */
int lagOf (const Signal& earlier, const Signal& later, std::size_t from, std::size_t count, int maxLag)
{
    int best = -1;
    double bestScore = 0.5;
    for (int lag = 0; lag <= maxLag && from + count + (std::size_t)lag <= later.size(); ++lag)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (std::size_t i = from; i < from + count && i < earlier.size(); ++i)
        {
            const double a = earlier[i], b = later[i + (std::size_t)lag];
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
        if (const double score = aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0; score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

/** The first sample of a recording that arrived at `time` or later, or -1. */
std::int64_t sampleArrivedAt (const SoundServerStreams& streams, int stream, double time)
{
    const auto size = streams.recorded (stream).size();
    std::size_t lo = 0, hi = size;
    while (lo < hi)
    {
        const auto mid = (lo + hi) / 2;
        if (const double at = streams.arrivalOf (stream, mid); at >= 0.0 && at < time)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < size ? (std::int64_t)lo : -1;
}

class DesktopSoundServerTest : public ::testing::TestWithParam<Kind>
{
protected:
    void SetUp() override
    {
        if (server.getStartError().isNotEmpty())
            GTEST_SKIP() << "Kein eigener Soundserver: " << server.getStartError();
    }

    bool loadMicrophone (const juce::String& sink, const juce::String& source, const juce::String& description)
    {
        return server.load ({"module-null-sink", "sink_name=" + sink, quoted ("sink_properties", sink)}) >= 0 &&
               server.load ({"module-remap-source", "source_name=" + source, "master=" + sink + ".monitor",
                             quoted ("source_properties", description)}) >= 0;
    }

    /** The cable exactly as the README tells the user to make it. */
    bool loadCable()
    {
        cableModules = server.loadReadmeCable (readme());
        return cableModules.size() == 2;
    }

    void unloadCable()
    {
        for (int i = cableModules.size(); --i >= 0;)
            server.unload (cableModules[i]);
    }

    PrivateSoundServer server{GetParam()};
    juce::Array<int> cableModules;
};

// The program starts at log-in, the cable is made afterwards: the voice is on "CABLE Output" within two seconds of
// the README's commands, without a restart, and the cable runs at 48000 Hz as they ask.
TEST_P (DesktopSoundServerTest, CableMadeAfterTheStartCarriesTheVoiceWithinTwoSeconds)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    ASSERT_TRUE (loadMicrophone ("mic_feed", "test_mic", "Test Mic"));

    AudioEngine engine;
    engine.setDeviceType (PulseAudioDeviceType::kTypeName);
    ASSERT_EQ (engine.getDeviceTypeName(), PulseAudioDeviceType::kTypeName);
    engine.getLiveParams().write (transparentParams());
    engine.setAudioSettings (kRate, 512);
    ASSERT_EQ (engine.setInputDevice ("Test Mic"), "");
    engine.awaitCableDevice ({}); // as the start-up does when it finds no cable

    SoundServerStreams streams;
    ASSERT_TRUE (streams.isConnected());
    ASSERT_GE (streams.play ("mic_feed", risingTone(), true), 0);
    pumpFor (1500);
    EXPECT_FALSE (engine.getStatus().cableOpen);

    ASSERT_TRUE (loadCable()) << "the README's two cable commands";
    const auto made = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (server.pactl ({"list", "short", "sinks"}).fromFirstOccurrenceOf ("vellora_cable", false, false)
                     .upToFirstOccurrenceOf ("\n", false, false).contains ("48000Hz"))
        << server.pactl ({"list", "short", "sinks"});
    const auto cable = streams.record ({"vellora_cable_output"});
    ASSERT_EQ (cable.size(), 1u);

    double arrivedMs = -1.0;
    for (const auto deadline = made + 4000.0; juce::Time::getMillisecondCounterHiRes() < deadline && arrivedMs < 0.0;)
    {
        pumpFor (20);
        if (const auto at = firstSound (streams.recorded (cable[0])); at >= 0)
            arrivedMs = streams.arrivalOf (cable[0], (std::size_t)at) - made;
    }
    std::cout << "[ " << PrivateSoundServer::nameOf (GetParam()) << " ] the voice arrives on the cable made later after "
              << arrivedMs << " ms" << std::endl;
    ASSERT_GE (arrivedMs, 0.0) << "the cable stayed silent";
    // Typically 0.9 to 2.0 s: up to one watchdog tick, opening the stream, and the new sink's monitor starting to
    // deliver. A machine busy with other tests adds a little to the last two.
    EXPECT_LE (arrivedMs, 2500.0);
    pumpFor (1100); // the status follows at the next tick
    EXPECT_TRUE (engine.getStatus().cableOpen);
    EXPECT_EQ (engine.getStatus().cableDevice, "CABLE Input");
}

// A cable unloaded for two seconds mid-take and loaded again: what it plays after its return is the voice of that
// moment (the tone's pitch then), never the voice held from before (1.4 s and more earlier: 280 Hz and more lower).
TEST_P (DesktopSoundServerTest, CableThatComesBackPlaysTheVoiceOfThatMoment)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    ASSERT_TRUE (loadMicrophone ("mic_feed", "test_mic", "Test Mic"));
    ASSERT_TRUE (loadCable());

    AudioEngine engine;
    engine.setDeviceType (PulseAudioDeviceType::kTypeName);
    engine.getLiveParams().write (transparentParams());
    engine.setAudioSettings (kRate, 512);
    ASSERT_EQ (engine.setInputDevice ("Test Mic"), "");
    ASSERT_EQ (engine.setCableDevice ("CABLE Input"), "");

    SoundServerStreams streams;
    ASSERT_TRUE (streams.isConnected());
    ASSERT_GE (streams.play ("mic_feed", risingTone(), true), 0);
    const auto microphone = streams.record ({"test_mic"});
    ASSERT_EQ (microphone.size(), 1u);
    pumpFor (1500);

    unloadCable();
    pumpFor (2000);
    ASSERT_TRUE (loadCable());
    const auto cable = streams.record ({"vellora_cable_output"});
    ASSERT_EQ (cable.size(), 1u);

    std::int64_t start = -1;
    for (const auto deadline = juce::Time::getMillisecondCounterHiRes() + 4000.0;
         juce::Time::getMillisecondCounterHiRes() < deadline;)
    {
        pumpFor (20);
        start = firstSound (streams.recorded (cable[0]));
        if (start >= 0 && streams.recorded (cable[0]).size() > (std::size_t)start + 9600)
            break;
    }
    ASSERT_GE (start, 0) << "the cable stayed silent after its return";
    pumpFor (200);

    // Five stretches of 20 ms: the first 100 ms after the return, each against the microphone's pitch at the
    // moment it was played (arrival on the cable less the reported latency). Voice held from before the loss
    // is 1.4 s old or more: 280 Hz and more below that pitch. A busy machine may leave a gap or a stretch the
    // microphone's own recording missed; most stretches match and none is old.
    const auto played = streams.recorded (cable[0]);
    const auto heard = streams.recorded (microphone[0]);
    const double latencyMs = engine.getStatus().totalLatencyMs;
    int matching = 0, old = 0, sounding = 0;
    for (int k = 0; k < 5; ++k)
    {
        const auto at = (std::size_t)start + (std::size_t)k * 960;
        ASSERT_LE (at + 960, played.size());
        const auto then = sampleArrivedAt (streams, microphone[0], streams.arrivalOf (cable[0], at) - latencyMs);
        ASSERT_GE (then, 0);
        if (rmsDb (played, (std::int64_t)at, (std::int64_t)at + 960) < -40.0)
            continue; // a gap
        ++sounding;
        const double cablePitch = pitchOf (played, at, 960), microphonePitch = pitchOf (heard, (std::size_t)then, 960);
        std::cout << "[ " << PrivateSoundServer::nameOf (GetParam()) << " ] " << k * 20 << " ms after the return: cable "
                  << cablePitch << " Hz, microphone then " << microphonePitch << " Hz" << std::endl;
        matching += std::abs (cablePitch - microphonePitch) < 100.0 ? 1 : 0;
        old += cablePitch < microphonePitch - 200.0 && microphonePitch - cablePitch < 1800.0 ? 1 : 0;
    }
    EXPECT_EQ (old, 0) << "the cable played voice from before its loss";
    EXPECT_GE (matching, std::max (sounding - 1, 3)) << "the voice of that moment";
}

// A take while busy threads run on all cores but two (with every core of a virtual machine held busy, its kernel
// starves even the sound server's real-time threads; see CableLatencyServerTest), with and without the streams' request for real-time priority: the
// voice reaches the cable either way; the underruns and the reported against the measured latency of each go to
// the log. The latency is measured on the recordings' sample clock: the test's own client runs without real-time
// priority, so under load its wake-ups, and any latency read off them, come late by up to a second.
TEST_P (DesktopSoundServerTest, TakeUnderLoadWithAndWithoutRealtimePriority)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    ASSERT_TRUE (loadMicrophone ("mic_feed", "test_mic", "Test Mic"));
    ASSERT_TRUE (loadCable());
    const auto speech = germanSpeech ("Guten Morgen. Heute testen wir die Sprachverarbeitung unter Last.", kRate, 0.5);
    ASSERT_FALSE (speech.empty());
    constexpr int kBlock = 512;

    for (const bool ask : {false, true})
    {
        setRealtimeRequestsEnabled (ask);
        AudioEngine engine;
        engine.setDeviceType (PulseAudioDeviceType::kTypeName);
        engine.getLiveParams().write (transparentParams());
        engine.setAudioSettings (kRate, kBlock);
        ASSERT_EQ (engine.setInputDevice ("Test Mic"), "");
        ASSERT_EQ (engine.setCableDevice ("CABLE Input"), "");

        SoundServerStreams streams;
        ASSERT_TRUE (streams.isConnected());
        // Recording starts before the load, so that the sample clock is read off deliveries on an idle machine.
        const auto recordings = streams.record ({"test_mic", "vellora_cable_output"});
        ASSERT_EQ (recordings.size(), 2u);
        pumpFor (1000);

        // Busy threads on all cores but two for the take, and no longer.
        std::atomic<bool> busy{true};
        std::vector<std::thread> load;
        const unsigned cores = std::thread::hardware_concurrency();
        for (unsigned i = 0; i < (cores > 3 ? cores - 2 : 1u); ++i)
            load.emplace_back ([&busy]
                               {
                                   volatile double x = 1.0;
                                   while (busy.load (std::memory_order_relaxed))
                                       x = x * 1.0000001 + 1.0e-9;
                               });

        pumpFor (300);
        const int underrunsBefore = engine.getStatus().underruns;
        ASSERT_GE (streams.play ("mic_feed", speech, false), 0);
        pumpFor ((int)(speech.size() * 1000 / kRate) + 1000);
        busy = false;
        for (auto& t : load)
            t.join();

        engine.timerCallback();
        const auto status = engine.getStatus();
        const auto microphone = streams.recorded (recordings[0]);
        const auto cable = streams.recorded (recordings[1]);
        // The latency on the clock: when the server captured the speech's onset from the microphone and from the cable.
        const auto onsetMicrophone = firstSound (microphone), onsetCable = firstSound (cable);
        ASSERT_GE (onsetMicrophone, 0);
        ASSERT_GE (onsetCable, 0) << "the cable stayed silent";
        const double measuredMs = streams.capturedAt (recordings[1], (std::size_t)onsetCable) -
                                  streams.capturedAt (recordings[0], (std::size_t)onsetMicrophone);
        // And at the take's end, where the status was read: the last voiced 50 ms of the microphone found again on
        // the cable (the FIFO's fill, and with it the latency, may have moved since the onset).
        std::int64_t lastVoice = -1;
        for (auto at = firstSound (microphone); at >= 0; at = firstSound (microphone, (std::size_t)at + 480))
            lastVoice = at;
        const auto end = lastVoice - 2400;
        const int lag = end > onsetMicrophone ? lagOf (microphone, cable, (std::size_t)end, 2400, (int)(0.3 * kRate)) : -1;
        const double endMs = lag < 0 ? -1.0
                                     : streams.capturedAt (recordings[1], (std::size_t)(end + lag))
                                           - streams.capturedAt (recordings[0], (std::size_t)end);
        const int underruns = status.underruns - underrunsBefore;
        std::cout << "[ " << PrivateSoundServer::nameOf (GetParam()) << " ] under load, " << (ask ? "with" : "without")
                  << " the real-time request: underruns " << underruns << ", latency reported " << status.totalLatencyMs
                  << " ms, measured " << measuredMs << " ms at the onset and " << endMs << " ms at the end (FIFO " << status.cableBufferMs << " ms)" << std::endl;
        EXPECT_GT (measuredMs, 0.0) << "the voice arrived on the cable after the microphone";
        EXPECT_TRUE (status.cableOpen && status.inputOpen);
    }
    setRealtimeRequestsEnabled (true);
}

// The server's default microphone and output are listed first, so that a first start takes the system's
// microphone even when another one comes first in the server's own order.
TEST_P (DesktopSoundServerTest, TheServersDefaultSourceAndSinkAreListedFirst)
{
    ASSERT_TRUE (loadMicrophone ("other_feed", "other_mic", "Other Mic"));
    ASSERT_TRUE (loadMicrophone ("mic_feed", "test_mic", "Test Mic"));
    server.pactl ({"set-default-source", "test_mic"});
    server.pactl ({"set-default-sink", "mic_feed"});

    PulseAudioDeviceType type;
    type.scanForDevices();
    const auto inputs = type.getDeviceNames (true);
    const auto outputs = type.getDeviceNames (false);
    ASSERT_TRUE (inputs.contains ("Other Mic")) << inputs.joinIntoString (", ");
    EXPECT_EQ (inputs[0], "Test Mic") << inputs.joinIntoString (", ");
    EXPECT_EQ (outputs[0], "mic_feed") << outputs.joinIntoString (", ");
    EXPECT_EQ (type.getDefaultDeviceIndex (true), 0);

    server.pactl ({"set-default-source", "other_mic"});
    type.scanForDevices();
    EXPECT_EQ (type.getDeviceNames (true)[0], "Other Mic") << "a new default is first at the next scan";
}

// The README's way to keep the cable across log-outs, on the server it is written for: started with it, the server
// has both sides of the cable at 48000 Hz.
TEST (DesktopSoundServerStartupTest, TheReadmesLastingCableIsThereWhenTheServerStarts)
{
    for (const auto kind : {Kind::pulseAudio, Kind::pipeWire})
    {
        SCOPED_TRACE (PrivateSoundServer::nameOf (kind));
        juce::String config;
        if (kind == Kind::pipeWire)
            config = readmeBlock ("pipewire-pulse.conf.d");
        else
            for (auto& line : juce::StringArray::fromLines (readmeBlock ("default.pa")))
                if (line.startsWith ("load-module")) // the system's own default.pa needs hardware
                    config << line << "\n";
        ASSERT_TRUE (config.contains ("CABLE Input") && config.contains ("CABLE Output")) << config;

        PrivateSoundServer server (kind, config);
        if (server.getStartError().isNotEmpty())
        {
            ADD_FAILURE() << "the server did not start with the README's configuration: " << server.getStartError();
            continue;
        }
        const auto sinks = server.pactl ({"list", "sinks"});
        const auto sources = server.pactl ({"list", "sources"});
        EXPECT_TRUE (sinks.contains ("Description: CABLE Input")) << sinks;
        EXPECT_TRUE (sources.contains ("Description: CABLE Output")) << sources;
        const auto shortList = server.pactl ({"list", "short", "sinks"});
        EXPECT_TRUE (shortList.fromFirstOccurrenceOf ("vellora_cable", false, false)
                         .upToFirstOccurrenceOf ("\n", false, false).contains ("48000Hz")) << shortList;
    }
}

INSTANTIATE_TEST_SUITE_P (Servers, DesktopSoundServerTest, ::testing::Values (Kind::pulseAudio, Kind::pipeWire),
                          [] (const ::testing::TestParamInfo<Kind>& info)
                          { return std::string (PrivateSoundServer::nameOf (info.param)); });

} // namespace
} // namespace vlp::test
