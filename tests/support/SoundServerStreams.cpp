/*
 * Plays and records mono float streams on a PulseAudio server and notes when each portion of
 * samples passed, so tests can work out when a sample was captured. The library's mainloop thread
 * runs the callbacks, which fill or drain each stream's buffer; callers take the mainloop lock
 * before touching data those callbacks share. Playing and recording hand out stream numbers, which
 * are positions in one list and lose their meaning once everything is stopped. The connection must
 * be ready first, otherwise no stream is made.
 */
#include "SoundServerStreams.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <limits>

#include <pthread.h>
#include <sched.h>

namespace vlp
{

// State of one stream, handed to the callbacks as a raw pointer. Each entry is allocated on its
// own so that its address stays the same when the list of streams grows.
struct SoundServerStreams::Stream
{
    pa_stream* stream = nullptr;
    bool playback = false;
    bool loop = false;
    std::vector<float> samples; // what to play, or what was recorded (under the mainloop's lock)
    // Next sample to play; it goes back to 0 only for a looping stream.
    std::size_t position = 0;
    Deliveries arrivals; // (samples held, time in ms) per fragment
    std::vector<std::size_t> holes; // a recording: where the server skipped samples, filled with silence here
    // Atomic because isAlive reads it without the mainloop lock while the state callback may write
    // it.
    std::atomic<bool> alive{true};
    pa_threaded_mainloop* mainloop = nullptr;
};

namespace
{
void onContextState (pa_context*, void* loop)
{
    // Wakes the constructor, which sleeps in pa_threaded_mainloop_wait until the state changes.
    pa_threaded_mainloop_signal (static_cast<pa_threaded_mainloop*> (loop), 0);
}

pa_sample_spec monoSpec()
{
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = (uint32_t) SoundServerStreams::kRate;
    spec.channels = 1;
    return spec;
}

constexpr uint32_t kFragmentBytes = 240 * sizeof (float); // 5 ms
} // namespace

SoundServerStreams::SoundServerStreams()
{
    loop = pa_threaded_mainloop_new();
    context = pa_context_new (pa_threaded_mainloop_get_api (loop), "Vellora Test");
    pa_context_set_state_callback (context, onContextState, loop);
    // The no-autospawn flag keeps the library from starting a daemon itself when no server
    // answers.
    if (pa_context_connect (context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 || pa_threaded_mainloop_start (loop) < 0)
        return;

    pa_threaded_mainloop_lock (loop);
    // The feed of a test microphone and the recordings keep the sample clock as a real device's would: a busy
    // machine must not hold them up, so their thread runs at real-time priority where the machine allows it.
    pa_threaded_mainloop_once_unlocked (loop, [] (pa_threaded_mainloop*, void*)
                                        {
                                            // Runs on the mainloop thread, so pthread_self is that
                                            // thread and not the caller's. The result is ignored:
                                            // without the permission the thread keeps its normal
                                            // priority.
                                            sched_param param{};
                                            param.sched_priority = 30;
                                            pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);
                                        }, nullptr);
    // The wait gives up the lock while it sleeps, which lets the callback run. A connection passes
    // through several states, so each wake-up checks again until it is ready or has failed.
    while (PA_CONTEXT_IS_GOOD (pa_context_get_state (context)) && pa_context_get_state (context) != PA_CONTEXT_READY)
        pa_threaded_mainloop_wait (loop);
    connected = pa_context_get_state (context) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock (loop);
}

SoundServerStreams::~SoundServerStreams()
{
    // Streams go before the context they belong to.
    stopAll();
    pa_threaded_mainloop_lock (loop);
    pa_context_disconnect (context);
    pa_context_unref (context);
    pa_threaded_mainloop_unlock (loop);
    // Must be called with the lock released: it waits for the mainloop thread to end, and that
    // thread may need the lock to get there.
    pa_threaded_mainloop_stop (loop);
    pa_threaded_mainloop_free (loop);
}

// The caller must hold the mainloop lock, since the wait releases it and takes it back. False once
// the stream has failed or ended.
bool SoundServerStreams::waitReady (pa_stream* s)
{
    while (pa_stream_get_state (s) != PA_STREAM_READY)
    {
        if (! PA_STREAM_IS_GOOD (pa_stream_get_state (s)))
            return false;
        pa_threaded_mainloop_wait (loop);
    }
    return true;
}

static void onStreamState (pa_stream* s, void* user)
{
    auto& self = *static_cast<SoundServerStreams::Stream*> (user);
    // Goes one way: a stream that failed or ended is never marked alive again.
    if (! PA_STREAM_IS_GOOD (pa_stream_get_state (s)))
        self.alive.store (false);
    pa_threaded_mainloop_signal (self.mainloop, 0);
}

int SoundServerStreams::play (const juce::String& sinkName, std::vector<float> samples, bool shouldLoop)
{
    if (! connected)
        return -1;

    auto entry = std::make_unique<Stream>();
    entry->playback = true;
    entry->loop = shouldLoop;
    entry->samples = std::move (samples);

    pa_threaded_mainloop_lock (loop);
    const auto spec = monoSpec();
    entry->stream = pa_stream_new (context, "Test-Sprache", &spec, nullptr);
    auto* raw = entry.get();
    raw->mainloop = loop;
    pa_stream_set_state_callback (entry->stream, onStreamState, raw);
    pa_stream_set_write_callback (
        entry->stream,
        [] (pa_stream* s, size_t bytes, void* user)
        {
            auto& self = *static_cast<Stream*> (user);
            std::vector<float> chunk (bytes / sizeof (float), 0.0f);
            for (auto& sample : chunk)
            {
                // Three looping samples asked for five give 0, 1, 2, 0, 1. Without looping, the
                // rest is silence, so the stream keeps running after its samples end; an empty
                // looping buffer also gives silence through the check below.
                if (self.position >= self.samples.size() && self.loop)
                    self.position = 0;
                sample = self.position < self.samples.size() ? self.samples[self.position++] : 0.0f;
            }
            // A running total over the whole stream, silence included, not the size of this chunk.
            const auto handed = (self.arrivals.empty() ? 0 : self.arrivals.back().first) + chunk.size();
            self.arrivals.emplace_back (handed, juce::Time::getMillisecondCounterHiRes());
            pa_stream_write (s, chunk.data(), chunk.size() * sizeof (float), nullptr, 0, PA_SEEK_RELATIVE);
        },
        raw);

    // The value -1 leaves a field to the server. The target length is four fragments and the
    // smallest request one, so the server asks for data in small, frequent portions.
    pa_buffer_attr attr { (uint32_t) -1, kFragmentBytes * 4, (uint32_t) -1, kFragmentBytes, (uint32_t) -1 };
    const auto name = sinkName.toStdString();
    const bool ok = pa_stream_connect_playback (entry->stream, name.c_str(), &attr,
                                                (pa_stream_flags_t) (PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY),
                                                nullptr, nullptr) >= 0
                    && waitReady (entry->stream);
    pa_threaded_mainloop_unlock (loop);

    // Stored even when connecting failed, so that stopAll releases the stream. Such an entry uses
    // up a number, and the next stream gets the one after it.
    streams.push_back (std::move (entry));
    return ok ? (int) streams.size() - 1 : -1;
}

std::vector<int> SoundServerStreams::record (const juce::StringArray& sourceNames)
{
    std::vector<int> numbers;
    if (! connected)
        return numbers;

    // The lock is held over the whole set-up, so no callback can run before its stream is filled
    // in.
    pa_threaded_mainloop_lock (loop);
    std::vector<Stream*> started;
    for (auto& sourceName : sourceNames)
    {
        auto entry = std::make_unique<Stream>();
        const auto spec = monoSpec();
        entry->stream = pa_stream_new (context, "Test-Aufnahme", &spec, nullptr);
        auto* raw = entry.get();
        raw->mainloop = loop;
        pa_stream_set_state_callback (entry->stream, onStreamState, raw);
        pa_stream_set_read_callback (
            entry->stream,
            [] (pa_stream* s, size_t, void* user)
            {
                auto& self = *static_cast<Stream*> (user);
                const void* data = nullptr;
                size_t bytes = 0;
                // A null pointer with a size above 0 marks a gap in the recording, while a size of
                // 0 means nothing is there to read. A gap must be dropped like real data, or the
                // next peek would return it again.
                while (pa_stream_readable_size (s) > 0 && pa_stream_peek (s, &data, &bytes) >= 0 && bytes > 0)
                {
                    const auto* f = static_cast<const float*> (data);
                    // Notes where the gap starts, before the silence is added; the silence keeps
                    // later sample positions in step with time.
                    if (f == nullptr)
                        self.holes.push_back (self.samples.size());
                    for (size_t i = 0; i < bytes / sizeof (float); ++i)
                        self.samples.push_back (f != nullptr ? f[i] : 0.0f);
                    self.arrivals.emplace_back (self.samples.size(), juce::Time::getMillisecondCounterHiRes());
                    pa_stream_drop (s);
                }
            },
            raw);

        pa_buffer_attr attr { (uint32_t) -1, (uint32_t) -1, (uint32_t) -1, (uint32_t) -1, kFragmentBytes };
        const auto name = sourceName.toStdString();
        // The result isn't tested here because waitReady below returns false for a stream that was
        // refused.
        pa_stream_connect_record (entry->stream, name.c_str(), &attr,
                                  (pa_stream_flags_t) (PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY));
        started.push_back (raw);
        streams.push_back (std::move (entry));
        numbers.push_back ((int) streams.size() - 1);
    }
    // Waiting starts only after all streams were asked for, so they connect side by side. The
    // numbers keep the order of the names, with -1 in the place of a source that failed.
    for (size_t i = 0; i < started.size(); ++i)
        if (! waitReady (started[i]->stream))
            numbers[i] = -1;
    pa_threaded_mainloop_unlock (loop);
    return numbers;
}

std::vector<float> SoundServerStreams::recorded (int stream) const
{
    if (stream < 0 || stream >= (int) streams.size())
        return {};
    // The read callback may be growing this vector, so it is copied under the lock.
    pa_threaded_mainloop_lock (loop);
    auto copy = streams[(size_t) stream]->samples;
    pa_threaded_mainloop_unlock (loop);
    return copy;
}

double SoundServerStreams::arrivalOf (int stream, std::size_t sampleIndex) const
{
    if (stream < 0 || stream >= (int) streams.size())
        return -1.0;
    pa_threaded_mainloop_lock (loop);
    double time = -1.0;
    // The first delivery whose total goes beyond the index contains the sample. With totals 240
    // and 480, index 239 is in the first and index 240 in the second.
    for (auto& [held, ms] : streams[(size_t) stream]->arrivals)
        if (held > sampleIndex)
        {
            time = ms;
            break;
        }
    pa_threaded_mainloop_unlock (loop);
    return time;
}

double SoundServerStreams::capturedAt (int stream, std::size_t sampleIndex, double untilMs) const
{
    if (stream < 0 || stream >= (int) streams.size())
        return -1.0;

    pa_threaded_mainloop_lock (loop);
    const auto& s = *streams[(size_t) stream];
    const double at = earliestCapture (s.arrivals, s.holes, sampleIndex, untilMs);
    pa_threaded_mainloop_unlock (loop);
    return at;
}

// A delivery can't arrive before its last sample was captured, so each one gives a latest possible
// time for the sample: its arrival minus the samples that follow. Delays only make that later, so
// the smallest value is the closest. At 48000 Hz, a total of 720 arriving at 1000 ms puts index
// 240 at 990 ms.
double SoundServerStreams::earliestCapture (const Deliveries& deliveries, const std::vector<std::size_t>& holes,
                                            std::size_t sampleIndex, double untilMs)
{
    constexpr auto kBoundSamples = (std::size_t) kRate;
    // The first gap that starts after the sample; the search needs the positions in rising order,
    // which recording gives them.
    const auto hole = std::upper_bound (holes.begin(), holes.end(), sampleIndex);
    const auto continuousUpTo = hole == holes.end() ? std::numeric_limits<std::size_t>::max() : *hole;
    double bound = -1.0, whole = -1.0;
    for (const auto& [held, ms] : deliveries)
    {
        // Estimates when the stream began, taking the earliest value over all deliveries; used
        // only if none of them bounds the sample itself.
        if (const double start = ms - (double) held * 1000.0 / kRate; whole < 0.0 || start < whole)
            whole = start;
        if (held <= sampleIndex)
            continue;
        // Deliveries within one second of samples after the index count regardless. Later ones
        // count only if they came before untilMs and no gap begins in between, since the count
        // across a gap may not match the time that passed.
        const bool near = held - sampleIndex <= kBoundSamples;
        if (near || (ms < untilMs && held <= continuousUpTo))
            if (const double at = ms - (double) (held - sampleIndex) * 1000.0 / kRate; bound < 0.0 || at < bound)
                bound = at;
    }
    if (bound >= 0.0)
        return bound;
    // No usable delivery: the time is projected from the stream's start. With a start at 100 ms,
    // index 480 at 48000 Hz gives 110 ms. Without deliveries the answer is -1.
    return whole < 0.0 ? -1.0 : whole + (double) sampleIndex * 1000.0 / kRate;
}

bool SoundServerStreams::isAlive (int stream) const
{
    return stream >= 0 && stream < (int) streams.size() && streams[(size_t) stream]->alive.load();
}

void SoundServerStreams::stopAll()
{
    pa_threaded_mainloop_lock (loop);
    for (auto& s : streams)
    {
        if (s->stream != nullptr)
        {
            // Callbacks are removed before disconnecting, so the state change this causes can't
            // reach an entry that is about to be freed.
            pa_stream_set_state_callback (s->stream, nullptr, nullptr);
            pa_stream_set_read_callback (s->stream, nullptr, nullptr);
            pa_stream_set_write_callback (s->stream, nullptr, nullptr);
            pa_stream_disconnect (s->stream);
            pa_stream_unref (s->stream);
            s->stream = nullptr;
        }
    }
    pa_threaded_mainloop_unlock (loop);
    // Frees the entries once no callback points to them; numbering starts at 0 again.
    streams.clear();
}

} // namespace vlp
