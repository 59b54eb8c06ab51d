#pragma once

#include "DspMath.h"
#include "Fft.h"
#include "RnnoiseModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <vector>

namespace vlp
{

/**
    Noise suppression for the voice, sample by sample, with two engines: RNNoise (engine 1, only at 48 kHz)
    and a spectral Wiener-type suppressor (engine 0, any rate). Four levels: 0 off, 1 light, 2 balanced,
    3 strong; level 3 with RNNoise runs RNNoise and then the spectral suppressor.

    The spectral suppressor keeps a noise power estimate per FFT bin that tracks itself, can be learned from
    a noise recording, or can be handed in (see NoiseProfile).

    The denoiser is a template parameter so that tests can script it; the product uses NoiseSuppressor.
    A suppressor belongs to one thread at a time. After prepare nothing allocates, locks or calls the system.
*/
template <typename Model> class BasicNoiseSuppressor
{
public:
    static constexpr int kRnnFrame = Model::kFrameSize; // samples per RNNoise frame at 48 kHz
    static constexpr int kRnnLatency = 2 * kRnnFrame;   // samples: collection plus the library's frame lag
    static constexpr int kMaxLevel = 3;

    /** 48 kHz, level 2, engine 1, frame 512, no RNNoise state, empty buffers. Prepare before the first sample. */
    BasicNoiseSuppressor();

    /** Sizes every buffer for the rate and creates the RNNoise state at the first 48 kHz prepare. Allocates. */
    void prepare (double sampleRate);

    /** One sample through the path that the level and engine choose. */
    float process (float x) noexcept;

    /** A block in place, sample for sample what the per-sample form gives; the RNNoise path takes whole runs up to
        each frame's end instead of one call per sample. */
    void process (float* samples, int count) noexcept;

    /** Stores the level (0..3) and its constants; no reset (the owner resets). */
    void setLevel (int newLevel) noexcept;

    /** On a change of engine (0 spectral, 1 RNNoise): stores it, updates the constants and resets. */
    void setEngine (int newEngine) noexcept;

    /** Clears the signal buffers and restarts the RNNoise state; the noise estimate survives. */
    void reset() noexcept;

    /** Averages the power spectrum of a noise recording (at the prepared rate) into the estimate. */
    void learnNoiseProfile (const float* samples, int count);

    /** Takes a handed-in noise power estimate when count equals getBins(); otherwise nothing. */
    void setNoiseProfile (const float* values, int count) noexcept;

    /** Drops the learned or handed-in estimate: the next frame starts tracking the noise afresh, as after prepare. */
    void forgetNoiseProfile() noexcept
    {
        std::fill (smoothedPower.begin(), smoothedPower.end(), 0.0f);
        estimateReady = false;
    }

    /** A copy of the noise power estimate, one value per bin. Allocates. */
    std::vector<float> getNoiseProfile() const { return noiseEstimate; }

    /** Delay in samples at the present level, engine and rate. */
    int getLatencySamples() const noexcept;

    /** The longest delay any level and engine gives at the prepared rate. */
    int getMaxLatencySamples() const noexcept { return kRnnLatency + fftSize; }

    /** Energy ratio of the last frame in dB (0 or negative). */
    float getReductionDb() const noexcept { return reductionDb; }

    double getSampleRate() const noexcept { return sampleRate; }
    int getLevel() const noexcept { return level; }
    int getEngine() const noexcept { return engine; }
    int getFftSize() const noexcept { return fftSize; }
    int getBins() const noexcept { return bins; }
    bool isRnnoiseActive() const noexcept { return rnnoiseActive; }
    float getVoiceProbability() const noexcept { return voiceProbability; }

    /** Spectral frame length for a rate: 256, doubled while below trunc(0.0105 * rate). */
    static int fftSizeForRate (double rate) noexcept;

    /** The denoiser itself, for tests that script it. */
    Model& getRnnoiseModel() noexcept { return rnnoise; }

private:
    using Complex = std::complex<float>;

    static constexpr int kVoiceHoldFrames = 20;         // frames the gain stays open after voice
    static constexpr float kVoiceThreshold = 0.7f;      // voice probability that opens the gain
    static constexpr float kInputLimit = 1.0e4f;        // |x| beyond this is clipped on the way in
    static constexpr float kMinPower = 1.0e-12f;        // floor of every power value
    static constexpr float kInitialEstimate = 1.0e-9f;  // noise power of a bin that never saw a frame
    static constexpr float kDenormalPower = 1.0e-30f;   // smoothed power below this counts as 0
    static constexpr float kSixteenBitScale = 32767.0f; // RNNoise's sample scale

    void updateLevelConstants() noexcept;
    float runRnnoise (float x) noexcept;
    void runRnnoiseFrame() noexcept;
    float runSpectral (float x) noexcept;
    void processFrame() noexcept;
    bool rnnoisePathRuns() const noexcept { return engine == 1 && rnnoiseActive; }

    /**
        Finite, free of denormals and clipped to kInputLimit, so that no frame or state can turn infinite or NaN
        (or slow).
    */
    static float sanitizeInput (float x) noexcept { return std::clamp (flushSample (x), -kInputLimit, kInputLimit); }

    double sampleRate = 48000.0; // Hz, of the last prepare
    int level = 2;               // 0..3
    int fftSize = 512;           // N, samples per spectral frame
    int hop = 256;               // N/2
    int bins = 257;              // N/2 + 1
    Fft fft;
    std::vector<float> window;                   // sqrt of the periodic Hann window, analysis and synthesis
    std::vector<float> inputFrame;               // last N input samples
    std::vector<float> overlapAdd;               // synthesis accumulator, N
    std::vector<float> outputHop;                // samples handed out during the next hop
    std::vector<Complex> work;                   // transform buffer, N
    std::vector<float> noiseEstimate;            // noise power per bin
    std::vector<float> smoothedPower;            // recursively smoothed frame power per bin
    std::vector<float> previousClean;            // G^2 * P of the previous frame per bin
    std::vector<float> gains;                    // linear gain per bin of the last frame
    int writeCount = 0;                          // samples written in the current hop
    int readIndex = 0;                           // samples read in the current hop
    float reductionDb = 0.0f;                    // dB, energy ratio of the last frame
    float gainFloor = 1.0f;                      // linear, spectral gain floor of the level
    float overSubtraction = 1.0f;                // factor on the noise estimate
    float noiseRise = 1.0f;                      // per-frame growth factor of the noise estimate
    bool estimateReady = false;                  // the estimate holds tracked, learned or handed-in values
    int engine = 1;                              // 0 spectral, 1 RNNoise
    Model rnnoise;                               // the RNNoise state, created by the first 48 kHz prepare
    bool rnnoiseActive = false;                  // prepared at 48 kHz and a state exists
    std::array<float, kRnnFrame> rnnInput{};     // input frame being collected
    std::array<float, kRnnFrame> rnnPrevInput{}; // previous input frame: the dry signal
    std::array<float, kRnnFrame> rnnScaled{};    // frame handed to the library, 16-bit scale
    std::array<float, kRnnFrame> rnnDenoised{};  // frame returned by the library, 16-bit scale
    std::array<float, kRnnFrame> rnnOutput{};    // output frame read during the next frame
    int rnnPos = 0;                              // 0..479 inside the frames
    float voiceProbability = 0.0f;               // last value of the library, 0..1
    float dryMix = 0.0f;                         // linear share of the dry signal
    float noVoiceGain = 1.0f;                    // linear gain while no voice is held
    float rnnGain = 1.0f;                        // linear RNNoise output gain now
    int voiceHold = 0;                           // frames left of voice hold
    bool prepared = false;                       // buffers sized; false until the first prepare

    BasicNoiseSuppressor (const BasicNoiseSuppressor&) = delete;
    BasicNoiseSuppressor& operator= (const BasicNoiseSuppressor&) = delete;
};

//==============================================================================

template <typename Model> BasicNoiseSuppressor<Model>::BasicNoiseSuppressor()
{
    fft.prepare (fftSize);
}

template <typename Model> int BasicNoiseSuppressor<Model>::fftSizeForRate (double rate) noexcept
{
    const double limit = std::trunc (0.0105 * rate);
    int n = 256;
    // Bounded so that absurd rates cannot overflow; 2^20 is far beyond any audio rate.
    while (n < limit && n < (1 << 20))
        n *= 2;
    return n;
}

template <typename Model> void BasicNoiseSuppressor<Model>::prepare (double newSampleRate)
{
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        newSampleRate = 48000.0;

    sampleRate = newSampleRate;

    const bool candidate = std::abs (sampleRate - 48000.0) < 1.0;
    if (candidate && ! rnnoise.isCreated())
        rnnoise.create();
    rnnoiseActive = candidate && rnnoise.isCreated();

    fftSize = fftSizeForRate (sampleRate);
    hop = fftSize / 2;
    bins = fftSize / 2 + 1;
    fft.prepare (fftSize);

    window.resize ((size_t)fftSize);
    for (int i = 0; i < fftSize; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos (2.0 * 3.14159265358979323846 * i / fftSize);
        window[(size_t)i] = (float)std::sqrt (hann);
    }

    inputFrame.resize ((size_t)fftSize, 0.0f);
    overlapAdd.resize ((size_t)fftSize, 0.0f);
    outputHop.resize ((size_t)hop, 0.0f);
    work.assign ((size_t)fftSize, Complex{});
    noiseEstimate.resize ((size_t)bins, kInitialEstimate);
    smoothedPower.resize ((size_t)bins, 0.0f);
    previousClean.resize ((size_t)bins, 0.0f);
    gains.resize ((size_t)bins, 1.0f);

    noiseRise = (float)std::pow (10.0, 0.15 / (sampleRate / hop));
    estimateReady = false;
    prepared = true;

    updateLevelConstants();
    reset();
}

template <typename Model> void BasicNoiseSuppressor<Model>::setLevel (int newLevel) noexcept
{
    level = std::clamp (newLevel, 0, kMaxLevel);
    updateLevelConstants();
}

template <typename Model> void BasicNoiseSuppressor<Model>::setEngine (int newEngine) noexcept
{
    newEngine = std::clamp (newEngine, 0, 1);
    if (newEngine == engine)
        return;

    engine = newEngine;
    updateLevelConstants();
    reset();
}

template <typename Model> void BasicNoiseSuppressor<Model>::updateLevelConstants() noexcept
{
    switch (level)
    {
        case 1:
            dryMix = std::pow (10.0f, -0.7f);
            noVoiceGain = 1.0f;
            gainFloor = std::pow (10.0f, -0.7f);
            overSubtraction = 1.5f;
            break;
        case 2:
            dryMix = 0.0f;
            noVoiceGain = std::pow (10.0f, -1.5f);
            gainFloor = std::pow (10.0f, -1.3f);
            overSubtraction = 2.2f;
            break;
        case 3:
            dryMix = 0.0f;
            noVoiceGain = 0.0f;
            // RNNoise in front already removes most of the noise; the spectral stage then only cleans up.
            gainFloor = rnnoisePathRuns() ? std::pow (10.0f, -1.3f) : std::pow (10.0f, -2.1f);
            overSubtraction = rnnoisePathRuns() ? 2.2f : 3.0f;
            break;
        default:
            dryMix = 0.0f;
            noVoiceGain = 1.0f;
            gainFloor = 1.0f;
            overSubtraction = 1.0f;
            break;
    }
}

template <typename Model> void BasicNoiseSuppressor<Model>::reset() noexcept
{
    std::fill (inputFrame.begin(), inputFrame.end(), 0.0f);
    std::fill (overlapAdd.begin(), overlapAdd.end(), 0.0f);
    std::fill (outputHop.begin(), outputHop.end(), 0.0f);
    std::fill (previousClean.begin(), previousClean.end(), 0.0f);
    std::fill (gains.begin(), gains.end(), 1.0f);
    rnnInput.fill (0.0f);
    rnnPrevInput.fill (0.0f);
    rnnOutput.fill (0.0f);
    writeCount = 0;
    readIndex = 0;
    rnnPos = 0;
    voiceProbability = 0.0f;
    voiceHold = 0;
    rnnGain = noVoiceGain;

    if (rnnoise.isCreated())
        rnnoise.reset();
}

template <typename Model> int BasicNoiseSuppressor<Model>::getLatencySamples() const noexcept
{
    if (level == 0)
        return 0;
    if (rnnoisePathRuns())
        return level == 3 ? kRnnLatency + fftSize : kRnnLatency;
    return fftSize;
}

template <typename Model> float BasicNoiseSuppressor<Model>::process (float x) noexcept
{
    if (level == 0 || ! prepared)
        return x;

    x = sanitizeInput (x);

    if (rnnoisePathRuns())
    {
        const float y = runRnnoise (x);
        return level == 3 ? runSpectral (y) : y;
    }
    return runSpectral (x);
}

template <typename Model> void BasicNoiseSuppressor<Model>::process (float* samples, int count) noexcept
{
    if (level == 0 || ! prepared)
        return;

    if (! rnnoisePathRuns() || level == 3)
    {
        for (int i = 0; i < count; ++i)
            samples[i] = process (samples[i]);
        return;
    }

    // Each sample is swapped for the output frame's sample at its place; a full input frame is denoised before
    // the next sample is read, as runRnnoise does.
    for (int start = 0; start < count;)
    {
        const int n = std::min (count - start, kRnnFrame - rnnPos);
        float* io = samples + start;
        float* in = rnnInput.data() + rnnPos;
        const float* out = rnnOutput.data() + rnnPos;
        for (int i = 0; i < n; ++i)
        {
            const float x = sanitizeInput (io[i]);
            io[i] = out[i];
            in[i] = x;
        }
        start += n;
        rnnPos += n;
        if (rnnPos == kRnnFrame)
        {
            rnnPos = 0;
            runRnnoiseFrame();
        }
    }
}

template <typename Model> float BasicNoiseSuppressor<Model>::runRnnoise (float x) noexcept
{
    const float result = rnnOutput[(size_t)rnnPos];
    rnnInput[(size_t)rnnPos] = x;

    if (++rnnPos < kRnnFrame)
        return result;

    rnnPos = 0;
    runRnnoiseFrame();
    return result;
}

template <typename Model> void BasicNoiseSuppressor<Model>::runRnnoiseFrame() noexcept
{
    for (int i = 0; i < kRnnFrame; ++i)
        rnnScaled[(size_t)i] = std::clamp (rnnInput[(size_t)i], -1.0f, 1.0f) * kSixteenBitScale;

    voiceProbability = rnnoise.processFrame (rnnDenoised.data(), rnnScaled.data());

    float target = noVoiceGain;
    if (voiceProbability > kVoiceThreshold)
    {
        voiceHold = kVoiceHoldFrames;
        target = 1.0f;
    }
    else if (voiceHold > 0)
    {
        --voiceHold;
        target = voiceHold > 0 ? 1.0f : noVoiceGain;
    }

    const float step = (target - rnnGain) / (float)kRnnFrame;
    double wetEnergy = 0.0;
    double dryEnergy = 0.0;
    float g = rnnGain;

    for (int i = 0; i < kRnnFrame; ++i)
    {
        g = rnnGain + (float)(i + 1) * step;
        const float dry = rnnPrevInput[(size_t)i];
        const float d = flushSample (rnnDenoised[(size_t)i] * (1.0f / kSixteenBitScale));
        const float y = flushSample ((dry * dryMix + d) * g);
        rnnOutput[(size_t)i] = y;
        wetEnergy += (double)y * y;
        dryEnergy += (double)dry * dry;
    }
    rnnGain = g;

    if (level != 3)
        reductionDb =
            dryEnergy > 1.0e-12 ? (float)(10.0 * std::log10 (std::max (wetEnergy / dryEnergy, 1.0e-12))) : 0.0f;

    rnnPrevInput = rnnInput;
}

template <typename Model> float BasicNoiseSuppressor<Model>::runSpectral (float x) noexcept
{
    const float result = outputHop[(size_t)readIndex];
    ++readIndex;
    inputFrame[(size_t)(fftSize - hop + writeCount)] = x;

    if (++writeCount == hop)
    {
        processFrame();
        writeCount = 0;
        readIndex = 0;
    }
    return result;
}

template <typename Model> void BasicNoiseSuppressor<Model>::processFrame() noexcept
{
    const auto n = (size_t)fftSize;
    const auto half = (size_t)hop;
    const auto binCount = (size_t)bins;

    for (size_t i = 0; i < n; ++i)
        work[i] = Complex (inputFrame[i] * window[i], 0.0f);
    fft.perform (work.data(), false);

    for (size_t k = 0; k < binCount; ++k)
    {
        const float p = std::norm (work[k]);
        float s = 0.3f * p + 0.7f * smoothedPower[k];
        if (s < kDenormalPower)
            s = 0.0f; // silence would otherwise decay it into denormals
        smoothedPower[k] = s;

        float noise = noiseEstimate[k];
        if (estimateReady)
            noise = s < noise ? 0.9f * noise + 0.1f * s : noise * noiseRise;
        else
            noise = std::max (s, kMinPower);
        noise = std::max (noise, kMinPower);
        noiseEstimate[k] = noise;

        const float c = noise * overSubtraction;
        const float priorSnr = 0.02f * std::max (p / c - 1.0f, 0.0f) + 0.98f * previousClean[k] / c;
        gains[k] = std::max (priorSnr / (priorSnr + 1.0f), gainFloor);
    }
    estimateReady = true;

    // Smooth across frequency from the unsmoothed neighbours; the outermost bins stay.
    float previous = gains[0];
    for (size_t k = 1; k + 1 < binCount; ++k)
    {
        const float current = gains[k];
        gains[k] = 0.5f * current + 0.25f * previous + 0.25f * gains[k + 1];
        previous = current;
    }

    double cleanSum = 0.0;
    double powerSum = 0.0;
    for (size_t k = 0; k < binCount; ++k)
    {
        const float p = std::norm (work[k]);
        const float g = gains[k];
        const float clean = g * g * p;
        previousClean[k] = clean < kDenormalPower ? 0.0f : clean;
        cleanSum += (double)g * g * p;
        powerSum += p;
        work[k] *= g;
        if (k > 0 && k < half)
            work[n - k] = std::conj (work[k]);
    }
    reductionDb = powerSum > 0.0 ? (float)(10.0 * std::log10 (std::max (cleanSum / powerSum, 1.0e-12))) : 0.0f;

    fft.perform (work.data(), true);

    const float scale = 1.0f / (float)fftSize;
    for (size_t i = 0; i < n; ++i)
        overlapAdd[i] += window[i] * work[i].real() * scale;

    for (size_t i = 0; i < half; ++i)
        outputHop[i] = flushSample (overlapAdd[i]);

    std::copy (overlapAdd.begin() + (std::ptrdiff_t)half, overlapAdd.end(), overlapAdd.begin());
    std::fill (overlapAdd.begin() + (std::ptrdiff_t) (n - half), overlapAdd.end(), 0.0f);
    std::copy (inputFrame.begin() + (std::ptrdiff_t)half, inputFrame.end(), inputFrame.begin());
}

template <typename Model> void BasicNoiseSuppressor<Model>::learnNoiseProfile (const float* samples, int count)
{
    if (samples == nullptr || ! prepared || count < fftSize)
        return;

    const auto n = (size_t)fftSize;
    std::vector<double> sums ((size_t)bins, 0.0);
    int frames = 0;

    for (int start = 0; start + fftSize <= count; start += hop)
    {
        for (size_t i = 0; i < n; ++i)
            work[i] = Complex (sanitizeInput (samples[(size_t)start + i]) * window[i], 0.0f);
        fft.perform (work.data(), false);

        for (size_t k = 0; k < sums.size(); ++k)
            sums[k] += (double)std::norm (work[k]);
        ++frames;
    }

    for (size_t k = 0; k < sums.size(); ++k)
    {
        const float mean = std::max ((float)(sums[k] / frames), kMinPower);
        noiseEstimate[k] = mean;
        smoothedPower[k] = mean;
    }
    estimateReady = true;
}

template <typename Model> void BasicNoiseSuppressor<Model>::setNoiseProfile (const float* values, int count) noexcept
{
    if (values == nullptr || ! prepared || count != bins)
        return;

    for (size_t k = 0; k < (size_t)bins; ++k)
    {
        // A value that is not a finite power counts as unknown: the estimate then grows into the noise.
        const float v = values[k];
        const float power = std::isfinite (v) ? std::max (v, kMinPower) : kMinPower;
        noiseEstimate[k] = power;
        smoothedPower[k] = power;
    }
    estimateReady = true;
}

//==============================================================================

// Compiled once, in NoiseSuppressor.cpp.
extern template class BasicNoiseSuppressor<RnnoiseModel>;

/** The product's suppressor, on the real RNNoise. */
class NoiseSuppressor : public BasicNoiseSuppressor<RnnoiseModel>
{
public:
    NoiseSuppressor() = default;
};

} // namespace vlp
