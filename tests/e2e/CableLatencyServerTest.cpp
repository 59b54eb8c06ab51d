#include "TakeJudge.h"
#include "audio/AudioEngine.h"
#include "audio/DeviceListCache.h"
#include "audio/OutputFifo.h"
#include "audio/PipeWireDeviceType.h"
#include "audio/PulseAudioDeviceType.h"
#include "platform/VirtualCable.h"
#include "support/PrivateSoundServer.h"
#include "support/Signals.h"
#include "support/SoundServerStreams.h"
#include "support/TransparentParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <limits>
#include <thread>
#include <tuple>

// The voice on the virtual microphone of a busy desktop, on both desktop sound servers, each on the engine's default
// route there (PulseAudio through libpulse, PipeWire through its own graph), with the cable the program makes
// itself: how late it comes, also after the cable's output was held up, and how loud a program that records the
// cable in mono hears it.

namespace vlp::test
{
namespace
{

using Kind = PrivateSoundServer::Kind;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;                 // the program's default block
constexpr double kTakeSeconds = 60.0;
constexpr double kClickSpacingSeconds = 0.5; // a click every half second: one latency reading each
constexpr double kClickSeconds = 0.02;
constexpr double kHoldAtSeconds = 30.0;      // the cable's output is held up here ...
constexpr int kHoldMs = 300;                 // ... for this long
constexpr double kSettleSeconds = 1.0;       // after an underrun or the hold, the latency is judged from here on
constexpr std::size_t kOffsetClicks = 15;    // on one clock: the clicks whose median tells two recordings' offset

juce::String quoted (const juce::String& key, const juce::String& description)
{
    return key + "='device.description=\"" + description + "\"'";
}

/** Short 1 kHz tone bursts with a soft edge, one every half second: each one's onset is a moment on the clock. */
Signal clickTrain (double seconds)
{
    Signal s ((std::size_t)(seconds * kRate), 0.0f);
    const auto spacing = (std::size_t)(kClickSpacingSeconds * kRate), length = (std::size_t)(kClickSeconds * kRate);
    for (std::size_t start = spacing; start + length < s.size(); start += spacing)
        for (std::size_t i = 0; i < length; ++i)
            s[start + i] = (float)(0.4 * std::sin (2.0 * M_PI * 1000.0 * (double)i / kRate)
                                   * std::sin (M_PI * (double)i / (double)length));
    return s;
}

/** The onsets of the clicks: the first sample of each run of samples above a third of the click's level. */
std::vector<std::size_t> onsetsOf (const Signal& s)
{
    std::vector<std::size_t> onsets;
    const auto quiet = (std::size_t)(0.2 * kRate);
    std::size_t lastLoud = 0;
    bool any = false;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        if (std::abs (s[i]) < 0.13f)
            continue;
        if (! any || i - lastLoud > quiet)
            onsets.push_back (i);
        lastLoud = i;
        any = true;
    }
    return onsets;
}

double percentile (std::vector<double> values, double share)
{
    if (values.empty())
        return -1.0;
    std::sort (values.begin(), values.end());
    return values[std::min (values.size() - 1, (std::size_t)std::floor (share * (double)(values.size() - 1) + 0.5))];
}

/** Busy threads on every core but two while it lives. With every core of a virtual machine held busy, its kernel
    starves even the sound server's real-time threads: the server's own loopback then lagged up to 650 ms and the
    microphone itself gave 0.6 s of zeros in 30 s (Release, route bench), more than half of a take disturbed, and no
    program can be judged against that. */
class CpuLoad
{
public:
    CpuLoad()
    {
        const unsigned cores = std::thread::hardware_concurrency();
        for (unsigned i = 0; i < (cores > 3 ? cores - 2 : 1u); ++i)
            threads.emplace_back ([this]
                                  {
                                      volatile double x = 1.0;
                                      while (busy.load (std::memory_order_relaxed))
                                          x = x * 1.0000001 + 1.0e-9;
                                  });
    }

    ~CpuLoad()
    {
        busy = false;
        for (auto& t : threads)
            t.join();
    }

private:
    std::atomic<bool> busy{true};
    std::vector<std::thread> threads;
};

class CableLatencyServerTest : public ::testing::TestWithParam<Kind>
{
protected:
    void SetUp() override
    {
        if (server.getStartError().isNotEmpty())
            GTEST_SKIP() << "Kein eigener Soundserver: " << server.getStartError();
    }

    bool loadMicrophone()
    {
        return server.load ({"module-null-sink", "sink_name=mic_feed", quoted ("sink_properties", "Mic Feed")}) >= 0
               && server.load ({"module-remap-source", "source_name=test_mic", "master=mic_feed.monitor",
                                quoted ("source_properties", "Test Mic")}) >= 0;
    }

    /** The engine on the route it takes by default on this server (where a JACK server of other tests runs,
        JACK would come first: the route is then chosen by hand). */
    void useDefaultRoute (AudioEngine& engine)
    {
        const auto route = GetParam() == Kind::pipeWire ? PipeWireDeviceType::kTypeName : PulseAudioDeviceType::kTypeName;
        if (! DeviceListCache::jackServerMayAnswer())
            EXPECT_EQ (engine.getDeviceTypeName(), route) << "the default route on " << PrivateSoundServer::nameOf (GetParam());
        engine.setDeviceType (route);
        ASSERT_EQ (engine.getDeviceTypeName(), route);
    }

    PrivateSoundServer server{GetParam()};
};

// A take of clicks while busy threads run on all cores but two, with the cable the program makes: each click's latency is
// read on the recordings' sample clock (not off when the busy machine hands the recordings over, which may be seconds
// late for any one of them), from the microphone to "CABLE Output", and beside it from the microphone
// through the server's own loopback (30 ms) in the same take, the yardstick of what the server itself achieves on
// this machine. The server runs its threads at real-time priority as on a desktop. Halfway the cable's output is
// held up for 300 ms (the sink is suspended), as a busy desktop does now and then. Outside the first second after an
// underrun or the hold, the 99th percentile stays within 20 ms of the loopback's and the maximum within 60 ms of
// the loopback's; after the hold the latency is back there within a second. On PulseAudio a FIFO that ran dry in
// the take keeps a reserve for the longest recent wait for the microphone (20 ms at most, or two of the output's
// reads) for as long as the machine stays busy: the 99th percentile and the latency after the hold may then hold
// that reserve too. The same holds for the headphones the speaker listens on, and what the program reports as
// either latency is the measured one within a block (medians of the undisturbed take). On PipeWire the voice
// reaches both in the microphone's own cycle (median within a block).
// Where PipeWire's own loopback behind "CABLE Output" stopped after the hold (a fault of PipeWire 0.3.65 on a loaded
// machine, which the README tells users how to mend), it is started again that way and recorded anew; the stretch up
// to a second after that counts as the hold's.
TEST_P (CableLatencyServerTest, LatencyUnderLoadStaysNearTheServersLoopbackAndComesBackAfterTheOutputWasHeld)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    server.raiseAsRealtimeKitWould();
    ASSERT_TRUE (loadMicrophone());
    ASSERT_EQ (VirtualCable::create(), "");
    ASSERT_GE (server.load ({"module-null-sink", "sink_name=loop_out", "channels=1", quoted ("sink_properties", "Loop Out")}), 0);
    ASSERT_GE (server.load ({"module-loopback", "source=test_mic", "sink=loop_out", "latency_msec=30",
                             "source_dont_move=true", "sink_dont_move=true"}), 0);

    AudioEngine engine;
    useDefaultRoute (engine);
    engine.getLiveParams().write (transparentParams());
    engine.setAudioSettings (kRate, kBlock);
    ASSERT_EQ (engine.setInputDevice ("Test Mic"), "");
    ASSERT_EQ (engine.setCableDevice ("CABLE Input"), "");
    // The speaker listens to the processed voice on headphones: that output obeys the same bounds.
    ASSERT_GE (server.load ({"module-null-sink", "sink_name=phones", quoted ("sink_properties", "Phones")}), 0);
    ASSERT_EQ (engine.setMonitorDevice ("Phones"), "");
    engine.setMonitorProcessed (true);
    engine.setMonitoring (true);

    SoundServerStreams streams;
    ASSERT_TRUE (streams.isConnected());
    // The cable sink's own monitor beside "CABLE Output": where the cable falls silent, it tells which side did.
    const auto recordings = streams.record ({"test_mic", "vellora_cable_output", "loop_out.monitor", "phones.monitor",
                                             "vellora_cable.monitor"});
    ASSERT_EQ (recordings.size(), 5u);
    pumpFor (1000);

    // Each underrun happened between two looks at the counts, which a busy machine may hold up for a second: the
    // stretch between them (on the clock of Time::getMillisecondCounterHiRes).
    std::vector<std::pair<double, double>> underrunStretches;
    double holdStart = -1.0, holdEnd = -1.0;
    double restartEnd = -1.0; // when "CABLE Output" was started again after the hold, if it was
    // The streams that recorded each output, one after the other (a second one where "CABLE Output" was started again).
    std::vector<std::vector<int>> outputStreams;
    for (const auto r : recordings)
        outputStreams.push_back ({ r });
    // What the header and the monitoring line show through the take: (when, cable, monitor).
    std::vector<std::tuple<double, double, double>> reported;
    int fifoUnderruns = 0, cableUnderruns = 0;          // of the take
    {
        const CpuLoad load;
        pumpFor (300);
        ASSERT_GE (streams.play ("mic_feed", clickTrain (kTakeSeconds), false), 0);
        const double start = juce::Time::getMillisecondCounterHiRes();
        // The FIFO's underruns and those of the cable's stream (the server found its buffer empty) alike.
        const auto underrunsSoFar = [&engine]
        {
            const auto status = engine.getStatus();
            return status.underruns + status.cableDeviceUnderruns;
        };
        int underruns = underrunsSoFar();
        const auto before = engine.getStatus();
        double lastLook = juce::Time::getMillisecondCounterHiRes();
        double lastStopCheck = -1.0e9;
        std::size_t cableSeen = 0, cableSinkSeen = 0;

        while (juce::Time::getMillisecondCounterHiRes() - start < (kTakeSeconds + 0.5) * 1000.0)
        {
            pumpFor (50);
            const double now = juce::Time::getMillisecondCounterHiRes();
            if (const int u = underrunsSoFar(); u != underruns)
            {
                underrunStretches.emplace_back (lastLook, now);
                underruns = u;
            }
            if (holdStart < 0.0 && now - start >= kHoldAtSeconds * 1000.0)
            {
                holdStart = juce::Time::getMillisecondCounterHiRes();
                server.pactl ({"suspend-sink", "vellora_cable", "1"});
                juce::Thread::sleep (kHoldMs);
                server.pactl ({"suspend-sink", "vellora_cable", "0"});
                holdEnd = juce::Time::getMillisecondCounterHiRes(); // pactl itself may take a while on a busy machine
            }
            // PipeWire's own loopback behind "CABLE Output" may stop for good after the hold on a loaded machine (see
            // PipeWireDeviceTypeTest.StreamsPlayOnAfterTheCableWasHeld): "CABLE Output" gives no sample for a second
            // while the cable's monitor goes on. Started again as the README tells users, it is recorded anew.
            if (GetParam() == Kind::pipeWire && holdEnd > 0.0 && restartEnd < 0.0 && now - holdEnd >= 2000.0
                && now - holdEnd < 6000.0 && now - lastStopCheck >= 1000.0)
            {
                lastStopCheck = now;
                const auto cableNow = streams.recorded (outputStreams[1].back()).size();
                const auto cableSinkNow = streams.recorded (recordings[4]).size();
                if (cableSeen > 0 && cableNow == cableSeen && cableSinkNow > cableSinkSeen + 24000)
                {
                    std::cout << "[ PipeWire ] the server's loopback behind \"CABLE Output\" stopped after the hold; started again"
                              << std::endl;
                    ASSERT_TRUE (server.restartCableOutput());
                    for (int i = 0; i < 100 && ! server.pactl ({"list", "short", "sources"}).contains ("vellora_cable_output"); ++i)
                        pumpFor (20);
                    const auto fresh = streams.record ({"vellora_cable_output"});
                    ASSERT_TRUE (fresh.size() == 1 && fresh[0] >= 0);
                    outputStreams[1].push_back (fresh[0]);
                    restartEnd = juce::Time::getMillisecondCounterHiRes();
                }
                cableSeen = cableNow;
                cableSinkSeen = cableSinkNow;
            }
            const auto status = engine.getStatus();
            fifoUnderruns = status.underruns - before.underruns;
            cableUnderruns = status.cableDeviceUnderruns - before.cableDeviceUnderruns;
            // The status reads the latencies live; the watchdog keeps its own second (called here every 50 ms, it
            // took a held-up microphone of 150 ms for a dead one and opened it anew, under load now and then).
            reported.emplace_back (now, status.totalLatencyMs, status.monitorLatencyMs);
            lastLook = juce::Time::getMillisecondCounterHiRes();
        }
    }
    // Once the busy threads are gone the server hands the recordings over promptly again: those deliveries tell
    // when the last clicks were captured (see capturedAt below).
    pumpFor (1500);

    const auto microphone = streams.recorded (recordings[0]);
    const auto clicksIn = onsetsOf (microphone);
    ASSERT_GE (clicksIn.size(), (std::size_t)(0.9 * kTakeSeconds / kClickSpacingSeconds));

    // When a recording captured a sample. On a loaded machine the server hands a recording over up to seconds late,
    // for seconds on end, and each recording lags by its own amount: read off the deliveries of the second after the
    // sample alone, a click would seem up to that lag later than it was captured (a click that left the program in
    // the microphone's cycle read 40 to 380 ms late on the headphones, the server's loopback up to 407 ms). So every
    // later delivery bounds it too (a hole the server leaves ends the bounds). The hold may break the continuity of
    // the cable's recordings: there a sample read before the hold's end (give or take the lag) is bounded only by
    // deliveries before the hold, or by the second after it, and later ones by those after. A click that really came
    // late stays late, as it sits later in the recording.
    // (Measured so on PipeWire, where the program's route runs in the graph; on PulseAudio the second after a sample
    // still bounds it alone.)
    const bool oneClock = GetParam() == Kind::pipeWire;
    const auto capturedAt = [&] (int stream, std::size_t i, bool ofCable)
    {
        constexpr double unlimited = std::numeric_limits<double>::max();
        if (! oneClock)
            return streams.capturedAt (stream, i);
        if (! ofCable || holdStart < 0.0)
            return streams.capturedAt (stream, i, unlimited);
        const double roughly = streams.capturedAt (stream, i);
        return streams.capturedAt (stream, i, roughly < holdEnd + 2000.0 ? holdStart - 100.0 : unlimited);
    };

    // Each click of the microphone meets the first click of the other recording captured after it (clicks are half a
    // second apart; a click that recording lost is not found): (when the microphone captured it, its latency).
    // On PipeWire every recording runs on the graph's one sample clock, and when the starved graph skips cycles, all
    // of them skip them alike: there a click's latency can also be read as the samples between its onsets in the two
    // recordings plus the offset between the recordings, the median of what the neighbouring clicks read (per stream,
    // and on the cable's recordings apart before and after the hold, which may break their continuity). A click
    // counts as late only where both readings say so: a recording that the server handed over late across a skip
    // (which bounds nothing after it) made one click read 100 ms late by its time alone, and a recording that lost or
    // gained samples on its own moves the offset for a click or two; a click that really came late keeps all of its
    // lateness in both, as it sits later in the recording and the offset does not depend on the latencies.
    const auto latencies = [&] (int recording)
    {
        struct Onset
        {
            double at;
            std::size_t index;
            int stream;
        };
        const bool ofCable = recording == 1 || recording == 4;
        std::vector<Onset> outs;
        for (const auto stream : outputStreams[(std::size_t)recording])
            for (const auto i : onsetsOf (streams.recorded (stream)))
                outs.push_back ({ capturedAt (stream, i, ofCable), i, stream });
        std::sort (outs.begin(), outs.end(), [] (const Onset& x, const Onset& y) { return x.at < y.at; });

        struct Match
        {
            double at, latency, samples, offset; // samples between the onsets, offset between the recordings
            int stream;
            bool afterHold;
        };
        std::vector<Match> matches;
        for (const auto i : clicksIn)
        {
            const double at = capturedAt (recordings[0], i, false);
            const auto next = std::lower_bound (outs.begin(), outs.end(), at, [] (const Onset& o, double t) { return o.at < t; });
            if (next == outs.end() || next->at - at > 450.0)
                continue;
            const double samples = (double)next->index - (double)i;
            matches.push_back ({ at, next->at - at, samples, (next->at - at) * kRate / 1000.0 - samples, next->stream,
                                 ofCable && holdStart > 0.0 && at >= holdStart });
        }

        std::vector<std::pair<double, double>> found;
        for (const auto& m : matches)
        {
            if (! oneClock)
            {
                found.emplace_back (m.at, m.latency);
                continue;
            }
            std::vector<std::pair<double, double>> neighbours; // (how far apart, offset)
            for (const auto& n : matches)
                if (n.stream == m.stream && n.afterHold == m.afterHold)
                    neighbours.emplace_back (std::abs (n.at - m.at), n.offset);
            std::sort (neighbours.begin(), neighbours.end());
            neighbours.resize (std::min (neighbours.size(), kOffsetClicks));
            std::vector<double> offsets;
            for (const auto& n : neighbours)
                offsets.push_back (n.second);
            found.emplace_back (m.at, std::min (m.latency, (m.samples + percentile (offsets, 0.5)) * 1000.0 / kRate));
        }
        return found;
    };

    const auto disturbed = [&] (double at)
    {
        const auto within = [at] (double from, double to) { return at >= from - 100.0 && at < to + kSettleSeconds * 1000.0; };
        return within (holdStart, std::max (holdEnd, restartEnd))
               || std::any_of (underrunStretches.begin(), underrunStretches.end(),
                               [&] (const auto& u) { return within (u.first, u.second); });
    };

    // One output's clicks outside the disturbed stretches, and those from a second to eight after the hold.
    struct Judged
    {
        std::vector<double> all, afterHold;
        int excluded = 0;
        double worstAt = -1.0; // when the microphone captured the slowest of them
    };
    const auto judge = [&] (int recording)
    {
        Judged j;
        const auto found = latencies (recording);
        for (const auto& [at, latency] : found)
        {
            if (disturbed (at))
            {
                ++j.excluded;
                continue;
            }
            if (j.all.empty() || latency > *std::max_element (j.all.begin(), j.all.end()))
                j.worstAt = at;
            j.all.push_back (latency);
            if (at >= std::max (holdEnd, restartEnd) + kSettleSeconds * 1000.0 && at < holdEnd + 8000.0)
                j.afterHold.push_back (latency);
        }
        return j;
    };

    const auto cable = judge (1), loopback = judge (2), monitor = judge (3), cableSink = judge (4);
    std::vector<double> reportedCable, reportedMonitor;
    for (const auto& [at, cableMs, monitorMs] : reported)
        if (! disturbed (at))
        {
            reportedCable.push_back (cableMs);
            reportedMonitor.push_back (monitorMs);
        }
    const double loopP99 = percentile (loopback.all, 0.99), loopWorst = percentile (loopback.all, 1.0);
    const auto name = PrivateSoundServer::nameOf (GetParam());
    std::cout << "[ " << name << " ] under load: " << underrunStretches.size() << " underruns (FIFO " << fifoUnderruns
              << ", cable stream " << cableUnderruns << "), the cable held for "
              << juce::roundToInt (holdEnd - holdStart) << " ms; the server's loopback p50 / p99 / max "
              << percentile (loopback.all, 0.5) << " / " << loopP99 << " / " << loopWorst << " ms" << std::endl;

    ASSERT_GE (loopback.all.size(), (std::size_t)(0.5 * kTakeSeconds / kClickSpacingSeconds)) << "the loopback lost its clicks";
    const double reserveMs = GetParam() == Kind::pulseAudio && fifoUnderruns > 0
                                 ? std::max (OutputFifo::kLargestReserveSeconds, 2.0 * kBlock / kRate) * 1000.0
                                 : 0.0;
    // What the program reported at a moment: whether the engine itself held the voice up then or the server did.
    const auto reportedAt = [&] (double at, bool ofCable)
    {
        const auto then = std::min_element (reported.begin(), reported.end(), [at] (const auto& x, const auto& y)
                                            { return std::abs (std::get<0> (x) - at) < std::abs (std::get<0> (y) - at); });
        return then == reported.end() ? -1.0 : (double)(ofCable ? std::get<1> (*then) : std::get<2> (*then));
    };
    const struct
    {
        const char* what;
        const Judged& clicks;
        const std::vector<double>& reported;
    } outputs[] = { { "cable", cable, reportedCable }, { "monitor", monitor, reportedMonitor } };
    for (const auto& output : outputs)
    {
        SCOPED_TRACE (output.what);
        const auto& j = output.clicks;
        const double p99 = percentile (j.all, 0.99), worst = percentile (j.all, 1.0);
        const double shown = percentile (output.reported, 0.5), measured = percentile (j.all, 0.5);
        std::cout << "[ " << name << " ] " << output.what << ": clicks judged " << j.all.size() << " (" << j.excluded
                  << " disturbed), latency p50 / p99 / max " << percentile (j.all, 0.5) << " / " << p99 << " / "
                  << worst << " ms; from a second after the hold " << percentile (j.afterHold, 1.0)
                  << " ms; reported (median) " << shown << " ms; the slowest click " << (j.worstAt - holdStart) / 1000.0
                  << " s from the hold's start, reported then " << reportedAt (j.worstAt, &j == &cable)
                  << " ms" << std::endl;

        ASSERT_GE (j.all.size(), (std::size_t)(0.5 * kTakeSeconds / kClickSpacingSeconds))
            << "too few clicks came through; on the cable sink's own monitor " << cableSink.all.size() << ", after the hold "
            << cableSink.afterHold.size();
        EXPECT_LE (p99, loopP99 + 20.0 + reserveMs);
        EXPECT_LE (worst, loopWorst + 60.0);
        ASSERT_FALSE (j.afterHold.empty());
        EXPECT_LE (percentile (j.afterHold, 1.0), loopP99 + 20.0 + reserveMs) << "a held-up output's surplus stayed";
        // The header and the monitoring line show what the voice really takes, within a block.
        EXPECT_NEAR (shown, measured, kBlock * 1000.0 / kRate);
        // On PipeWire the program is one node of the graph: the microphone's block leaves on the cable and the
        // headphones in the same cycle, so nothing but the graph's own hand-over lies between them.
        if (GetParam() == Kind::pipeWire)
            EXPECT_LE (measured, kBlock * 1000.0 / kRate) << "the voice waited for another cycle on its way";
    }
}

// A voice chat records "CABLE Output" in mono. Speech loud enough to drive the limiter, through the default chain:
// the mono recording never goes above the limiter's ceiling, neither on the program's own (mono) cable nor on a
// stereo cable made by hand, whose two channels the server adds up for a mono recording.
TEST_P (CableLatencyServerTest, MonoRecordingOfTheCableStaysBelowTheLimitersCeiling)
{
    struct Case
    {
        const char* what;
        bool programsCable;
    };
    const Case cases[] = {
        {"the cable the program makes", true},
        {"a stereo cable made by hand", false},
    };

    juce::ScopedJuceInitialiser_GUI juceInit;
    ASSERT_TRUE (loadMicrophone());
    auto speech = germanSpeech ("Hallo zusammen, hört ihr mich laut und deutlich?", kRate, 0.98);
    ASSERT_FALSE (speech.empty());
    Signal take (24000, 0.0f);
    take.insert (take.end(), speech.begin(), speech.end());
    take.resize (take.size() + 24000, 0.0f);

    auto params = makeDefaultParams();
    params.output.gainDb = 6.0f; // the limiter has work to do
    const float ceiling = std::pow (10.0f, params.limiter.ceilingDb / 20.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::Array<int> modules;
        if (c.programsCable)
        {
            ASSERT_EQ (VirtualCable::create(), "");
        }
        else
        {
            modules.add (server.load ({"module-null-sink", "sink_name=vellora_cable", "rate=48000",
                                       quoted ("sink_properties", "CABLE Input")}));
            modules.add (server.load ({"module-remap-source", "master=vellora_cable.monitor",
                                       "source_name=vellora_cable_output", "rate=48000",
                                       quoted ("source_properties", "CABLE Output")}));
            ASSERT_TRUE (modules[0] >= 0 && modules[1] >= 0);
        }

        float peak = 0.0f;
        int atFullScale = 0;
        int channels = 0;
        {
            AudioEngine engine;
            useDefaultRoute (engine);
            engine.getLiveParams().write (params);
            engine.setAudioSettings (kRate, kBlock);
            ASSERT_EQ (engine.setInputDevice ("Test Mic"), "");
            ASSERT_EQ (engine.setCableDevice ("CABLE Input"), "");

            SoundServerStreams streams; // records in mono
            ASSERT_TRUE (streams.isConnected());
            const auto recordings = streams.record ({"vellora_cable_output"});
            ASSERT_EQ (recordings.size(), 1u);
            pumpFor (500);
            ASSERT_GE (streams.play ("mic_feed", take, false), 0);
            pumpFor ((int)(take.size() * 1000 / kRate) + 500);
            engine.timerCallback();
            channels = engine.getStatus().cableChannels;

            const auto recorded = streams.recorded (recordings[0]);
            ASSERT_GT (rmsDb (recorded), -45.0) << "the voice reached the cable";
            for (const float s : recorded)
            {
                peak = std::max (peak, std::abs (s));
                atFullScale += std::abs (s) >= 0.999f ? 1 : 0;
            }
        }

        std::cout << "[ " << PrivateSoundServer::nameOf (GetParam()) << " ] " << c.what << ": " << channels
                  << " channel(s), mono peak " << juce::Decibels::gainToDecibels (peak) << " dBFS" << std::endl;
        EXPECT_EQ (channels, c.programsCable ? 1 : 2);
        EXPECT_EQ (atFullScale, 0);
        // The cable's reader interpolates between samples, which may overshoot the limiter's output a little.
        EXPECT_LE (peak, ceiling * juce::Decibels::decibelsToGain (0.3f));

        if (c.programsCable)
        {
            for (const auto& line : juce::StringArray::fromLines (server.pactl ({"list", "short", "modules"})))
                if (line.contains ("vellora_cable"))
                    server.unload (line.getIntValue());
        }
        else
        {
            server.unload (modules[1]);
            server.unload (modules[0]);
        }
        pumpFor (300);
    }
}

INSTANTIATE_TEST_SUITE_P (Servers, CableLatencyServerTest, ::testing::Values (Kind::pulseAudio, Kind::pipeWire),
                          [] (const ::testing::TestParamInfo<Kind>& info)
                          { return std::string (PrivateSoundServer::nameOf (info.param)); });

} // namespace
} // namespace vlp::test
