#pragma once

#include "support/Signals.h"

namespace vlp::test
{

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

/** Judges a recording against the offline render of the same take (see the source for how). */
TakeVerdict judgeTake (const Signal& render, const Signal& recorded, int minLag, int reportedLag);

/** Dispatches the message loop for the given time. */
void pumpFor (int milliseconds);

} // namespace vlp::test
