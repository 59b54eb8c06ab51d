// The voice's way through a desktop sound server, timed on the sample clock: underruns, dropouts and the measured
// against the reported latency of long takes at block sizes 128, 256 and 512, on private PulseAudio and PipeWire
// servers (through the engine's PulseAudio device type) and on a JACK dummy server, with and without busy threads on
// every core, with and without real-time priority (on the sound servers the streams' own request; on JACK the
// server's real-time mode, whose threads run the clients' callbacks).
//
//   vlp_route_bench [--seconds 60] [--routes pulseaudio,pipewire,pipewire-native,jack] [--blocks 128,256,512]
//                   [--loads 0,1] [--realtime 0,1] [--server-realtime 1] [--quanta free,block,default]
//
// The route pipewire runs the engine on a private PipeWire server through its pulse server (the PulseAudio type);
// pipewire-native on the same kind of server through PipeWire's own graph (the PipeWire type, the default there).
// The route pipewire-jack runs the JACK route on a private PipeWire server through PipeWire's own JACK library, the
// graph-synchronous way; the bench must then run as pw-jack runs a program:
//   LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack vlp_route_bench --routes pipewire-jack
//
// On PipeWire the graph runs at the least quantum its nodes ask for (the program's node asks for none; the measuring
// client's streams ask for theirs): --quanta picks sets of takes with the graph let be (free), held at the block
// (block) or at the server's own default quantum (default), held as pw-metadata's clock.force-quantum holds it.
// Each row gives the CPU the graph took over the take, in % of one core: the program's own threads ("Vellora ...")
// and the sound servers' processes (pipewire and pipewire-pulse, or pulseaudio).
//
// --server-realtime 0 leaves the private PulseAudio server at normal priority (it is started so); by default the
// bench raises its threads as a desktop's RealtimeKit would. PipeWire raises its own.
//
// A take's latency is measured on the sample clock: white noise plays into the microphone, and a 10 ms stretch of
// what leaves the cable every second is found again in the microphone's recording. On the sound servers a recording's
// sample i was captured no later than (arrival − (samples held so far − i) / rate) for each chunk delivered after it;
// the least of these over the next second is taken (ClockedRecording), so that a late wake-up of the measuring client
// does not read as latency, nor a server's lost samples as a shift of the clock; on JACK both ends count JACK frames. Each measurement is set beside the engine's reported latency (getStatus().totalLatencyMs) of that moment.
// A stretch is looked for every quarter of a second, so that the 99th percentile and the maximum show the moments
// the voice came late. On the sound servers the server's own loopback (module-loopback, 30 ms) from the same
// microphone into a sink of its own is measured the same way in the same take, as the yardstick.

#include "audio/AudioEngine.h"
#include "audio/PipeWireDeviceType.h"
#include "audio/PulseAudioDeviceType.h"
#include "audio/RealtimePriority.h"
#include "support/PrivateSoundServer.h"
#include "support/TransparentParams.h"

#include <jack/jack.h>
#include <juce_events/juce_events.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

constexpr double kRate = 48000.0;
constexpr int kWindow = 480;                 // 10 ms of cable audio per measurement
constexpr double kLongestLatencyMs = 1000.0; // the furthest back a stretch is looked for
constexpr double kTrackMs = 25.0;            // how far from the last measurement the next is looked for first
constexpr double kClockSlackMs = 300.0;      // how far the whole recordings' clocks may stray from the stretches'
constexpr double kMatch = 0.9;               // the least normalised correlation that counts as found
constexpr double kSettleMs = 3000.0;         // after opening: the FIFO primes, the latency estimates settle
constexpr int kMeasuringPriority = 30;       // the measuring client's threads (a microphone's clock does not wait)
constexpr double kMeasureEveryMs = 250.0;    // one stretch looked for every quarter of a second
constexpr int kLoopbackMs = 30;              // the server's own loopback, the yardstick

std::atomic<bool> stopRequested{false}; // Ctrl-C or SIGTERM: the take ends, the servers are stopped

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

void pumpFor (double milliseconds)
{
    const auto end = nowMs() + milliseconds;
    while (nowMs() < end)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

/** Twenty seconds of noise below about 4 kHz, played in a loop: every 10 ms stretch is found again unambiguously, and
    the servers' resamplers (which cut near 24 kHz) leave it as it is. */
std::vector<float> noiseLoop()
{
    std::vector<float> s ((std::size_t)(20.0 * kRate));
    std::uint32_t state = 12345u;
    const double pole = std::exp (-2.0 * M_PI * 4000.0 / kRate);
    double stages[4] = {};
    for (auto& x : s)
    {
        state = state * 1664525u + 1013904223u;
        double v = (double)(state >> 8) / 8388608.0 - 1.0;
        for (auto& stage : stages)
            v = stage = (1.0 - pole) * v + pole * stage;
        x = (float)(0.6 * v);
    }
    return s;
}

bool raiseToFifo (int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
}

//==============================================================================
// Threads and their scheduling

/** Scheduling policy and real-time priority of one thread, from /proc. */
std::pair<int, int> policyOf (const std::string& taskFolder)
{
    std::ifstream stat (taskFolder + "/stat");
    std::string line;
    std::getline (stat, line);
    const auto close = line.rfind (')');
    if (close == std::string::npos)
        return {-1, 0};
    std::istringstream rest (line.substr (close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;)
        fields.push_back (f);
    // After the name: state is field 3; rt_priority is field 40, policy field 41.
    if (fields.size() < 39)
        return {-1, 0};
    return {std::atoi (fields[38].c_str()), std::atoi (fields[37].c_str())};
}

std::string policyName (int policy, int priority)
{
    switch (policy)
    {
        case SCHED_FIFO: return "FIFO/" + std::to_string (priority);
        case SCHED_RR: return "RR/" + std::to_string (priority);
        case SCHED_OTHER: return "other";
        default: return "?";
    }
}

/** "FIFO/20 x2" for the threads of a process (self, or a pid) whose name starts with namePrefix (empty: all
    real-time threads, "other" when none). */
std::string threadPolicies (const std::string& process, const std::string& namePrefix)
{
    std::map<std::string, int> counts;
    const juce::File tasks ("/proc/" + process + "/task");
    for (const auto& task : tasks.findChildFiles (juce::File::findDirectories, false))
    {
        const auto folder = task.getFullPathName().toStdString();
        const auto name = task.getChildFile ("comm").loadFileAsString().trim().toStdString();
        const auto [policy, priority] = policyOf (folder);
        if (! namePrefix.empty() ? name.rfind (namePrefix, 0) == 0 : policy == SCHED_FIFO || policy == SCHED_RR)
            ++counts[policyName (policy, priority)];
    }
    if (counts.empty())
        return namePrefix.empty() ? "other" : "none";
    std::string text;
    for (const auto& [what, count] : counts)
        text += (text.empty() ? "" : ", ") + what + (count > 1 ? " x" + std::to_string (count) : "");
    return text;
}

/** The pids of this process's children whose command starts with prefix (the private servers). */
std::vector<std::string> childrenNamed (const std::string& prefix)
{
    std::vector<std::string> found;
    const auto self = std::to_string (::getpid());
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().toStdString();
        if (pid.empty() || ! std::isdigit ((unsigned char)pid[0]))
            continue;
        const auto stat = entry.getChildFile ("stat").loadFileAsString().toStdString();
        const auto close = stat.rfind (')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest (stat.substr (close + 2));
        std::string state, parent;
        rest >> state >> parent;
        const auto name = entry.getChildFile ("comm").loadFileAsString().trim().toStdString();
        if (parent == self && name.rfind (prefix, 0) == 0)
            found.push_back (pid);
    }
    return found;
}

/** CPU time (clock ticks, user + system) in a /proc stat line. */
long long ticksIn (const juce::File& statFile)
{
    const auto stat = statFile.loadFileAsString().toStdString();
    const auto close = stat.rfind (')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest (stat.substr (close + 2));
    std::string field;
    long long user = 0, system = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
    {
        if (i == 14)
            user = std::atoll (field.c_str());
        if (i == 15)
            system = std::atoll (field.c_str());
    }
    return user + system;
}

/** The graph's CPU while voice flows: the program's own threads (those named "Vellora ...": the audio threads and
    the sound-server connection's thread; not the measuring client's, not the busy threads) and the servers beside it
    (pipewire, pipewire-pulse, or pulseaudio; not the session manager), in clock ticks so far. */
struct GraphCpu
{
    long long program = 0, server = 0;

    static GraphCpu now()
    {
        GraphCpu c;
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().startsWith ("Vellora"))
                c.program += ticksIn (task.getChildFile ("stat"));
        for (const auto* prefix : {"pipewire", "pulseaudio"})
            for (const auto& pid : childrenNamed (prefix))
                c.server += ticksIn (juce::File ("/proc/" + pid + "/stat"));
        return c;
    }
};

/** The quantum the server runs when nobody asks for another (its default.clock.quantum), 0 when not told. */
int serversDefaultQuantum()
{
    std::array<char, 256> line{};
    int quantum = 0;
    if (auto* pipe = ::popen ("pw-metadata -n settings 0 clock.quantum 2>/dev/null", "r"))
    {
        while (std::fgets (line.data(), (int)line.size(), pipe) != nullptr)
            if (const char* at = std::strstr (line.data(), "value:'"); at != nullptr)
                quantum = std::atoi (at + 7);
        ::pclose (pipe);
    }
    return quantum;
}

/** Holds the graph at a quantum (0: lets it go again) as `pw-metadata` would. */
void forceQuantum (int quantum)
{
    const auto command = "pw-metadata -n settings 0 clock.force-quantum " + std::to_string (quantum) + " >/dev/null 2>&1";
    if (std::system (command.c_str()) != 0)
        std::cerr << "pw-metadata refused the quantum " << quantum << "\n";
}

//==============================================================================
// Busy threads on every core for the length of a take

class CpuLoad
{
public:
    explicit CpuLoad (bool on)
    {
        if (! on)
            return;
        for (unsigned i = 0; i < std::max (1u, std::thread::hardware_concurrency()); ++i)
            threads.emplace_back ([this]
                                  {
                                      volatile double x = 1.0;
                                      while (busy.load (std::memory_order_relaxed))
                                          x = x * 1.0000001 + 1.0e-9;
                                  });
    }
    ~CpuLoad() { stop(); }

    void stop()
    {
        busy = false;
        for (auto& t : threads)
            t.join();
        threads.clear();
    }

private:
    std::atomic<bool> busy{true};
    std::vector<std::thread> threads;
};

//==============================================================================
// What a take gives, and how it is measured

/** The sample clock of a recording delivered in chunks: each chunk k arrived at t_k holding n_k samples in all, so
    sample i (i < n_k) was captured no later than t_k - (n_k - i) / rate; the least of these bounds is the closest to
    the truth (the promptest delivery). Only chunks up to a second after the sample are asked: a server that dropped
    samples between two chunks makes the later bounds loose, never wrong, while one global least bound would read
    every sample after the drop as captured too early. */
struct ClockedRecording
{
    std::vector<float> samples;
    double baseMs = 0.0; // the least bound over the whole recording: sample i at about base + i / rate
    std::vector<std::pair<std::size_t, double>> chunks; // (samples held, arrival ms); none: exact (JACK frames)

    static constexpr std::size_t kBoundSamples = (std::size_t)kRate;

    double globalTimeOf (std::int64_t i) const { return baseMs + (double)i * 1000.0 / kRate; }
    std::int64_t indexAt (double ms) const { return (std::int64_t)std::floor ((ms - baseMs) * kRate / 1000.0); }

    /** When sample i was captured (ms). */
    double timeOf (std::int64_t i) const
    {
        auto k = std::upper_bound (chunks.begin(), chunks.end(), (std::size_t)std::max<std::int64_t> (i, 0),
                                   [] (std::size_t index, const std::pair<std::size_t, double>& c) { return index < c.first; });
        double bound = std::numeric_limits<double>::max();
        for (; k != chunks.end() && k->first - (std::size_t)i <= kBoundSamples; ++k)
            bound = std::min (bound, k->second - (double)(k->first - (std::size_t)i) * 1000.0 / kRate);
        return bound < std::numeric_limits<double>::max() ? bound : globalTimeOf (i);
    }
};

double sampleClockBase (const std::vector<std::pair<std::size_t, double>>& chunks)
{
    double base = std::numeric_limits<double>::max();
    for (const auto& [held, arrival] : chunks)
        base = std::min (base, arrival - (double)held * 1000.0 / kRate);
    return chunks.empty() ? 0.0 : base;
}

struct StatusSample
{
    double timeMs;
    float reportedMs, fifoMs;
};

struct TakeResult
{
    std::string route;
    int block = 0;
    bool load = false, realtime = false;
    std::string grant;
    int underruns = 0, xruns = 0;
    double gapMs = 0.0;    // exact zeros on the cable, in runs of 1 ms and more
    double micGapMs = 0.0; // the same on the microphone (the server did not play the feed): not the engine's
    std::vector<double> measured, reported, difference, fifo;
    std::vector<double> loopback; // the server's own loopback from the same microphone, same take
    std::vector<double> seconds; // of each measurement into the take
    int windows = 0; // stretches looked for (sounding ones)
    double programCpu = -1.0, serverCpu = -1.0; // % of one core over the take (GraphCpu)
    double machineLoad = 0.0; // the 1-minute load average as the take began (other work on the machine)
    std::string error;
};

double quantile (std::vector<double> v, double q)
{
    if (v.empty())
        return std::nan ("");
    std::sort (v.begin(), v.end());
    return v[(std::size_t)std::lround (q * (double)(v.size() - 1))];
}

/** Normalised correlation of cable[j, j + kWindow) with the microphone from each i in [from, to]; the best. */
std::pair<std::int64_t, double> bestMatch (const std::vector<float>& mic, const std::vector<float>& cable, std::int64_t j,
                                           std::int64_t from, std::int64_t to)
{
    from = std::max<std::int64_t> (from, 0);
    to = std::min<std::int64_t> (to, (std::int64_t)mic.size() - kWindow);
    const float* c = cable.data() + j;
    double cableEnergy = 0.0;
    for (int k = 0; k < kWindow; ++k)
        cableEnergy += (double)c[k] * c[k];

    std::int64_t best = -1;
    double bestScore = -1.0;
    for (std::int64_t i = from; i <= to; ++i)
    {
        const float* m = mic.data() + i;
        float dot[8] = {}, energy[8] = {};
        for (int k = 0; k < kWindow; k += 8)
            for (int l = 0; l < 8; ++l)
            {
                dot[l] += m[k + l] * c[k + l];
                energy[l] += m[k + l] * m[k + l];
            }
        double d = 0.0, e = 0.0;
        for (int l = 0; l < 8; ++l)
        {
            d += dot[l];
            e += energy[l];
        }
        const double score = e > 0.0 && cableEnergy > 0.0 ? d / std::sqrt (e * cableEnergy) : 0.0;
        if (score > bestScore)
        {
            bestScore = score;
            best = i;
        }
    }
    return {best, bestScore};
}

/** Exact zeros on the cable between two sample indices, in runs of 48 samples and more (ms). */
double gapsMs (const std::vector<float>& cable, std::int64_t from, std::int64_t to)
{
    std::int64_t zeros = 0, run = 0;
    to = std::min<std::int64_t> (to, (std::int64_t)cable.size());
    from = std::max<std::int64_t> (from, 0);
    while (from < to && cable[(std::size_t)from] == 0.0f)
        ++from; // the voice has not arrived yet
    for (auto i = from; i < to; ++i)
    {
        if (cable[(std::size_t)i] == 0.0f)
            ++run;
        else
        {
            zeros += run >= 48 ? run : 0;
            run = 0;
        }
    }
    zeros += run >= 48 ? run : 0;
    return (double)zeros * 1000.0 / kRate;
}

/** Every second of the take: where the cable's stretch came from in the microphone's recording, beside what the
    engine reported then. */
void measure (TakeResult& result, const ClockedRecording& mic, const ClockedRecording& cable,
              const std::vector<StatusSample>& statuses, double startMs, double endMs)
{
    result.gapMs = gapsMs (cable.samples, cable.indexAt (startMs), cable.indexAt (endMs));
    result.micGapMs = gapsMs (mic.samples, mic.indexAt (startMs), mic.indexAt (endMs));
    bool tracking = false;
    std::int64_t lastShift = 0;
    for (double at = startMs + 500.0; at + 20.0 < endMs; at += kMeasureEveryMs)
    {
        const auto j = cable.indexAt (at);
        if (j < 0 || j + kWindow > (std::int64_t)cable.samples.size())
            continue;
        if (gapsMs (cable.samples, j, j + kWindow) > 0.0)
            continue; // a dropout: nothing to find
        ++result.windows;

        // The microphone's sample of the same moment by the whole recordings' clocks, and where to look around it
        // (the clocks are exact only per stretch, so the latency itself is taken on them after the match).
        const auto sameMoment = mic.indexAt (cable.globalTimeOf (j));
        const auto samplesOf = [] (double ms) { return (std::int64_t)(ms * kRate / 1000.0); };
        std::pair<std::int64_t, double> found{-1, -1.0};
        if (tracking)
            found = bestMatch (mic.samples, cable.samples, j, sameMoment + lastShift - samplesOf (kTrackMs),
                               sameMoment + lastShift + samplesOf (kTrackMs));
        if (found.second < kMatch)
            found = bestMatch (mic.samples, cable.samples, j, sameMoment - samplesOf (kLongestLatencyMs + kClockSlackMs),
                               sameMoment + samplesOf (kClockSlackMs));
        if (std::getenv ("VLP_ROUTE_TRACE") != nullptr)
        {
            std::cout << "  at " << (at - startMs) / 1000.0 << " s: best " << found.second << " at "
                      << (found.first >= 0 ? cable.timeOf (j) - mic.timeOf (found.first) : -1.0) << " ms (whole clocks "
                      << (found.first >= 0 ? cable.globalTimeOf (j) - mic.globalTimeOf (found.first) : -1.0) << " ms)\n";
        }
        if (found.second < kMatch)
            continue;

        const double latencyMs = cable.timeOf (j) - mic.timeOf (found.first);
        tracking = true;
        lastShift = found.first - sameMoment;
        // What the engine reported closest to the moment the stretch left the cable.
        const auto nearest = std::min_element (statuses.begin(), statuses.end(),
                                               [&] (const StatusSample& a, const StatusSample& b)
                                               { return std::abs (a.timeMs - cable.timeOf (j)) < std::abs (b.timeMs - cable.timeOf (j)); });
        if (nearest == statuses.end())
            continue;
        result.measured.push_back (latencyMs);
        result.reported.push_back (nearest->reportedMs);
        result.difference.push_back (nearest->reportedMs - latencyMs);
        result.seconds.push_back ((at - startMs) / 1000.0);
    }
    for (const auto& s : statuses)
        result.fifo.push_back (s.fifoMs);
}

/** Runs a take: the engine's status every 250 ms while the load (if any) runs. */
std::vector<StatusSample> runTake (vlp::AudioEngine& engine, double seconds, bool load, int& underruns,
                                   double& startMs, double& endMs)
{
    std::vector<StatusSample> statuses;
    CpuLoad cpu (load);
    const int before = engine.getStatus().underruns;
    startMs = nowMs();
    endMs = startMs + seconds * 1000.0;
    const auto planned = endMs;
    while (nowMs() < endMs && ! stopRequested)
    {
        pumpFor (250.0);
        const auto status = engine.getStatus();
        statuses.push_back ({nowMs(), status.totalLatencyMs, status.cableBufferMs});
    }
    cpu.stop();
    endMs = std::min (planned, nowMs());
    underruns = engine.getStatus().underruns - before;
    return statuses;
}

//==============================================================================
// The sound servers' route: a measuring client of the bench's own on the server

/** Plays a loop into a sink and records sources, each chunk's arrival noted (the sample clock above). Its thread
    runs at real-time priority where allowed, as a microphone's clock would. */
class ServerClient
{
public:
    struct Stream
    {
        pa_stream* stream = nullptr;
        std::vector<float> samples;
        std::size_t position = 0;
        std::vector<std::pair<std::size_t, double>> chunks;
        pa_threaded_mainloop* loop = nullptr;
    };

    ServerClient()
    {
        loop = pa_threaded_mainloop_new();
        context = pa_context_new (pa_threaded_mainloop_get_api (loop), "Vellora Bench");
        pa_context_set_state_callback (context, [] (pa_context*, void* l)
                                       { pa_threaded_mainloop_signal (static_cast<pa_threaded_mainloop*> (l), 0); },
                                       loop);
        if (pa_context_connect (context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 || pa_threaded_mainloop_start (loop) < 0)
            return;
        pa_threaded_mainloop_lock (loop);
        pa_threaded_mainloop_once_unlocked (loop, [] (pa_threaded_mainloop*, void*) { raiseToFifo (kMeasuringPriority); },
                                            nullptr);
        while (PA_CONTEXT_IS_GOOD (pa_context_get_state (context)) && pa_context_get_state (context) != PA_CONTEXT_READY)
            pa_threaded_mainloop_wait (loop);
        connected = pa_context_get_state (context) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock (loop);
    }

    ~ServerClient()
    {
        pa_threaded_mainloop_lock (loop);
        for (auto& s : streams)
            if (s->stream != nullptr)
            {
                pa_stream_set_state_callback (s->stream, nullptr, nullptr);
                pa_stream_set_read_callback (s->stream, nullptr, nullptr);
                pa_stream_set_write_callback (s->stream, nullptr, nullptr);
                pa_stream_disconnect (s->stream);
                pa_stream_unref (s->stream);
            }
        pa_context_disconnect (context);
        pa_context_unref (context);
        pa_threaded_mainloop_unlock (loop);
        pa_threaded_mainloop_stop (loop);
        pa_threaded_mainloop_free (loop);
    }

    bool isConnected() const { return connected; }

    bool play (const std::string& sink, std::vector<float> samples)
    {
        auto* s = add();
        s->samples = std::move (samples);
        pa_threaded_mainloop_lock (loop);
        s->stream = newStream ("Bench-Mikrofon", s);
        pa_stream_set_write_callback (
            s->stream,
            [] (pa_stream* stream, size_t bytes, void* user)
            {
                auto& self = *static_cast<Stream*> (user);
                void* data = nullptr;
                if (pa_stream_begin_write (stream, &data, &bytes) < 0 || data == nullptr)
                    return;
                auto* out = static_cast<float*> (data);
                for (std::size_t i = 0; i < bytes / sizeof (float); ++i)
                {
                    out[i] = self.samples[self.position];
                    self.position = (self.position + 1) % self.samples.size();
                }
                pa_stream_write (stream, data, bytes / sizeof (float) * sizeof (float), nullptr, 0, PA_SEEK_RELATIVE);
            },
            s);
        // 100 ms queued: the feed stands in for a microphone, whose hardware clock never waits.
        pa_buffer_attr attr{(uint32_t)-1, kFragmentBytes * 20, (uint32_t)-1, kFragmentBytes, (uint32_t)-1};
        const bool ok = pa_stream_connect_playback (s->stream, sink.c_str(), &attr, kFlags, nullptr, nullptr) >= 0 &&
                        waitReady (s->stream);
        pa_threaded_mainloop_unlock (loop);
        return ok;
    }

    /** Records every source from the same server turn on; stream numbers, -1 for one that failed. */
    std::vector<int> record (const std::vector<std::string>& sources, double reserveSeconds)
    {
        std::vector<int> numbers;
        pa_threaded_mainloop_lock (loop);
        for (const auto& source : sources)
        {
            auto* s = add();
            s->samples.reserve ((std::size_t)(reserveSeconds * kRate));
            s->chunks.reserve ((std::size_t)(reserveSeconds * 400.0));
            s->stream = newStream ("Bench-Aufnahme", s);
            pa_stream_set_read_callback (
                s->stream,
                [] (pa_stream* stream, size_t, void* user)
                {
                    auto& self = *static_cast<Stream*> (user);
                    const void* data = nullptr;
                    size_t bytes = 0;
                    while (pa_stream_readable_size (stream) > 0 && pa_stream_peek (stream, &data, &bytes) >= 0 && bytes > 0)
                    {
                        const auto* f = static_cast<const float*> (data);
                        for (size_t i = 0; i < bytes / sizeof (float); ++i)
                            self.samples.push_back (f != nullptr ? f[i] : 0.0f);
                        self.chunks.emplace_back (self.samples.size(), nowMs());
                        pa_stream_drop (stream);
                    }
                },
                s);
            pa_buffer_attr attr{(uint32_t)-1, (uint32_t)-1, (uint32_t)-1, (uint32_t)-1, kFragmentBytes};
            pa_stream_connect_record (s->stream, source.c_str(), &attr, kFlags);
            numbers.push_back ((int)streams.size() - 1);
        }
        for (auto& n : numbers)
            if (! waitReady (streams[(std::size_t)n]->stream))
                n = -1;
        pa_threaded_mainloop_unlock (loop);
        return numbers;
    }

    ClockedRecording recording (int number)
    {
        pa_threaded_mainloop_lock (loop);
        const auto& s = *streams[(std::size_t)number];
        ClockedRecording r{s.samples, sampleClockBase (s.chunks), s.chunks};
        pa_threaded_mainloop_unlock (loop);
        return r;
    }

private:
    static constexpr uint32_t kFragmentBytes = 240 * sizeof (float); // 5 ms
    static constexpr auto kFlags = (pa_stream_flags_t)(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);

    Stream* add()
    {
        streams.push_back (std::make_unique<Stream>());
        streams.back()->loop = loop;
        return streams.back().get();
    }

    pa_stream* newStream (const char* name, Stream* s)
    {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, (uint32_t)kRate, 1};
        auto* stream = pa_stream_new (context, name, &spec, nullptr);
        pa_stream_set_state_callback (stream, [] (pa_stream*, void* user)
                                      { pa_threaded_mainloop_signal (static_cast<Stream*> (user)->loop, 0); },
                                      s);
        return stream;
    }

    bool waitReady (pa_stream* s)
    {
        while (pa_stream_get_state (s) != PA_STREAM_READY)
        {
            if (! PA_STREAM_IS_GOOD (pa_stream_get_state (s)))
                return false;
            pa_threaded_mainloop_wait (loop);
        }
        return true;
    }

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool connected = false;
    std::vector<std::unique_ptr<Stream>> streams;
};

juce::String quoted (const juce::String& key, const juce::String& description)
{
    return key + "='device.description=\"" + description + "\"'";
}

TakeResult serverTake (const std::string& route, const juce::String& deviceType, int block, bool load, bool realtime,
                       double seconds)
{
    TakeResult result;
    result.route = route;
    result.block = block;
    result.load = load;
    result.realtime = realtime;
    vlp::setRealtimeRequestsEnabled (realtime);
    vlp::AudioEngine engine; // its watchdog runs as in the program: the take pumps the messages
    engine.setDeviceType (deviceType);
    engine.getLiveParams().write (vlp::test::transparentParams());
    engine.setAudioSettings (kRate, block);
    if (engine.getDeviceTypeName() != deviceType)
        result.error = "the engine has no device type " + deviceType.toStdString();
    else if (const auto error = engine.setInputDevice ("Test Mic"); error.isNotEmpty())
        result.error = "microphone: " + error.toStdString();
    else if (const auto cableError = engine.setCableDevice ("CABLE Input"); cableError.isNotEmpty())
        result.error = "cable: " + cableError.toStdString();
    if (! result.error.empty())
        return result;
    result.grant = threadPolicies ("self", "Vellora Stream");

    ServerClient client;
    if (! client.isConnected() || ! client.play ("mic_feed", noiseLoop()))
    {
        result.error = "the measuring client could not play";
        return result;
    }
    const auto recordings = client.record ({"test_mic", "vellora_cable_output", "loop_out.monitor"}, seconds + 10.0);
    if (recordings.size() != 3 || recordings[0] < 0 || recordings[1] < 0 || recordings[2] < 0)
    {
        result.error = "the measuring client could not record";
        return result;
    }
    pumpFor (kSettleMs);

    double startMs = 0.0, endMs = 0.0;
    ::getloadavg (&result.machineLoad, 1);
    const auto cpuBefore = GraphCpu::now();
    const auto statuses = runTake (engine, seconds, load, result.underruns, startMs, endMs);
    const auto cpuAfter = GraphCpu::now();
    const double tickPercent = 100.0 / (double)::sysconf (_SC_CLK_TCK) / std::max ((endMs - startMs) / 1000.0, 1.0e-3);
    result.programCpu = (double)(cpuAfter.program - cpuBefore.program) * tickPercent;
    result.serverCpu = (double)(cpuAfter.server - cpuBefore.server) * tickPercent;
    result.xruns = engine.getStatus().deviceOverruns;
    if (deviceType == vlp::PipeWireDeviceType::kTypeName)
    {
        // The graph's cycle as it ran at the end of the take (the microphone's callback gets one cycle a call).
        engine.timerCallback();
        result.route += " (cycles of " + std::to_string (engine.getStatus().bufferSize) + ")";
    }
    const auto microphone = client.recording (recordings[0]);
    measure (result, microphone, client.recording (recordings[1]), statuses, startMs, endMs);
    TakeResult loop;
    measure (loop, microphone, client.recording (recordings[2]), statuses, startMs, endMs);
    result.loopback = loop.measured;
    return result;
}

//==============================================================================
// The JACK route: a JACK dummy server of the bench's own per block size

class JackServer
{
public:
    JackServer (int block, bool realtime)
    {
        name = "vlp-route-bench-" + std::to_string (::getpid());
        ::setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
        ::setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
        // Synchronous mode, as scripts/with-jack.sh runs it: each cycle finishes the whole graph.
        std::vector<std::string> args{"/usr/bin/jackd", "-n", name, "-S", realtime ? "-R" : "--no-realtime",
                                      "-d", "dummy", "-r", "48000", "-p", std::to_string (block)};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);

        for (int i = 0; i < 100 && pid > 0 && ! answers(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    ~JackServer()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
        ::unsetenv ("JACK_DEFAULT_SERVER");
    }

    bool answers() const
    {
        jack_status_t status{};
        auto* probe = jack_client_open ("Vellora Bench Probe", JackNoStartServer, &status);
        if (probe == nullptr)
            return false;
        jack_client_close (probe);
        return true;
    }

    std::string policies() const { return pid > 0 ? threadPolicies (std::to_string (pid), {}) : "-"; }

private:
    std::string name;
    pid_t pid = -1;
};

/** A microphone that plays the noise loop from an agreed frame on, or a cable that records from that frame on. */
class JackEnd
{
public:
    JackEnd (const char* clientName, bool isMicrophone, std::size_t recordFrames)
        : microphone (isMicrophone), samples (isMicrophone ? noiseLoop() : std::vector<float> (recordFrames, 0.0f))
    {
        jack_status_t status{};
        client = jack_client_open (clientName, (jack_options_t)(JackNoStartServer | JackUseExactName), &status);
        if (client == nullptr)
            return;
        if (microphone)
            ports.push_back (jack_port_register (client, "capture_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        else
            for (const char* p : {"playback_1", "playback_2"})
                ports.push_back (jack_port_register (client, p, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        jack_set_process_callback (client, process, this);
        jack_set_xrun_callback (client, [] (void* arg) { static_cast<JackEnd*> (arg)->xrunCount++; return 0; }, this);
        jack_activate (client);
    }

    ~JackEnd()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    bool isOpen() const { return client != nullptr; }
    jack_nframes_t frameTime() const { return jack_frame_time (client); }
    void startAt (jack_nframes_t frame) { start.store ((std::int64_t)frame); }
    std::size_t position() const { return pos.load(); }
    int xruns() const { return xrunCount.load(); }
    const std::vector<float>& recorded() const { return samples; }

    /** When (nowMs's clock) the frame passes. */
    double timeOfFrame (jack_nframes_t frame) const
    {
        return nowMs() + ((double)jack_frames_to_time (client, frame) - (double)jack_get_time()) / 1000.0;
    }

private:
    static int process (jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<JackEnd*> (arg);
        const auto from = self.start.load();
        const auto cycle = (std::int64_t)jack_last_frame_time (self.client);
        auto* data = static_cast<float*> (jack_port_get_buffer (self.ports[0], n));
        // Each sample goes by its frame, not by the cycles this client ran: a cycle the server skipped leaves a gap
        // in the recording (or in the microphone) rather than shifting everything after it.
        auto p = self.pos.load();
        for (jack_nframes_t i = 0; i < n; ++i)
        {
            if (from < 0 || cycle + (std::int64_t)i < from)
                continue;
            const auto frame = (std::size_t)(cycle + (std::int64_t)i - from);
            if (self.microphone)
                data[i] = self.samples[frame % self.samples.size()];
            else if (frame < self.samples.size())
                self.samples[frame] = data[i];
            p = frame + 1;
        }
        if (self.microphone)
            for (jack_nframes_t i = 0; i < n; ++i)
                if (from < 0 || cycle + (std::int64_t)i < from)
                    data[i] = 0.0f;
        self.pos.store (p);
        return 0;
    }

    bool microphone;
    std::vector<float> samples;
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> ports;
    std::atomic<std::int64_t> start{-1};
    std::atomic<std::size_t> pos{0};
    std::atomic<int> xrunCount{0};
};

/** True when the JACK library this process uses is PipeWire's (the bench then runs as pw-jack would run it). */
bool jackIsPipeWires()
{
    Dl_info info{};
    return dladdr (reinterpret_cast<void*> (&jack_client_open), &info) != 0 && info.dli_fname != nullptr
           && std::string (info.dli_fname).find ("pipewire") != std::string::npos;
}

/** On jackd (a dummy server of the bench's own), or on PipeWire through its JACK library (a private PipeWire server
    whose graph runs at the block as its quantum). */
TakeResult jackTake (int block, bool load, bool realtime, double seconds, bool onPipeWire)
{
    TakeResult result;
    result.route = onPipeWire ? "PipeWire-JACK" : "JACK";
    result.block = block;
    result.load = load;
    result.realtime = realtime;
    std::optional<JackServer> jackd;
    std::optional<vlp::PrivateSoundServer> pipeWire;
    if (onPipeWire)
    {
        if (! jackIsPipeWires())
        {
            result.error = "run the bench with LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack (as pw-jack does)";
            return result;
        }
        ::setenv ("PIPEWIRE_QUANTUM", (std::to_string (block) + "/48000").c_str(), 1);
        pipeWire.emplace (vlp::PrivateSoundServer::Kind::pipeWire);
        if (pipeWire->getStartError().isNotEmpty())
        {
            result.error = "PipeWire did not start: " + pipeWire->getStartError().toStdString();
            return result;
        }
        std::string threads;
        for (const auto& pid : childrenNamed ("pipewire"))
            threads += (threads.empty() ? "" : "; ") + threadPolicies (pid, {});
        result.grant = "pipewire " + threads;
    }
    else
    {
        jackd.emplace (block, realtime);
        if (! jackd->answers())
        {
            result.error = "jackd did not start";
            return result;
        }
        result.grant = "jackd " + jackd->policies();
    }

    const auto frames = (std::size_t)((seconds + 3.0) * kRate);
    JackEnd mic ("Test Mic", true, 0);
    JackEnd cable ("CABLE Input (Bench)", false, frames);
    if (! mic.isOpen() || ! cable.isOpen())
    {
        result.error = "the measuring clients could not join the server";
        return result;
    }

    vlp::AudioEngine engine;
    engine.setDeviceType ("JACK");
    engine.getLiveParams().write (vlp::test::transparentParams());
    engine.setAudioSettings (kRate, block);
    if (engine.getDeviceTypeName() != "JACK")
        result.error = "the engine did not take JACK";
    else if (const auto error = engine.setInputDevice ("Test Mic"); error.isNotEmpty())
        result.error = "microphone: " + error.toStdString();
    else if (const auto cableError = engine.setCableDevice ("CABLE Input (Bench)"); cableError.isNotEmpty())
        result.error = "cable: " + cableError.toStdString();
    if (! result.error.empty())
        return result;
    pumpFor (kSettleMs);

    // Both ends count from the same frame on: the cable's sample k and the microphone's sample k share a cycle.
    const auto startFrame = mic.frameTime() + 4800;
    cable.startAt (startFrame);
    mic.startAt (startFrame);
    const auto frameZeroMs = cable.timeOfFrame (startFrame);
    const int xrunsBefore = cable.xruns();

    double startMs = 0.0, endMs = 0.0;
    ::getloadavg (&result.machineLoad, 1);
    const auto statuses = runTake (engine, seconds, load, result.underruns, startMs, endMs);
    result.xruns = cable.xruns() - xrunsBefore;

    // The microphone's recording is what it played: the noise loop from frame zero on.
    ClockedRecording micTake{{}, frameZeroMs, {}};
    const auto loop = noiseLoop();
    micTake.samples.resize (frames);
    for (std::size_t i = 0; i < frames; ++i)
        micTake.samples[i] = loop[i % loop.size()];
    ClockedRecording cableTake{std::vector<float> (cable.recorded().begin(), cable.recorded().begin() + (std::ptrdiff_t)std::min (cable.position(), frames)),
                               frameZeroMs, {}};
    measure (result, micTake, cableTake, statuses, std::max (startMs, frameZeroMs), endMs);
    return result;
}

//==============================================================================

std::string fixed (double v, int decimals = 1)
{
    if (std::isnan (v))
        return "-";
    char text[32];
    std::snprintf (text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string row (const TakeResult& r)
{
    std::ostringstream line;
    line << "| " << r.route << " | " << fixed (r.machineLoad) << " | " << r.block << " | " << (r.load ? "busy" : "idle") << " | " << (r.realtime ? "on" : "off")
         << " | " << r.grant << " | ";
    if (! r.error.empty())
    {
        line << r.error << " |";
        return line.str();
    }
    const double blockMs = r.block * 1000.0 / kRate;
    int within = 0;
    double worst = 0.0, worstAt = 0.0;
    for (std::size_t k = 0; k < r.difference.size(); ++k)
    {
        const auto d = r.difference[k];
        within += std::abs (d) <= blockMs ? 1 : 0;
        if (std::abs (d) > std::abs (worst))
        {
            worst = d;
            worstAt = r.seconds[k];
        }
    }
    line << r.underruns << " | " << r.xruns << " | " << fixed (r.gapMs) << " / " << fixed (r.micGapMs) << " | " << fixed (quantile (r.measured, 0.5)) << " ("
         << fixed (quantile (r.measured, 0.0)) << "-" << fixed (quantile (r.measured, 1.0)) << ") | "
         << fixed (quantile (r.reported, 0.5)) << " (" << fixed (quantile (r.reported, 0.0)) << "-"
         << fixed (quantile (r.reported, 1.0)) << ") | " << fixed (quantile (r.difference, 0.5)) << " / " << fixed (worst)
         << " at " << fixed (worstAt, 0) << " s | " << within << "/" << r.difference.size() << " of " << r.windows << " | " << fixed (quantile (r.fifo, 0.5))
         << " / " << fixed (quantile (r.fifo, 1.0)) << " | " << fixed (quantile (r.measured, 0.5)) << " / "
         << fixed (quantile (r.measured, 0.99)) << " / " << fixed (quantile (r.measured, 1.0)) << " | ";
    if (r.loopback.empty())
        line << "- |";
    else
        line << fixed (quantile (r.loopback, 0.5)) << " / " << fixed (quantile (r.loopback, 0.99)) << " / "
             << fixed (quantile (r.loopback, 1.0)) << " |";
    if (r.programCpu < 0.0)
        line << " - |";
    else
        line << " " << fixed (r.programCpu) << " / " << fixed (r.serverCpu) << " / " << fixed (r.programCpu + r.serverCpu) << " |";
    return line.str();
}

const char* kHeader = "| route | machine load | block | CPU | RT request | granted | underruns | xruns | zeros ms cable / microphone | measured ms median (min-max) "
                      "| reported ms median (min-max) | reported-measured ms median / worst | within a block / found of "
                      "stretches | FIFO ms median / max | measured ms p50 / p99 / max | server loopback ms p50 / p99 / max "
                      "| CPU % of a core: program / server / both |"
                      "\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|";

std::vector<std::string> splitList (const std::string& text)
{
    std::vector<std::string> items;
    std::istringstream in (text);
    for (std::string item; std::getline (in, item, ',');)
        if (! item.empty())
            items.push_back (item);
    return items;
}

std::vector<int> numbers (const std::string& text)
{
    std::vector<int> v;
    for (const auto& item : splitList (text))
        v.push_back (std::atoi (item.c_str()));
    return v;
}

} // namespace

int main (int argc, char** argv)
{
    double seconds = 60.0;
    std::vector<std::string> routes{"pulseaudio", "pipewire", "jack"};
    std::vector<int> blocks{128, 256, 512}, loads{0, 1}, realtimes{0, 1};
    std::vector<std::string> quanta{"free"};
    bool serverRealtime = true;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--seconds")
            seconds = std::atof (value.c_str());
        else if (option == "--routes")
            routes = splitList (value);
        else if (option == "--blocks")
            blocks = numbers (value);
        else if (option == "--loads")
            loads = numbers (value);
        else if (option == "--realtime")
            realtimes = numbers (value);
        else if (option == "--quanta")
            quanta = splitList (value);
        else if (option == "--server-realtime")
            serverRealtime = value != "0";
        else
        {
            std::cerr << "unknown option " << option << "\n";
            return 2;
        }
    }
    if (seconds < 3.0)
    {
        std::cerr << "a take lasts 3 s at least\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    for (const int signalNumber : {SIGINT, SIGTERM})
        std::signal (signalNumber, [] (int) { stopRequested = true; });
    std::cout << "takes of " << seconds << " s on " << std::thread::hardware_concurrency() << " cores; the measuring client "
              << (raiseToFifo (1) ? "may" : "may not") << " run at real-time priority\n";
    {
        sched_param normal{};
        pthread_setschedparam (pthread_self(), SCHED_OTHER, &normal);
    }
    std::cout << kHeader << std::endl;

    std::vector<TakeResult> results;
    const auto report = [&] (TakeResult r)
    {
        if (r.error.empty() && r.measured.empty())
            r.error = "no stretch of the microphone was found on the cable";
        std::cout << row (r) << std::endl;
        results.push_back (std::move (r));
    };

    for (const auto& route : routes)
    {
        if (route == "jack" || route == "pipewire-jack")
        {
            for (const int block : blocks)
                for (const int load : loads)
                    for (const int rt : realtimes)
                        if (! stopRequested)
                            report (jackTake (block, load != 0, rt != 0, seconds, route == "pipewire-jack"));
            continue;
        }

        const bool native = route == "pipewire-native";
        const auto kind = route == "pipewire" || native ? vlp::PrivateSoundServer::Kind::pipeWire
                                                        : vlp::PrivateSoundServer::Kind::pulseAudio;
        vlp::PrivateSoundServer server (kind);
        if (server.getStartError().isNotEmpty())
        {
            std::cout << "| " << route << " | the server did not start: " << server.getStartError() << " |" << std::endl;
            continue;
        }
        const bool ready = server.load ({"module-null-sink", "sink_name=mic_feed", "rate=48000", quoted ("sink_properties", "mic_feed")}) >= 0 &&
                           server.load ({"module-remap-source", "source_name=test_mic", "master=mic_feed.monitor", "rate=48000",
                                         quoted ("source_properties", "Test Mic")}) >= 0 &&
                           server.loadReadmeCable (juce::File (VLP_SOURCE_DIR).getChildFile ("README.md")).size() == 2 &&
                           server.load ({"module-null-sink", "sink_name=loop_out", "rate=48000", "channels=1",
                                         quoted ("sink_properties", "loop_out")}) >= 0 &&
                           server.load ({"module-loopback", "source=test_mic", "sink=loop_out",
                                         "latency_msec=" + juce::String (kLoopbackMs), "source_dont_move=true",
                                         "sink_dont_move=true"}) >= 0;
        if (! ready)
        {
            std::cout << "| " << route << " | the microphone or the README's cable could not be made |" << std::endl;
            continue;
        }
        if (serverRealtime)
            server.raiseAsRealtimeKitWould();
        std::string serverThreads;
        for (const auto& prefix : {"pulseaudio", "pipewire"})
            for (const auto& pid : childrenNamed (prefix))
                serverThreads += std::string (serverThreads.empty() ? "" : "; ") + prefix + " " + pid + ": " +
                                 threadPolicies (pid, {});
        std::cout << "server " << vlp::PrivateSoundServer::nameOf (kind) << " real-time threads: " << serverThreads << std::endl;

        // On PipeWire the graph runs at the least quantum its nodes ask for (the program's node asks for none, the
        // measuring client's streams do): "default" holds it at the server's own default quantum, "block" at the
        // block, "free" lets it be.
        const int defaultQuantum = kind == vlp::PrivateSoundServer::Kind::pipeWire ? serversDefaultQuantum() : 0;
        for (const auto& quantum : kind == vlp::PrivateSoundServer::Kind::pipeWire ? quanta : std::vector<std::string>{"free"})
            for (const int block : blocks)
                for (const int load : loads)
                    for (const int rt : realtimes)
                        if (! stopRequested)
                        {
                            std::string name = native ? "PipeWire-native" : vlp::PrivateSoundServer::nameOf (kind);
                            const int held = quantum == "default" ? defaultQuantum : quantum == "block" ? block : 0;
                            if (held > 0)
                            {
                                forceQuantum (held);
                                name += " at quantum " + std::to_string (held) + (quantum == "default" ? " (default)" : " (block)");
                            }
                            report (serverTake (name, native ? vlp::PipeWireDeviceType::kTypeName : vlp::PulseAudioDeviceType::kTypeName,
                                                block, load != 0, rt != 0, seconds));
                            if (held > 0)
                                forceQuantum (0);
                        }
    }
    vlp::setRealtimeRequestsEnabled (true);

    std::cout << "\n" << kHeader << "\n";
    for (const auto& r : results)
        std::cout << row (r) << "\n";
    std::cout << std::flush;
    return 0;
}
