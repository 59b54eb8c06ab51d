#pragma once

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace vlp
{

/**
    Flush-to-zero and denormals-are-zero for the calling thread while it lives; the previous mode is
    restored after, so that a host's or a library's own setting survives the call.

    Envelopes and filter states that decay on silence would otherwise end in denormal numbers, which
    cost many times a normal operation on most processors; the audio callbacks, every offline render and
    the calibration run under one. Values that small are far below anything audible: the chain's own
    flush of every sample below 1e-20 already makes them 0 at its output.
*/
class ScopedFlushDenormals
{
public:
#if defined(__x86_64__) || defined(__SSE__)
    ScopedFlushDenormals() noexcept : saved (_mm_getcsr())
    {
        _mm_setcsr (saved | 0x8040u); // FTZ (bit 15) and DAZ (bit 6)
    }
    ~ScopedFlushDenormals() { _mm_setcsr (saved); }

private:
    unsigned int saved;
#elif defined(__aarch64__)
    ScopedFlushDenormals() noexcept
    {
        __asm__ __volatile__ ("mrs %0, fpcr" : "=r"(saved));
        __asm__ __volatile__ ("msr fpcr, %0" : : "r"(saved | (1ull << 24))); // FZ
    }
    ~ScopedFlushDenormals() { __asm__ __volatile__ ("msr fpcr, %0" : : "r"(saved)); }

private:
    unsigned long long saved;
#else
    ScopedFlushDenormals() noexcept = default;
#endif

public:
    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;
};

} // namespace vlp
