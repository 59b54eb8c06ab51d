// Speed of our radix-2 FFT next to FFTW's single-precision real transform of the same length.
//
// Each size runs three benchmarks: ours alone, FFTW alone, and a paired run that times both
// back to back on the same data and reports the ratio (ours / FFTW) as the counter "ratio".

#include "dsp/Fft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace
{
using Complex = vlp::Fft::Complex;

std::vector<float> testSignal (int n)
{
    std::mt19937 rng (17);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x ((size_t)n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

/** FFTW's real-to-complex transform with a measured plan, owned buffers. */
struct FftwReal
{
    explicit FftwReal (int n)
        : size (n), in (fftwf_alloc_real ((size_t)n)), out (fftwf_alloc_complex ((size_t)n / 2 + 1)),
          plan (fftwf_plan_dft_r2c_1d (n, in, out, FFTW_MEASURE))
    {
        const auto x = testSignal (n);
        std::copy (x.begin(), x.end(), in);
    }

    ~FftwReal()
    {
        fftwf_destroy_plan (plan);
        fftwf_free (in);
        fftwf_free (out);
    }

    void run() { fftwf_execute (plan); }

    int size;
    float* in;
    fftwf_complex* out;
    fftwf_plan plan;
};

/** Our transform on the same real signal, loaded as complex values with zero imaginary parts. */
struct OursComplex
{
    explicit OursComplex (int n) : data ((size_t)n)
    {
        fft.prepare (n);
        const auto x = testSignal (n);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = {x[i], 0.0f};
    }

    void run() { fft.perform (data.data(), false); }

    vlp::Fft fft;
    std::vector<Complex> data;
};

void BM_VlpFft (benchmark::State& state)
{
    OursComplex ours ((int)state.range (0));
    for (auto _ : state)
    {
        ours.run();
        benchmark::DoNotOptimize (ours.data.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations());
}

void BM_FftwReal (benchmark::State& state)
{
    FftwReal fftw ((int)state.range (0));
    for (auto _ : state)
    {
        fftw.run();
        benchmark::DoNotOptimize (fftw.out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations());
}

/** Both transforms timed in turns within the same run; "ratio" is our time over FFTW's. */
void BM_FftRatio (benchmark::State& state)
{
    const int n = (int)state.range (0);
    OursComplex ours (n);
    FftwReal fftw (n);
    const int repeats = std::max (1, 65536 / n);

    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0, fftwSeconds = 0;

    for (auto _ : state)
    {
        auto t0 = Clock::now();
        for (int i = 0; i < repeats; ++i)
        {
            ours.run();
            benchmark::ClobberMemory();
        }
        auto t1 = Clock::now();
        for (int i = 0; i < repeats; ++i)
        {
            fftw.run();
            benchmark::ClobberMemory();
        }
        auto t2 = Clock::now();
        oursSeconds += std::chrono::duration<double> (t1 - t0).count();
        fftwSeconds += std::chrono::duration<double> (t2 - t1).count();
    }

    const double calls = (double)state.iterations() * repeats;
    state.counters["vlp_ns"] = 1e9 * oursSeconds / calls;
    state.counters["fftw_ns"] = 1e9 * fftwSeconds / calls;
    state.counters["ratio"] = fftwSeconds > 0 ? oursSeconds / fftwSeconds : 0.0;
}
} // namespace

BENCHMARK (BM_VlpFft)->Arg (512)->Arg (1024)->Arg (4096);
BENCHMARK (BM_FftwReal)->Arg (512)->Arg (1024)->Arg (4096);
BENCHMARK (BM_FftRatio)->Arg (512)->Arg (1024)->Arg (4096);
