// Speed of our radix-2 FFT next to FFTW's best plans for the same job: the spectrum of a fresh frame of
// real samples. FFTW gets its complex transform out of place and in place and its real-to-complex
// transform, each planned with FFTW_MEASURE for its own buffers.
//
// Every call transforms fresh input: one of sixteen different noise frames is copied into the work
// buffer first (the copy is part of every contender's time), as the suppressor fills its frame from
// new samples before each transform. Transforming one buffer in place over and over would let the
// values grow without bound until the benchmark timed infinities and NaNs.
//
// BM_Fft* time each transform alone; BM_FftRatio times all of them in turns (CPU time) within the same run and
// reports our time over FFTW's faster complex plan as "ratio_complex" and over its real transform as
// "ratio_real". Our transform is complex only: on a real frame it does the work of the complex
// transform, which FFTW's real transform halves.

#include "dsp/Fft.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using Complex = vlp::Fft::Complex;
constexpr int kFrames = 16; // distinct inputs, cycled

/** kFrames frames of n uniform noise samples, frame after frame. */
std::vector<float> noiseFrames (int n)
{
    std::mt19937 rng (17);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x ((size_t)n * kFrames);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

struct Contender
{
    explicit Contender (int n) : size (n), frames (noiseFrames (n)) {}

    const float* nextFrame() noexcept
    {
        const float* frame = frames.data() + (size_t)size * (size_t)next;
        next = (next + 1) % kFrames;
        return frame;
    }

    int size;
    std::vector<float> frames;
    int next = 0;
};

/** Ours: the real frame loaded as complex values with zero imaginary parts, transformed in place. */
struct Ours : Contender
{
    explicit Ours (int n) : Contender (n), data ((size_t)n) { fft.prepare (n); }

    void run() noexcept
    {
        const float* x = nextFrame();
        for (int i = 0; i < size; ++i)
            data[(size_t)i] = {x[i], 0.0f};
        fft.perform (data.data(), false);
    }

    bool finite() const noexcept { return std::isfinite (data[1].real()) && std::isfinite (data[1].imag()); }

    vlp::Fft fft;
    std::vector<Complex> data;
};

/** FFTW's complex transform of the frame loaded as complex values, out of place or in place. */
struct FftwComplex : Contender
{
    FftwComplex (int n, bool inPlace)
        : Contender (n), in (fftwf_alloc_complex ((size_t)n)), out (inPlace ? in : fftwf_alloc_complex ((size_t)n)),
          plan (fftwf_plan_dft_1d (n, in, out, FFTW_FORWARD, FFTW_MEASURE))
    {
    }

    ~FftwComplex()
    {
        fftwf_destroy_plan (plan);
        if (out != in)
            fftwf_free (out);
        fftwf_free (in);
    }

    void run() noexcept
    {
        const float* x = nextFrame();
        for (int i = 0; i < size; ++i)
        {
            in[i][0] = x[i];
            in[i][1] = 0.0f;
        }
        fftwf_execute (plan);
    }

    bool finite() const noexcept { return std::isfinite (out[1][0]) && std::isfinite (out[1][1]); }

    fftwf_complex* in;
    fftwf_complex* out;
    fftwf_plan plan;
};

struct FftwComplexOutOfPlace : FftwComplex
{
    explicit FftwComplexOutOfPlace (int n) : FftwComplex (n, false) {}
};

struct FftwComplexInPlace : FftwComplex
{
    explicit FftwComplexInPlace (int n) : FftwComplex (n, true) {}
};

/** FFTW's real-to-complex transform of the real frame. */
struct FftwReal : Contender
{
    explicit FftwReal (int n)
        : Contender (n), in (fftwf_alloc_real ((size_t)n)), out (fftwf_alloc_complex ((size_t)n / 2 + 1)),
          plan (fftwf_plan_dft_r2c_1d (n, in, out, FFTW_MEASURE))
    {
    }

    ~FftwReal()
    {
        fftwf_destroy_plan (plan);
        fftwf_free (in);
        fftwf_free (out);
    }

    void run() noexcept
    {
        std::memcpy (in, nextFrame(), sizeof (float) * (size_t)size);
        fftwf_execute (plan);
    }

    bool finite() const noexcept { return std::isfinite (out[1][0]) && std::isfinite (out[1][1]); }

    float* in;
    fftwf_complex* out;
    fftwf_plan plan;
};

template <typename T> void runAlone (benchmark::State& state)
{
    T contender ((int)state.range (0));
    for (auto _ : state)
    {
        contender.run();
        benchmark::ClobberMemory();
    }
    if (! contender.finite())
        state.SkipWithError ("the transform produced non-finite values");
    state.SetItemsProcessed (state.iterations());
}

void BM_FftOurs (benchmark::State& state)
{
    runAlone<Ours> (state);
}

void BM_FftFftwComplex (benchmark::State& state)
{
    runAlone<FftwComplexOutOfPlace> (state);
}

void BM_FftFftwComplexInPlace (benchmark::State& state)
{
    runAlone<FftwComplexInPlace> (state);
}

void BM_FftFftwReal (benchmark::State& state)
{
    runAlone<FftwReal> (state);
}

/** The four transforms timed in turns within the same run. */
void BM_FftRatio (benchmark::State& state)
{
    const int n = (int)state.range (0);
    Ours ours (n);
    FftwComplexOutOfPlace complexFftw (n);
    FftwComplexInPlace inPlaceFftw (n);
    FftwReal realFftw (n);
    const int repeats = std::max (1, 65536 / n);

    double oursSeconds = 0, complexSeconds = 0, inPlaceSeconds = 0, realSeconds = 0;

    auto timed = [repeats] (auto& contender)
    {
        const double start = vlp::bench::threadCpuSeconds();
        for (int i = 0; i < repeats; ++i)
        {
            contender.run();
            benchmark::ClobberMemory();
        }
        return vlp::bench::threadCpuSeconds() - start;
    };

    for (auto _ : state)
    {
        oursSeconds += timed (ours);
        complexSeconds += timed (complexFftw);
        inPlaceSeconds += timed (inPlaceFftw);
        realSeconds += timed (realFftw);
    }

    if (! ours.finite() || ! complexFftw.finite() || ! inPlaceFftw.finite() || ! realFftw.finite())
        state.SkipWithError ("a transform produced non-finite values");

    // FFTW's best complex plan for the job is the faster of the two.
    const double bestComplexSeconds = std::min (complexSeconds, inPlaceSeconds);
    const double calls = (double)state.iterations() * repeats;
    state.counters["vlp_ns"] = 1e9 * oursSeconds / calls;
    state.counters["fftw_complex_ns"] = 1e9 * complexSeconds / calls;
    state.counters["fftw_complex_in_place_ns"] = 1e9 * inPlaceSeconds / calls;
    state.counters["fftw_real_ns"] = 1e9 * realSeconds / calls;
    state.counters["ratio_complex"] = bestComplexSeconds > 0 ? oursSeconds / bestComplexSeconds : 0.0;
    state.counters["ratio_real"] = realSeconds > 0 ? oursSeconds / realSeconds : 0.0;
}
} // namespace

BENCHMARK (BM_FftOurs)->Arg (512)->Arg (1024)->Arg (4096);
BENCHMARK (BM_FftFftwComplex)->Arg (512)->Arg (1024)->Arg (4096);
BENCHMARK (BM_FftFftwComplexInPlace)->Arg (512)->Arg (1024)->Arg (4096);
BENCHMARK (BM_FftFftwReal)->Arg (512)->Arg (1024)->Arg (4096);
BENCHMARK (BM_FftRatio)->Arg (512)->Arg (1024)->Arg (4096);
