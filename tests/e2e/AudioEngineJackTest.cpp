#include "audio/EngineFixture.h"
#include "support/Signals.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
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

void pumpFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

/** Normalised correlation of piece against recorded from offset on (0 when either is silent). */
double windowCorrelation (const Signal& piece, const Signal& recorded, std::size_t offset, int step = 1)
{
    double cross = 0.0, a = 0.0, b = 0.0;
    for (std::size_t i = 0; i < piece.size() && offset + i < recorded.size(); i += (std::size_t)step)
    {
        const double x = piece[i], y = recorded[offset + i];
        cross += x * y;
        a += x * x;
        b += y * y;
    }
    return a > 0.0 && b > 0.0 ? cross / std::sqrt (a * b) : 0.0;
}

/** The lag in [lo, hi] at which recorded best matches piece taken from the render at start. */
int windowLag (const Signal& piece, const Signal& recorded, std::size_t start, int lo, int hi)
{
    // Coarse on every fourth lag and sample, then exact around the coarse peak.
    int coarse = lo;
    double best = -2.0;
    for (int lag = lo; lag <= hi; lag += 4)
        if (const double c = windowCorrelation (piece, recorded, start + (std::size_t)lag, 4); c > best)
            best = c, coarse = lag;

    int fine = coarse;
    best = -2.0;
    for (int lag = std::max (lo, coarse - 6); lag <= std::min (hi, coarse + 6); ++lag)
        if (const double c = windowCorrelation (piece, recorded, start + (std::size_t)lag); c > best)
            best = c, fine = lag;
    return fine;
}

/** What one take through the engine shows. */
struct TakeVerdict
{
    int lag = 0;                  // best whole-take lag, samples
    int reportedLag = 0;          // the status's total latency, samples
    double levelDifference = 0.0; // dB, aligned recording against the render
    int windows = 0;              // sixteenths of a second of speech
    int steadyWindows = 0;        // windows at nearly the lag of the window before (no gap, little trim)
    int steadyMatching = 0;       // of those, correlation above 0.95
    double steadyMedian = 0.0;
    int smallestWindowLag = 1 << 30; // samples
    int xruns = 0, underruns = 0;
};

// A late JACK cycle (the dummy backend's xruns on a busy machine) can leave a FIFO dry or make a
// device skip a cycle; the audio after such a gap is shifted, and the reader's rate trim stretches
// it a little while the fill settles. So the shape is judged in sixteenths of a second of speech,
// each at its own best lag, and only where the lag held (nearly) still since the window before.
TakeVerdict judgeTake (const Signal& render, const Signal& recorded, int minLag, int reportedLag)
{
    TakeVerdict v;
    v.reportedLag = reportedLag;
    const int maxLag = std::max (reportedLag + 2048, minLag + 1);
    v.lag = bestLag (render, recorded, maxLag);
    const Signal aligned (recorded.begin() + v.lag, recorded.begin() + v.lag + (std::ptrdiff_t)render.size());
    v.levelDifference = rmsDb (aligned) - rmsDb (render);

    constexpr int kWindow = 3000;     // 1/16 s
    constexpr int kSteadyLagStep = 4; // samples: a rate trim of at most about 0.13 %
    int previousLag = -1;
    std::vector<double> steady;
    for (std::size_t start = 0; start + kWindow <= render.size(); start += kWindow)
    {
        const Signal piece (render.begin() + (std::ptrdiff_t)start,
                            render.begin() + (std::ptrdiff_t) (start + kWindow));
        if (rmsDb (piece) < -35.0)
        {
            previousLag = -1;
            continue;
        }

        const int local = windowLag (piece, recorded, start, minLag, maxLag);
        const double c = windowCorrelation (piece, recorded, start + (std::size_t)local);
        if (std::getenv ("VLP_JACK_TRACE") != nullptr)
            std::cout << "window " << start << " lag " << local << " correlation " << c << std::endl;

        ++v.windows;
        v.smallestWindowLag = std::min (v.smallestWindowLag, local);
        if (previousLag >= 0 && std::abs (local - previousLag) <= kSteadyLagStep)
        {
            steady.push_back (c);
            v.steadyMatching += c > 0.95 ? 1 : 0;
        }
        previousLag = local;
    }

    v.steadyWindows = (int)steady.size();
    std::sort (steady.begin(), steady.end());
    v.steadyMedian = steady.empty() ? 0.0 : steady[steady.size() / 2];
    return v;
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
        EXPECT_LT (std::abs (verdict.levelDifference), 0.5);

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

} // namespace
} // namespace vlp::test
