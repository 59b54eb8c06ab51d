/*
 * Mutes or turns down a signal while its level is low. step does the work for both process
 * overloads: mode 1 judges the band-limited power of the input and applies an open or closed gain
 * to a delayed copy, while other modes expand the undelayed input downward from a peak envelope.
 * The open state, hold counter and smoothed gain carry over between samples. setParams turns times
 * and thresholds into sample counts, coefficients and power brackets for the current rate, so
 * prepare runs it again after a rate change.
 */
#include "NoiseGate.h"

#include "DspMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vlp
{

namespace
{
constexpr double kEnvAttackSeconds = 0.0005;
constexpr double kEnvReleaseSeconds = 0.040;
constexpr double kSidePowerSeconds = 0.008;
constexpr double kSideHighPassHz = 180.0;
constexpr double kSideLowPassHz = 3800.0;
constexpr double kButterworthDivisor = 1.4142; // alpha = sin(w) / 1.4142, Q 0.7071
constexpr double kMaxLookaheadSeconds = 0.05;
constexpr float kMinAttackMs = 0.1f;
constexpr float kMinReleaseMs = 5.0f;
constexpr float kSilentRangeDb = 60.0f;   // a closed gate at this range or more is silent
constexpr float kGainCutToZero = 1.0e-5f; // linear
constexpr double kBracketMargin = 1.0e-3; // relative power, about 0.004 dB: far beyond the rounding of the level

/** trunc(samples) as an int, 0 for NaN or negative values. */
int toSamples (double samples) noexcept
{
    if (! (samples > 0.0))
        return 0;
    return (int)std::min (std::trunc (samples), 1.0e9);
}

float cleanInput (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}
} // namespace

NoiseGate::NoiseGate() noexcept
{
    envAttackCoef = smoothingCoefficient (kEnvAttackSeconds, sampleRate);
    envReleaseCoef = smoothingCoefficient (kEnvReleaseSeconds, sampleRate);
    sidePowerCoef = smoothingCoefficient (kSidePowerSeconds, sampleRate);
    designSideChain();
    setParams (params);
    reset();
}

void NoiseGate::designSideChain() noexcept
{
    // Keeps both corner frequencies under half the sample rate; at 6000 Hz the low pass would sit
    // at 2940 Hz instead of 3800.
    const double nyquistCap = 0.49 * sampleRate;
    sideHighPass.setCoefficients (
        designFixedBiquad (highPass, sampleRate, std::min (kSideHighPassHz, nyquistCap), kButterworthDivisor));
    sideLowPass.setCoefficients (
        designFixedBiquad (lowPass, sampleRate, std::min (kSideLowPassHz, nyquistCap), kButterworthDivisor));
}

void NoiseGate::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    envAttackCoef = smoothingCoefficient (kEnvAttackSeconds, sampleRate);
    envReleaseCoef = smoothingCoefficient (kEnvReleaseSeconds, sampleRate);
    sidePowerCoef = smoothingCoefficient (kSidePowerSeconds, sampleRate);
    designSideChain();

    // Sized once per rate for the longest lookahead, so lookahead changes never allocate.
    lookaheadRing.assign ((size_t)toSamples (kMaxLookaheadSeconds * sampleRate) + 2, 0.0f);

    // No real lookahead is -1, so setParams sees a change and stores the delay for the new rate.
    lookaheadSamples.store (-1, std::memory_order_relaxed);
    setParams (params);
    reset();
}

NoiseGate::PowerBracket NoiseGate::bracketFor (float levelDb) noexcept
{
    PowerBracket b; // an unusable level leaves every decision to the logarithm
    if (! std::isfinite (levelDb))
        return b;
    // A level of -40 dB becomes 10^-4.3, about 5.01e-5, and the bracket reaches 0.1 percent to
    // either side of it.
    const double power = std::pow (10.0, ((double)levelDb - 3.0) / 10.0);
    b.low = power * (1.0 - kBracketMargin);
    b.high = power * (1.0 + kBracketMargin);
    return b;
}

void NoiseGate::setParams (const ChainParams::Gate& group) noexcept
{
    params = group;

    openBracket = bracketFor (params.thresholdDb);
    // Negative hysteresis counts as 0, which keeps the closing level from lying above the opening
    // one.
    closeBracket = bracketFor (params.thresholdDb - std::max (params.hysteresisDb, 0.0f));
    const float rangeDb = std::fabs (params.rangeDb);
    // The sign of the range is ignored: 20 and -20 both give a closed gain of 0.1, while 60 or
    // more gives exactly 0.
    closedGain = rangeDb >= kSilentRangeDb ? 0.0f : std::pow (10.0f, -rangeDb / 20.0f);
    // These two are a pair, a level in dB and its linear gain, and have to be set together for the
    // cache in step to hold.
    expanderTargetDb = 0.0f;
    expanderTarget = 1.0f;

    gainAttackCoef = smoothingCoefficient (std::max (params.attackMs, kMinAttackMs) * 0.001, sampleRate);
    gainReleaseCoef = smoothingCoefficient (std::max (params.releaseMs, kMinReleaseMs) * 0.001, sampleRate);
    holdSamples = toSamples (std::max (params.holdMs, 0.0f) * 0.001 * sampleRate);

    int lookahead = 0;
    if (params.enabled && params.mode == 1)
    {
        minOpenSamples = toSamples (std::max (params.minOpenMs, 0.0f) * 0.001 * sampleRate);
        // An unprepared gate has no ring and therefore no lookahead yet.
        const int longest = std::max ((int)lookaheadRing.size() - 1, 0);
        // At most ring size - 1, so the read position in step needs to wrap only once and never
        // lands on the slot just written.
        lookahead = std::min (toSamples (params.lookaheadMs * 0.001 * sampleRate), longest);
    }
    else
    {
        minOpenSamples = 0;
    }

    if (lookahead != lookaheadSamples.load (std::memory_order_relaxed))
    {
        // Samples stored under the old delay would come out at the wrong time, so a change empties
        // the ring; an unchanged delay leaves the audio undisturbed.
        lookaheadSamples.store (lookahead, std::memory_order_relaxed);
        std::fill (lookaheadRing.begin(), lookaheadRing.end(), 0.0f);
        writeIndex = 0;
    }
}

void NoiseGate::reset() noexcept
{
    peakEnvelope = 0.0f;
    sidePower = 0.0f;
    holdCounter = 0;
    aboveCount = 0;
    sideHighPass.resetState();
    sideLowPass.resetState();
    std::fill (lookaheadRing.begin(), lookaheadRing.end(), 0.0f);
    writeIndex = 0;

    // Voice activation starts muted; the expander starts open.
    const bool voiceActivation = params.mode == 1;
    gain = voiceActivation ? 0.0f : 1.0f;
    open = ! voiceActivation;
}

[[gnu::always_inline]] inline float NoiseGate::step (float x) noexcept
{
    x = cleanInput (x);

    const float magnitude = std::fabs (x);
    // Rises with the 0.5 ms attack and falls with the 40 ms release, so the envelope holds through
    // the zero crossings of a waveform.
    const float envCoef = magnitude > peakEnvelope ? envAttackCoef : envReleaseCoef;
    peakEnvelope = (1.0f - envCoef) * magnitude + envCoef * peakEnvelope;

    // Only the envelope keeps running while disabled; the filters, counters and open state stay as
    // they were.
    if (! params.enabled)
    {
        gain = 1.0f;
        levelSource = peakEnvelope;
        levelIsPower = false;
        return x;
    }

    const float thresholdDb = params.thresholdDb;
    const float hysteresisDb = std::max (params.hysteresisDb, 0.0f);

    if (params.mode == 1)
    {
        // Lookahead: the output is x delayed by L samples so that onsets survive the minimum-open wait.
        float delayed = x;
        const int lookahead = lookaheadSamples.load (std::memory_order_relaxed);
        if (lookahead > 0)
        {
            const int size = (int)lookaheadRing.size();
            lookaheadRing[(size_t)writeIndex] = x;
            int readIndex = writeIndex - lookahead;
            if (readIndex < 0)
                readIndex += size;
            delayed = lookaheadRing[(size_t)readIndex];
            writeIndex = writeIndex + 1 < size ? writeIndex + 1 : 0;
        }

        // Speech-band side chain from the undelayed input.
        const float side = sideLowPass.process (sideHighPass.process (x));
        sidePower = (1.0f - sidePowerCoef) * side * side + sidePowerCoef * sidePower;
        // Infinity or NaN would stay in this recursive average for good, so both are replaced by
        // the largest finite value.
        if (! (sidePower <= FLT_MAX))
            sidePower = FLT_MAX;
        levelSource = sidePower;
        levelIsPower = true;

        // The level in dB is only compared with the thresholds; the logarithm is taken only when
        // the power lies too close to one of them to tell from the power alone.
        const double power = sidePower;
        const bool measurable = sidePower > kSidePowerFloor;
        const auto levelAbove = [&] (const PowerBracket& b, float thr)
        {
            if (measurable && power > b.high)
                return true;
            if (measurable && power < b.low)
                return false;
            return sidePowerToDb (sidePower) > thr;
        };
        const auto levelBelow = [&] (const PowerBracket& b, float thr)
        {
            if (measurable && power > b.high)
                return false;
            if (measurable && power < b.low)
                return true;
            return sidePowerToDb (sidePower) < thr;
        };

        if (levelAbove (openBracket, thresholdDb))
        {
            bool opens = true;
            // With minOpenSamples at 480 the gate opens on the 480th sample in a row above the
            // threshold. The count then stays full, so later samples above it refill the hold at
            // once.
            if (aboveCount < minOpenSamples)
            {
                ++aboveCount;
                opens = aboveCount >= minOpenSamples;
            }
            if (opens)
            {
                holdCounter = holdSamples;
                open = true;
            }
        }
        else
        {
            // One sample that is not above the threshold restarts the wait for opening, but an
            // open gate first runs out its hold and then needs a level under the closing
            // threshold.
            aboveCount = 0;
            if (open)
            {
                if (holdCounter > 0)
                    --holdCounter;
                else if (levelBelow (closeBracket, thresholdDb - hysteresisDb))
                    open = false;
            }
        }

        const float target = open ? 1.0f : closedGain;

        const float gainCoef = target > gain ? gainAttackCoef : gainReleaseCoef;
        gain = (1.0f - gainCoef) * target + gainCoef * gain;
        // Smoothing toward 0 would leave an ever smaller tail, so a gain under 1.0e-5 becomes true
        // silence.
        if (gain < kGainCutToZero)
            gain = 0.0f;

        return gain * delayed;
    }

    // Soft expander on the peak envelope, no lookahead.
    levelSource = peakEnvelope;
    levelIsPower = false;
    const float levelDb = amplitudeToDb (peakEnvelope);
    const float closeThresholdDb = thresholdDb - hysteresisDb;

    bool judgeClosed = false;
    if (levelDb > thresholdDb)
    {
        holdCounter = holdSamples;
        open = true;
    }
    else if (open && holdCounter > 0)
    {
        --holdCounter;
    }
    else if (open && levelDb >= closeThresholdDb)
    {
        // Inside the hysteresis band an open gate stays open.
    }
    else
    {
        // A gate that was already closed also comes here inside the hysteresis band; the expansion
        // below is then not negative and is limited to 0 dB, so nothing is turned down.
        open = false;
        judgeClosed = true;
    }

    float targetDb = 0.0f;
    if (judgeClosed)
    {
        // With a ratio of 3, a closing threshold of -46 dB and a level of -56 dB this is 2 x -10 =
        // -20 dB; a range of 15 dB would limit it to -15.
        const float expansion = (std::max (params.ratio, 1.0f) - 1.0f) * (levelDb - closeThresholdDb);
        targetDb = std::max (std::min (expansion, 0.0f), -std::fabs (params.rangeDb));
    }

    // The target dB changes only while the gate is closed; its gain is kept for the next sample.
    if (! (targetDb == expanderTargetDb))
    {
        expanderTargetDb = targetDb;
        expanderTarget = gainFromDb (targetDb);
    }
    const float target = expanderTarget;
    const float gainCoef = target > gain ? gainAttackCoef : gainReleaseCoef;
    gain = (1.0f - gainCoef) * target + gainCoef * gain;
    return gain * x;
}

float NoiseGate::process (float x) noexcept
{
    return step (x);
}

void NoiseGate::process (float* __restrict samples, int count) noexcept
{
    // Each sample goes through the same step as a single call, so the result does not depend on
    // how the signal is split into blocks.
    for (int i = 0; i < count; ++i)
        samples[i] = step (samples[i]);
}

} // namespace vlp
