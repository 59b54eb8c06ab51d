#pragma once

#include <complex>
#include <utility>
#include <vector>

namespace vlp
{

/**
    In-place radix-2 complex FFT in single precision. Tables are built by prepare; perform
    neither allocates nor calls trigonometric functions. Neither direction normalises: a forward
    transform followed by an inverse one gives N times the input.

    perform computes every butterfly with the same float operations as the plain loop
    (t = w * b with re = wr*br - wi*bi, im = wr*bi + wi*br; b = a - t; a = a + t), stage by stage;
    on processors with AVX it does four butterflies at a time, with identical results.
*/
class Fft
{
public:
    using Complex = std::complex<float>;

    Fft() = default;

    /**
        Size becomes the smallest power of two >= n (at least 1, at most 2^30). Allocates; not for
        the audio thread.
    */
    void prepare (int n);

    /** Transforms `size` values in place; the inverse uses conjugated twiddles. One thread at a time. */
    void perform (Complex* data, bool inverse) const noexcept;

    int getSize() const noexcept { return size; }

private:
    void permute (Complex* data) const noexcept;
    void performPlain (Complex* data, bool inverse) const noexcept;
    void performAvx (Complex* data, bool inverse) const noexcept;

    int size = 0;
    std::vector<Complex> twiddles;              // N/2 entries, twiddle k = (cos, sin) of -2 pi k / N
    std::vector<int> bitReverse;                // N entries
    std::vector<std::pair<int, int>> swapPairs; // (i, bitReverse[i]) for every i < bitReverse[i]

    // The twiddles of every stage from length 8 on, laid out for four butterflies at a time:
    // per stage the real parts, each twice, then the imaginary parts, each twice, then the
    // negated imaginary parts (the conjugates of the inverse transform), each twice.
    std::vector<float> stageTwiddles;
    bool useAvx = false; // four butterflies at a time

    // The vector path's copy of the input, read in bit-reversed order by its first pass. Makes perform
    // unsafe to call on one Fft from two threads at once (each suppressor and analysis has its own).
    mutable std::vector<Complex> scratch;
};

} // namespace vlp
