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
        than off this client's wake-ups (which run late on a busy machine): the recording's start is the earliest
        that any of its deliveries allows, and each sample follows it at the rate. -1 when nothing arrived yet. */
    double capturedAt (int stream, std::size_t sampleIndex) const;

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
