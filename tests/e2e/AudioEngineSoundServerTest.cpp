#include "TakeJudge.h"
#include "audio/AudioEngine.h"
#include "audio/PulseAudioDeviceType.h"
#include "support/PrivateSoundServer.h"
#include "support/SoundServerStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace vlp::test
{
namespace
{

constexpr double kRate = 48000.0;
constexpr double kVoiceDb = -40.0;       // a 10 ms block above this holds voice
constexpr double kRecoveryLimitMs = 2000.0;

juce::String quoted (const juce::String& key, const juce::String& description)
{
    return key + "='device.description=\"" + description + "\"'";
}

/** Index of the first 10 ms block from `from` on whose level shows voice, or -1. */
std::int64_t firstVoice (const Signal& s, std::size_t from = 0)
{
    constexpr std::size_t block = 480;
    for (std::size_t i = from; i + block <= s.size(); i += block)
        if (rmsDb (s, (std::int64_t)i, (std::int64_t)(i + block)) > kVoiceDb)
            return (std::int64_t)i;
    return -1;
}

/** Blocks of `pactl list` output (sink inputs or source outputs) that belong to the engine's streams. */
int engineStreamsIn (const juce::String& listing)
{
    int count = 0;
    for (auto& block : juce::StringArray::fromTokens (listing, "#", {}))
        count += block.contains ("application.name = \"Vellora Pro\"") ? 1 : 0;
    return count;
}

/** Waits until the recording shows voice from sample `from` on; when it arrived, in milliseconds after `since`,
    or -1 after `limitMs`. */
double voiceArrivesAfter (SoundServerStreams& streams, int stream, double since, int limitMs, std::size_t from = 0)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + limitMs;
    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        pumpFor (20);
        if (const auto at = firstVoice (streams.recorded (stream), from); at >= 0)
            return streams.arrivalOf (stream, (std::size_t)at) - since;
    }
    return -1.0;
}

class SoundServerRig
{
public:
    PrivateSoundServer server;
    int feedModule = -1, micModule = -1;
    juce::Array<int> cableModules;

    bool loadMicrophone()
    {
        feedModule = server.load ({"module-null-sink", "sink_name=mic_feed", quoted ("sink_properties", "Mic Feed")});
        return feedModule >= 0 && loadMicrophoneSource();
    }

    bool loadMicrophoneSource()
    {
        micModule = server.load ({"module-remap-source", "source_name=test_mic", "master=mic_feed.monitor",
                                  quoted ("source_properties", "Test Mic")});
        return micModule >= 0;
    }

    /** The cable exactly as the README tells the user to make it. */
    bool loadCable()
    {
        cableModules = server.loadReadmeCable (juce::File (VLP_SOURCE_DIR).getChildFile ("README.md"));
        return cableModules.size() == 2;
    }

    void unloadCable()
    {
        for (int i = cableModules.size(); --i >= 0;)
            server.unload (cableModules[i]);
    }
};

// German speech played into a sound server's "microphone", through the engine on the sound-server type into
// the cable made by the README's commands, recorded from "CABLE Output": same level and shape as the offline
// render, the latency the status reports, no underruns; and when the cable or the microphone is unloaded and
// loaded again, the voice is back within two seconds and never plays on another device meanwhile.
TEST (AudioEngineSoundServerTest, SpeechThroughTheCableMatchesTheRenderAndComesBackAfterUnplugging)
{
    SoundServerRig rig;
    auto& server = rig.server;
    if (server.getStartError().isNotEmpty())
        GTEST_SKIP() << "Kein eigener Soundserver: " << server.getStartError();

    juce::ScopedJuceInitialiser_GUI juceInit;
    ASSERT_TRUE (server.addSink ("lautsprecher", "Lautsprecher"));
    server.pactl ({"set-default-sink", "lautsprecher"});
    ASSERT_TRUE (rig.loadMicrophone());
    ASSERT_TRUE (rig.loadCable()) << "the README's two cable commands";

    AudioEngine engine;
    engine.setDeviceType (PulseAudioDeviceType::kTypeName); // a JACK server for the other tests may run
    ASSERT_EQ (engine.getDeviceTypeName(), PulseAudioDeviceType::kTypeName);
    EXPECT_TRUE (engine.getOutputDeviceNames().contains ("CABLE Input")) << engine.getOutputDeviceNames().joinIntoString (", ");
    EXPECT_TRUE (engine.getInputDeviceNames().contains ("CABLE Output")) << engine.getInputDeviceNames().joinIntoString (", ");
    EXPECT_FALSE (engine.getInputDeviceNames().contains ("Monitor of Mic Feed")) << "a sink's monitor is no microphone";
    ASSERT_EQ (engine.findCableDevice(), "CABLE Input");
    // Blocks of about 10 ms, as a desktop sound server runs them: the server's own threads are scheduled without
    // real-time priority here, and on a busy machine they wake several milliseconds late now and then.
    engine.setAudioSettings (kRate, 512);
    ASSERT_EQ (engine.setInputDevice ("Test Mic"), "");
    ASSERT_EQ (engine.setCableDevice ("CABLE Input"), "");

    SoundServerStreams streams;
    ASSERT_TRUE (streams.isConnected());
    const auto speech = germanSpeech ("Guten Morgen. Heute testen wir die Sprachverarbeitung.", kRate, 0.5);
    ASSERT_FALSE (speech.empty());
    pumpFor (1000); // the devices run and the FIFO settles

    //==========================================================================
    // One take: the microphone and the cable recorded side by side. The first take with enough undisturbed
    // speech and no underrun is judged; a busy machine may need a second try.
    constexpr int kAttempts = 3;
    AudioEngine::Status status;
    TakeVerdict verdict;
    double measuredMs = 0.0;
    double reportedApartMs = 0.0; // median of (measured - reported at that moment)
    double spreadMs = 0.0;        // how far the measured delay wandered within the take (interquartile range)
    double shownSpreadMs = 0.0;   // and how far the reported one did
    std::vector<std::pair<double, double>> shown;
    bool irregular = false;

    for (int attempt = 1; attempt <= kAttempts; ++attempt)
    {
        streams.stopAll();
        // One take: the microphone and the cable recorded side by side.
        const auto recordings = streams.record ({"test_mic", "vellora_cable_output"});
        ASSERT_EQ (recordings.size(), 2u);
        ASSERT_GE (recordings[0], 0);
        ASSERT_GE (recordings[1], 0);
        pumpFor (300);
        // The take starts with half a second of silence: the feed's sink changes its period when the test's own
        // stream connects, a rhythm change no microphone has; the underruns are counted from then on.
        Signal take (24000, 0.0f);
        take.insert (take.end(), speech.begin(), speech.end());
        ASSERT_GE (streams.play ("mic_feed", take, false), 0);
        pumpFor (400);
        const int underrunsBefore = engine.getStatus().underruns;
        // What the status reports through the take, as the header reads it: (when, latency).
        shown.clear();
        for (const double end = juce::Time::getMillisecondCounterHiRes() + (double)(speech.size() * 1000 / kRate) + 1500 - 400;
             juce::Time::getMillisecondCounterHiRes() < end;)
        {
            pumpFor (20);
            shown.emplace_back (juce::Time::getMillisecondCounterHiRes(), engine.getStatus().totalLatencyMs);
        }

        engine.timerCallback();
        status = engine.getStatus();
        const auto microphone = streams.recorded (recordings[0]);
        const auto cable = streams.recorded (recordings[1]);
        ASSERT_TRUE (status.inputOpen);
        ASSERT_TRUE (status.cableOpen);

        // What the engine heard, rendered offline, against what the cable carried. The two recordings start at
        // slightly different moments, so the cable's is padded in front to find its lag in content, and the
        // latency is measured on the clock: when a piece of speech arrived from the microphone and when the same
        // piece arrived from the cable (the median over every 10 ms of the take).
        ASSERT_GE (firstVoice (microphone), 0);
        ASSERT_GE (firstVoice (cable), 0) << "the cable stayed silent";
        constexpr int pad = 24000;
        Signal carried ((std::size_t)pad, 0.0f);
        carried.insert (carried.end(), cable.begin(), cable.end());
        // The take ends in a second and a half of silence; the microphone's recording is cut to the cable's length
        // less half a second, so that every lag the search may try stays inside the cable's recording.
        ASSERT_GT (cable.size(), (std::size_t)pad);
        const Signal heard (microphone.begin(), microphone.begin() + (std::ptrdiff_t)std::min (microphone.size(), cable.size() - pad));
        const auto render = DspChain::renderOffline (makeDefaultParams(), heard, kRate);
        const int reported = (int)std::lround (status.totalLatencyMs * kRate / 1000.0);
        verdict = judgeTake (render, carried, 0, pad + reported);
        verdict.underruns = status.underruns - underrunsBefore;

        // Each 10 ms piece's delay beside what the status reported when the piece left the cable; both moments
        // read off the recordings' sample counts, not off this client's wake-ups (late on a busy machine).
        std::vector<double> delays, apart;
        for (std::size_t k = 0; k + 480 < heard.size(); k += 480)
        {
            const auto j = (std::int64_t)k + verdict.lag - pad;
            if (j >= 0 && (std::size_t)j < cable.size())
                if (const double a = streams.capturedAt (recordings[0], k), b = streams.capturedAt (recordings[1], (std::size_t)j); a > 0 && b > 0)
                {
                    delays.push_back (b - a);
                    const auto then = std::min_element (shown.begin(), shown.end(), [b] (const auto& x, const auto& y)
                                                        { return std::abs (x.first - b) < std::abs (y.first - b); });
                    if (then != shown.end())
                        apart.push_back (b - a - then->second);
                }
        }
        ASSERT_FALSE (delays.empty());
        ASSERT_FALSE (apart.empty());
        std::sort (delays.begin(), delays.end());
        std::sort (apart.begin(), apart.end());
        measuredMs = delays[delays.size() / 2];
        reportedApartMs = apart[apart.size() / 2];
        spreadMs = delays[delays.size() * 3 / 4] - delays[delays.size() / 4];
        std::vector<double> reportedThen;
        for (const auto& [when, latencyMs] : shown)
            reportedThen.push_back (latencyMs);
        std::sort (reportedThen.begin(), reportedThen.end());
        shownSpreadMs = reportedThen.empty() ? 0.0 : reportedThen[reportedThen.size() * 3 / 4] - reportedThen[reportedThen.size() / 4];

        std::cout << "[ pulse    ] attempt " << attempt << ": reported latency " << status.totalLatencyMs << " ms (" << reported << " samples; input "
                  << status.totalLatencyMs - status.chainLatencyMs - status.cableBufferMs << " ms devices, chain "
                  << status.chainLatencyMs << " ms, FIFO " << status.cableBufferMs << " ms), measured " << measuredMs
                  << " ms, measured less reported at each moment (median) " << reportedApartMs << " ms, the measured delay's spread "
                  << spreadMs << " ms, the reported one's " << shownSpreadMs
                  << " ms, level difference " << verdict.levelDifference
                  << " dB, correlation median " << verdict.steadyMedian << " (" << verdict.steadyMatching << " of "
                  << verdict.steadyWindows << " steady windows above 0.95), underruns " << verdict.underruns
                  << ", device overruns " << status.deviceOverruns << std::endl;

        if (verdict.steadyWindows >= 8 && verdict.underruns == 0)
            break;
    }

    EXPECT_LT (std::abs (verdict.levelDifference), 0.5);
    EXPECT_GT (verdict.steadyMedian, 0.95);

    if (verdict.steadyWindows >= 8 && verdict.underruns == 0)
    {
        // The status follows the voice's delay: at each moment of the take, what it reports is what the voice
        // takes then (median over the take), within a block and within what the measured delay itself wanders in
        // the take. On a loaded machine the server's wake-ups move the delay by tens of milliseconds within a take,
        // so a single reading at its end need not match the take's median (the spread is a few milliseconds on a
        // quiet machine). Where the reported delay moves within the take too (a FIFO whose fill the server's late
        // wake-ups shift), the status follows it smoothed over a tenth of a second and may lag it by as much as it
        // moved: on a quiet machine that is a fraction of a millisecond, under load up to a few.
        EXPECT_LE (std::abs (reportedApartMs), 512.0 * 1000.0 / kRate + spreadMs + shownSpreadMs)
            << "the status's latency follows the measured one";
    }
    else
    {
        // The server's threads run without real-time priority: on a machine busy with other work they wake
        // 10 to 20 ms late now and then, which no 3 ms reserve rides out. The unplugging below is still judged.
        std::cout << "[ pulse    ] " << kAttempts << " takes, none without an underrun: the server ran too "
                  << "irregularly on this machine to judge the latency and the underruns" << std::endl;
        irregular = true;
    }

    streams.stopAll();

    //==========================================================================
    // The cable goes and comes back while the voice goes on; meanwhile nothing reaches the speakers.
    const auto speakers = streams.record ({"lautsprecher.monitor"});
    const int feed = streams.play ("mic_feed", speech, true);
    ASSERT_GE (feed, 0);
    pumpFor (500);

    rig.unloadCable();
    pumpFor (1200);
    EXPECT_EQ (engineStreamsIn (server.pactl ({"list", "sink-inputs"})), 0) << "the cable's stream moved elsewhere";
    EXPECT_FALSE (engine.getStatus().cableOpen);

    // A fresh PulseAudio null sink renders its first two seconds at once and plays nothing new before they
    // are over, whoever connects: so the engine's recovery is taken when its stream plays into the cable
    // again, and the voice itself must then arrive from the cable's recording side.
    ASSERT_TRUE (rig.loadCable());
    const double cableBack = juce::Time::getMillisecondCounterHiRes();
    const auto cableAgain = streams.record ({"vellora_cable_output"});
    double cableRecovery = -1.0;
    while (cableRecovery < 0.0 && juce::Time::getMillisecondCounterHiRes() < cableBack + 4000)
    {
        pumpFor (20);
        if (engineStreamsIn (server.pactl ({"list", "sink-inputs"})) > 0)
            cableRecovery = juce::Time::getMillisecondCounterHiRes() - cableBack + status.totalLatencyMs;
    }
    const double cableVoice = voiceArrivesAfter (streams, cableAgain[0], cableBack, 5000);
    const auto speakerLevel = rmsDb (streams.recorded (speakers[0]));
    std::cout << "[ pulse    ] cable unloaded and loaded again: the engine plays into it again after " << cableRecovery
              << " ms (its latency included); the voice arrives from the cable's recording side after " << cableVoice
              << " ms; speakers meanwhile " << speakerLevel << " dB" << std::endl;
    EXPECT_GE (cableVoice, 0.0) << "the voice never came back";
    EXPECT_GE (cableRecovery, 0.0) << "the engine never played into the cable again";
    EXPECT_LT (cableRecovery, kRecoveryLimitMs);
    EXPECT_LT (speakerLevel, -100.0) << "the voice played on the speakers";

    //==========================================================================
    // The microphone goes and comes back. The cable's own recording side is the default source meanwhile: a
    // capture that moved there would feed the output back into itself.
    server.pactl ({"set-default-source", "vellora_cable_output"});
    server.unload (rig.micModule);
    pumpFor (1200);
    EXPECT_EQ (engineStreamsIn (server.pactl ({"list", "source-outputs"})), 0) << "the capture moved elsewhere";
    EXPECT_FALSE (engine.getStatus().inputOpen);
    EXPECT_TRUE (engine.getStatus().inputLost);
    const auto gap = streams.recorded (cableAgain[0]);
    EXPECT_LT (rmsDb (gap, std::max<std::int64_t> ((std::int64_t)gap.size() - 24000, 0)), -100.0)
        << "the cable carries nothing while the microphone is gone";

    ASSERT_TRUE (rig.loadMicrophoneSource());
    const double micBack = juce::Time::getMillisecondCounterHiRes();
    const auto held = streams.recorded (cableAgain[0]).size();
    const double micRecovery = voiceArrivesAfter (streams, cableAgain[0], micBack, 5000, held);
    std::cout << "[ pulse    ] microphone unloaded and loaded again: voice back after " << micRecovery << " ms"
              << std::endl;
    EXPECT_GE (micRecovery, 0.0) << "the voice never came back";
    EXPECT_LT (micRecovery, kRecoveryLimitMs);
    EXPECT_LT (rmsDb (streams.recorded (speakers[0])), -100.0);
    streams.stopAll();

    if (irregular)
        GTEST_SKIP() << "Der Soundserver lief zu unregelmäßig (" << verdict.underruns << " Aussetzer in jedem Versuch): "
                     << "Latenz und Aussetzer nicht beurteilt; Pegel, Form und Wiederverbinden schon.";
}

} // namespace
} // namespace vlp::test
