#include "TakeJudge.h"
#include "audio/EngineFixture.h"
#include "support/Signals.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

namespace vlp::test
{
namespace
{

/**
    A small JACK client of the test's own: either a microphone that plays a take from an agreed
    frame on, or a cable endpoint that records what arrives from that same frame on. Both count
    in JACK frames, so the recording's sample k and the take's sample k belong to the same cycle.
*/
class JackTestClient
{
public:
    JackTestClient (const char* name, bool isMicrophone, std::vector<float> samples)
        : microphone (isMicrophone), buffer (std::move (samples))
    {
        jack_status_t status{};
        client = jack_client_open (name, (jack_options_t)(JackNoStartServer | JackUseExactName), &status);
        if (client == nullptr)
            return;

        if (microphone)
            ports.push_back (jack_port_register (client, "capture_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        else
            for (const char* p : {"playback_1", "playback_2"})
                ports.push_back (jack_port_register (client, p, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));

        jack_set_process_callback (client, process, this);
        jack_set_xrun_callback (client, xrun, this);
        jack_activate (client);
    }

    ~JackTestClient()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    bool isOpen() const { return client != nullptr; }
    jack_nframes_t frameTime() const { return jack_frame_time (client); }
    void startAt (jack_nframes_t frame) { startFrame.store ((std::int64_t)frame); }
    bool finished() const { return position.load() >= buffer.size(); }
    const std::vector<float>& samples() const { return buffer; }
    int xruns() const { return xrunCount.load(); }

    /** True when the server lists ports of the client with that name. */
    bool hasPortsOf (const juce::String& clientName) const
    {
        if (client == nullptr)
            return false;
        const char** names = jack_get_ports (client, ("^" + clientName + ":").toRawUTF8(), nullptr, 0);
        const bool found = names != nullptr && names[0] != nullptr;
        if (names != nullptr)
            jack_free (names);
        return found;
    }

private:
    static int process (jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<JackTestClient*> (arg);
        const auto start = self.startFrame.load();
        const auto cycleStart = (std::int64_t)jack_last_frame_time (self.client);

        for (std::size_t p = 0; p < self.ports.size(); ++p)
        {
            auto* data = static_cast<float*> (jack_port_get_buffer (self.ports[p], n));
            std::size_t pos = self.position.load();

            for (jack_nframes_t i = 0; i < n; ++i)
            {
                const bool running = start >= 0 && cycleStart + (std::int64_t)i >= start;
                if (self.microphone)
                {
                    data[i] = running && pos < self.buffer.size() ? self.buffer[pos] : 0.0f;
                    pos += running ? 1 : 0;
                }
                else if (p == 0 && running && pos < self.buffer.size())
                {
                    self.buffer[pos++] = data[i];
                }
            }

            if (p == 0)
                self.position.store (pos);
        }
        return 0;
    }

    static int xrun (void* arg)
    {
        static_cast<JackTestClient*> (arg)->xrunCount.fetch_add (1);
        return 0;
    }

    bool microphone;
    jack_client_t* client = nullptr;

    std::vector<jack_port_t*> ports;
    std::vector<float> buffer;
    std::atomic<std::int64_t> startFrame{-1};
    std::atomic<std::size_t> position{0};
    std::atomic<int> xrunCount{0};
};

bool jackServerRuns()
{
    jack_status_t status{};
    auto* probe = jack_client_open ("Vellora Test Probe", JackNoStartServer, &status);
    if (probe == nullptr)
        return false;
    jack_client_close (probe);
    return true;
}

// German speech from a JACK "microphone" through the engine on the real JACK backend into a
// JACK "cable" must come out as the offline render of the same take: same level, same shape.
TEST (AudioEngineJackTest, SpeechThroughTheEngineMatchesTheOfflineRender)
{
    if (! jackServerRuns())
        GTEST_SKIP() << "Kein JACK-Server erreichbar: scripts/with-jack.sh startet einen (jackd -S --no-realtime "
                        "-d dummy -r 48000 -p 256) für die Dauer der Tests.";

    juce::ScopedJuceInitialiser_GUI juceInit;
    const auto speech = germanSpeech ("Guten Morgen. Heute testen wir die Sprachverarbeitung.", 48000.0, 0.5);
    ASSERT_FALSE (speech.empty());
    const auto render = DspChain::renderOffline (makeDefaultParams(), speech, 48000.0);

    // The first take with enough undisturbed speech is judged; a busy machine may need a second try.
    constexpr int kAttempts = 3;
    constexpr int kJudgeableWindows = 8;
    TakeVerdict verdict;

    for (int attempt = 1; attempt <= kAttempts; ++attempt)
    {
        JackTestClient mic ("Test Mic", true, speech);
        JackTestClient cable ("CABLE Input (Test)", false, std::vector<float> (speech.size() + 48000, 0.0f));
        ASSERT_TRUE (mic.isOpen() && cable.isOpen()) << "test clients could not join the JACK server";

        AudioEngine engine;
        engine.stopTimer();
        ASSERT_EQ (engine.getDeviceTypeName(), "JACK");
        EXPECT_TRUE (engine.getInputDeviceNames().contains ("Test Mic"));
        ASSERT_EQ (engine.findCableDevice(), "CABLE Input (Test)");

        ASSERT_EQ (engine.setInputDevice ("Test Mic"), "");
        ASSERT_EQ (engine.setCableDevice (engine.findCableDevice()), "");
        pumpFor (500); // port connections settle; the FIFO primes
        engine.timerCallback();
        const auto status = engine.getStatus();
        ASSERT_TRUE (status.inputOpen);
        ASSERT_TRUE (status.cableOpen);
        EXPECT_EQ (status.inputSampleRate, 48000.0);
        EXPECT_TRUE (mic.hasPortsOf ("Vellora Pro")) << "a patchbay finds the engine's ports under the program's name";

        const auto start = mic.frameTime() + 4800;
        cable.startAt (start);
        mic.startAt (start);

        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (! cable.finished() && juce::Time::getMillisecondCounter() < deadline)
            pumpFor (50);
        ASSERT_TRUE (cable.finished()) << "the JACK cycle stalled";

        const auto reported = engine.getStatus();
        verdict = judgeTake (render, cable.samples(), engine.getLiveChain().getLatencySamples(),
                             (int)std::lround (reported.totalLatencyMs * 48.0));
        verdict.xruns = cable.xruns();
        verdict.underruns = reported.underruns;

        std::cout << "[ jack     ] attempt " << attempt << ": reported latency " << verdict.reportedLag
                  << " samples, measured " << verdict.lag << ", level difference " << verdict.levelDifference << " dB, "
                  << verdict.steadyMatching << " of " << verdict.steadyWindows << " steady windows above 0.95 (median "
                  << verdict.steadyMedian << ", " << verdict.windows << " windows of speech), xruns " << verdict.xruns
                  << ", underruns " << verdict.underruns << std::endl;

        EXPECT_GE (verdict.smallestWindowLag, engine.getLiveChain().getLatencySamples())
            << "nothing arrives sooner than the chain's own delay";
        // The test cable has two ports: the voice plays at -3 dB in each, so that their mono mix keeps its level.
        EXPECT_LT (std::abs (verdict.levelDifference + 3.0), 0.5);

        if (verdict.steadyWindows >= kJudgeableWindows)
            break;
    }

    if (verdict.steadyWindows < kJudgeableWindows)
        GTEST_SKIP() << "JACK lief zu unregelmäßig (" << verdict.xruns << " xruns, " << verdict.underruns
                     << " Aussetzer): nur " << verdict.steadyWindows << " von " << verdict.windows
                     << " Abschnitten ohne Sprung, kein Urteil über die Form möglich.";

    EXPECT_GT (verdict.steadyMedian, 0.95);
    EXPECT_GE (verdict.steadyMatching * 3, verdict.steadyWindows * 2) << "two in three steady windows match closely";
}

/** Index of the first 10 ms block of the recording whose level shows voice, or -1. */
std::int64_t firstVoiceIn (const Signal& s)
{
    for (std::size_t i = 0; i + 480 <= s.size(); i += 480)
        if (rmsDb (s, (std::int64_t)i, (std::int64_t)(i + 480)) > -40.0)
            return (std::int64_t)i;
    return -1;
}

/** The cable client (a fresh one when asked) records from now on; milliseconds after `since` at which voice
    arrived, -1 if none. */
double voiceBackAfter (std::unique_ptr<JackTestClient>& cable, double since, int limitMs, bool fresh = true)
{
    if (fresh)
    {
        cable.reset(); // the name is taken until the old client has left
        cable = std::make_unique<JackTestClient> ("CABLE Input (Test)", false, std::vector<float> (48000 * 6, 0.0f));
    }
    if (! cable->isOpen())
        return -1.0;
    const double started = juce::Time::getMillisecondCounterHiRes();
    cable->startAt (cable->frameTime());

    for (const auto until = started + limitMs; juce::Time::getMillisecondCounterHiRes() < until;)
    {
        pumpFor (50);
        if (const auto at = firstVoiceIn (cable->samples()); at >= 0)
            return started - since + (double)at / 48.0;
    }
    return -1.0;
}

// The cable's and the microphone's JACK clients leave and come back mid-take (a restarted program, a
// replugged interface): the engine's ports are connected again and the voice is back within two seconds.
TEST (AudioEngineJackTest, ClientsThatLeaveAndComeBackAreConnectedAgain)
{
    if (! jackServerRuns())
        GTEST_SKIP() << "Kein JACK-Server erreichbar: scripts/with-jack.sh startet einen.";

    juce::ScopedJuceInitialiser_GUI juceInit;
    const auto speech = germanSpeech ("Guten Morgen. Heute testen wir die Sprachverarbeitung.", 48000.0, 0.5);
    ASSERT_FALSE (speech.empty());
    Signal loop;
    for (int i = 0; i < 8; ++i)
        loop.insert (loop.end(), speech.begin(), speech.end());

    auto mic = std::make_unique<JackTestClient> ("Test Mic", true, loop);
    auto cable = std::make_unique<JackTestClient> ("CABLE Input (Test)", false, std::vector<float> (48000 * 6, 0.0f));
    ASSERT_TRUE (mic->isOpen() && cable->isOpen());
    mic->startAt (mic->frameTime());

    AudioEngine engine; // its watchdog runs on the message loop that pumpFor drives
    ASSERT_EQ (engine.getDeviceTypeName(), "JACK");
    ASSERT_EQ (engine.setInputDevice ("Test Mic"), "");
    ASSERT_EQ (engine.setCableDevice ("CABLE Input (Test)"), "");
    const double first = juce::Time::getMillisecondCounterHiRes();
    const double firstVoice = voiceBackAfter (cable, first, 4000, false);
    ASSERT_GE (firstVoice, 0.0) << "no voice through the engine at all";

    // The cable's client goes and comes back.
    cable.reset();
    pumpFor (1500);
    EXPECT_FALSE (engine.getStatus().cableOpen) << "a cable with unconnected ports is not open";
    const double cableBack = juce::Time::getMillisecondCounterHiRes();
    const double cableRecovery = voiceBackAfter (cable, cableBack, 5000);

    // The microphone's client goes and comes back.
    mic.reset();
    pumpFor (1500);
    EXPECT_FALSE (engine.getStatus().inputOpen);
    EXPECT_TRUE (engine.getStatus().inputLost);
    mic = std::make_unique<JackTestClient> ("Test Mic", true, loop);
    ASSERT_TRUE (mic->isOpen());
    mic->startAt (mic->frameTime());
    const double micBack = juce::Time::getMillisecondCounterHiRes();
    const double micRecovery = voiceBackAfter (cable, micBack, 5000);

    std::cout << "[ jack     ] cable client back: voice after "
              << cableRecovery << " ms; microphone client back: voice after " << micRecovery << " ms" << std::endl;
    EXPECT_GE (cableRecovery, 0.0) << "the cable stayed silent";
    EXPECT_LT (cableRecovery, 2000.0);
    EXPECT_GE (micRecovery, 0.0) << "the voice never came back";
    EXPECT_LT (micRecovery, 2000.0);
}

// The watchdog asks for the device lists every few seconds. While the server's ports stay as they are, the lists
// are read without a scan (a scan joins the server as a client of its own); a client that comes or goes is in the
// very next list.
TEST (AudioEngineJackTest, ListsAreReadWithoutJoiningTheServerUntilItsPortsChange)
{
    if (! jackServerRuns())
        GTEST_SKIP() << "Kein JACK-Server erreichbar: scripts/with-jack.sh startet einen.";

    juce::ScopedJuceInitialiser_GUI juceInit;

    // Counts the clients that join the server while the lists are read.
    struct Joins
    {
        jack_client_t* client = nullptr;
        std::atomic<int> count{0};
        static void joined (const char*, int registered, void* arg)
        {
            if (registered != 0)
                static_cast<Joins*> (arg)->count.fetch_add (1);
        }
    } joins;
    jack_status_t status{};
    joins.client = jack_client_open ("Vellora Test Joins", JackNoStartServer, &status);
    ASSERT_NE (joins.client, nullptr);
    jack_set_client_registration_callback (joins.client, Joins::joined, &joins);
    jack_activate (joins.client);

    AudioEngine engine;
    engine.stopTimer();
    ASSERT_EQ (engine.getDeviceTypeName(), "JACK");
    const auto before = engine.getOutputDeviceNames();
    EXPECT_FALSE (before.contains ("CABLE Input (Late)"));

    juce::Thread::sleep (300); // the registrations of the scans above have arrived
    const int joinedBefore = joins.count.load();
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (engine.getOutputDeviceNames(), before);
        EXPECT_FALSE (engine.getInputDeviceNames().isEmpty());
    }
    juce::Thread::sleep (300);
    EXPECT_EQ (joins.count.load(), joinedBefore) << "lists read with nothing changed joined the server";

    {
        JackTestClient late ("CABLE Input (Late)", false, std::vector<float> (48000, 0.0f));
        ASSERT_TRUE (late.isOpen());
        EXPECT_TRUE (engine.getOutputDeviceNames().contains ("CABLE Input (Late)")) << "a new client at once";
    }
    EXPECT_FALSE (engine.getOutputDeviceNames().contains ("CABLE Input (Late)")) << "a client gone at once";

    jack_deactivate (joins.client);
    jack_client_close (joins.client);
}

} // namespace
} // namespace vlp::test
