#include "TakeJudge.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace vlp::test
{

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

namespace
{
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
} // namespace

// A late cycle (the JACK dummy backend's xruns on a busy machine) can leave a FIFO dry or make a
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

} // namespace vlp::test
