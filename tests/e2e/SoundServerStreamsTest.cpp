#include "support/SoundServerStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

// How the latency tests read off when a sound server captured a sample of a recording: from the sample count and
// the times at which the deliveries arrived, which a busy machine holds up.

namespace vlp::test
{
namespace
{

constexpr double kMsPerSample = 1000.0 / SoundServerStreams::kRate;
constexpr std::size_t kDelivery = 240; // samples per delivery, 5 ms

/** A stretch of a recording: samples captured one after the other from `fromMs` on, or a hole the server left
    (silence in the recording that stands for no time). */
struct Stretch
{
    std::size_t samples;
    double fromMs;
    bool hole = false;
};

struct Recording
{
    SoundServerStreams::Deliveries deliveries;
    std::vector<std::size_t> holes;
};

/** The deliveries of a recording whose samples reach the client `lagMs (captured)` after their capture, in order. */
Recording deliver (const std::vector<Stretch>& stretches, const std::function<double (double)>& lagMs)
{
    Recording r;
    std::size_t held = 0;
    double lastArrival = 0.0;
    for (const auto& s : stretches)
    {
        if (s.hole)
            r.holes.push_back (held);
        for (std::size_t done = 0; done < s.samples;)
        {
            const auto n = std::min (kDelivery, s.samples - done);
            done += n;
            held += n;
            const double captured = s.fromMs + (double)(s.hole ? 0 : done) * kMsPerSample;
            lastArrival = std::max (lastArrival, captured + lagMs (captured));
            r.deliveries.emplace_back (held, lastArrival);
        }
    }
    return r;
}

constexpr double kNoLimit = std::numeric_limits<double>::max();
constexpr std::size_t kSecond = 48000;

// The sample 10 s into a recording, captured at 10 000 ms. The server hands samples over 1 ms after their capture,
// but where a case says so 1.5 s late for seconds on end (as the pulse server does on a loaded machine): read off
// the second after the sample alone, the capture seems up to that lag later (a click that left in the microphone's
// cycle read 380 ms late). Every delivery up to the caller's limit bounds it, up to the first hole: silence that
// stands for no time must not make it early, nor samples the server dropped after the lag late.
TEST (SoundServerStreamsTest, CaptureTimeIsReadOffTheSampleCountThroughLongDeliveryLags)
{
    const auto prompt = [] (double) { return 1.0; };
    const auto lateFrom9To13s = [] (double captured) { return captured >= 9000.0 && captured < 13000.0 ? 1500.0 : 1.0; };
    const std::size_t sample = 10 * kSecond;
    const struct
    {
        const char* what;
        std::vector<Stretch> stretches;
        std::function<double (double)> lag;
        double untilMs;
        double withinTheSecondMs; // how late the second after the sample alone reads it, at least
    } cases[] = {
        { "handed over promptly", { { 60 * kSecond, 0.0 } }, prompt, kNoLimit, 0.0 },
        { "handed over 1.5 s late for four seconds", { { 60 * kSecond, 0.0 } }, lateFrom9To13s, kNoLimit, 400.0 },
        { "the same, up to a limit after the lag", { { 60 * kSecond, 0.0 } }, lateFrom9To13s, 16000.0, 400.0 },
        { "half a second dropped after the lag", { { 20 * kSecond, 0.0 }, { 40 * kSecond, 20500.0 } }, lateFrom9To13s,
          kNoLimit, 400.0 },
        { "a hole of silence that stands for no time after the sample",
          { { 12 * kSecond, 0.0 }, { kSecond / 2, 12000.0, true }, { 48 * kSecond, 12000.0 } }, prompt, kNoLimit, 0.0 },
        { "the recording broke without a hole: the limit stops before",
          { { 14 * kSecond, 0.0 }, { 46 * kSecond, 13000.0 } }, prompt, 13500.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = deliver (c.stretches, c.lag);
        const double captured = (double)sample * kMsPerSample;
        const double at = SoundServerStreams::earliestCapture (r.deliveries, r.holes, sample, c.untilMs);
        EXPECT_GE (at, captured - 0.01) << "never before the capture";
        EXPECT_LE (at, captured + 6.0) << "within a delivery of the capture";
        const double secondOnly = SoundServerStreams::earliestCapture (r.deliveries, r.holes, sample, -1.0);
        EXPECT_GE (secondOnly, captured + c.withinTheSecondMs);
    }

    // A click that really came late sits later in the recording, and reads late.
    const auto r = deliver ({ { 60 * kSecond, 0.0 } }, lateFrom9To13s);
    const auto lateClick = sample + (std::size_t)(0.2 * SoundServerStreams::kRate);
    EXPECT_NEAR (SoundServerStreams::earliestCapture (r.deliveries, r.holes, lateClick, kNoLimit)
                     - SoundServerStreams::earliestCapture (r.deliveries, r.holes, sample, kNoLimit),
                 200.0, 6.0);
}

} // namespace
} // namespace vlp::test
