#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace vlp
{

/** The test's own sound-server client: mono 48 kHz float streams that play a take into a sink and record
    sources, on one connection with its own thread. Streams are pinned to their device like the engine's, so a
    recording of a device that goes away ends instead of following the server elsewhere. */
class SoundServerStreams
{
public:
    static constexpr double kRate = 48000.0;

    SoundServerStreams();
    ~SoundServerStreams();

    bool isConnected() const noexcept { return connected; }

    /** Plays samples into the sink (looping when asked) from now on; returns a stream number, -1 on failure. */
    int play (const juce::String& sinkName, std::vector<float> samples, bool loop);

    /** Starts recording every source in one step (the streams start within the same server turn). */
    std::vector<int> record (const juce::StringArray& sourceNames);

    /** What a recording holds so far. */
    std::vector<float> recorded (int stream) const;

    /** The time (Time::getMillisecondCounterHiRes) at which the recording held sample index, or at which the
        playback handed sample index (counted over every loop) to the server; -1 when not yet. */
    double arrivalOf (int stream, std::size_t sampleIndex) const;

    /** For a recording: when the server captured sample index, on the same clock, read off the sample count rather
        than off this client's wake-ups (which run late on a busy machine): the earliest that the deliveries of the
        second after it allow, and those that arrived before untilMs (see earliestCapture). -1 when nothing arrived
        yet. */
    double capturedAt (int stream, std::size_t sampleIndex, double untilMs = -1.0) const;

    /** (samples held, time in ms) of each delivery of a recording, in order; the samples count the silence that
        stands for a hole the server left. */
    using Deliveries = std::vector<std::pair<std::size_t, double>>;

    /** When sample index was captured, by the deliveries after it: each says that the sample was captured no later
        than its time less the samples that came after the sample, the earliest of them bounds it. On a busy machine
        the server may hand a recording over seconds late for seconds on end, so the deliveries of the second after
        the sample alone can put it up to that lag too late. Those that arrived before untilMs count too, however
        much later they came, up to the first hole after the sample (silence counted for samples that the server
        skipped would make it early): the caller sets untilMs before anything that may have broken the recording's
        continuity (a suspended source, say). Samples the server dropped only make a delivery's bound later. Where
        no delivery after the sample came within the second, the whole recording's bound serves; -1 without any. */
    static double earliestCapture (const Deliveries& deliveries, const std::vector<std::size_t>& holes,
                                   std::size_t sampleIndex, double untilMs);

    /** False once the stream failed (its device went away). */
    bool isAlive (int stream) const;

    /** Stops and forgets every stream. */
    void stopAll();

    struct Stream;

private:
    bool waitReady (pa_stream* s);

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool connected = false;
    std::vector<std::unique_ptr<Stream>> streams;

    JUCE_DECLARE_NON_COPYABLE (SoundServerStreams)
};

} // namespace vlp
