#pragma once

#include <complex>
#include <vector>

namespace vlp
{

/**
    In-place radix-2 complex FFT in single precision. Tables are built by prepare; perform
    neither allocates nor calls trigonometric functions. Neither direction normalises.
*/
class Fft
{
public:
    using Complex = std::complex<float>;

    Fft() = default;

    /** Size becomes the smallest power of two >= n (at least 1). Allocates; not for the audio thread. */
    void prepare (int n);

    /** Transforms `size` values in place; the inverse uses conjugated twiddles. */
    void perform (Complex* data, bool inverse) const noexcept;

    int getSize() const noexcept { return size; }

private:
    int size = 0;
    std::vector<Complex> twiddles;  // N/2 entries, angle -2 pi k / N
    std::vector<int> bitReverse;    // N entries
};

} // namespace vlp
