#include "Fft.h"

#include <cmath>
#include <utility>

namespace vlp
{

void Fft::prepare (int n)
{
    int newSize = 1;
    int bits = 0;
    while (newSize < n)
    {
        newSize *= 2;
        ++bits;
    }

    size = newSize;
    twiddles.assign ((size_t) (size / 2), {});
    bitReverse.assign ((size_t) size, 0);

    constexpr double kTwoPi = 6.283185307179586476925;
    for (int k = 0; k < size / 2; ++k)
    {
        const auto theta = (float) ((double) k * -kTwoPi / (double) size);
        twiddles[(size_t) k] = { std::cos (theta), std::sin (theta) };
    }

    for (int j = 0; j < size; ++j)
    {
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            if (j & (1 << b))
                reversed |= 1 << (bits - 1 - b);
        bitReverse[(size_t) j] = reversed;
    }
}

void Fft::perform (Complex* data, bool inverse) const noexcept
{
    for (int i = 0; i < size; ++i)
    {
        const int j = bitReverse[(size_t) i];
        if (i < j)
            std::swap (data[i], data[j]);
    }

    // Plain float arithmetic instead of std::complex's operator*, which checks for NaN and infinities.
    float* raw = reinterpret_cast<float*> (data);
    const float sign = inverse ? -1.0f : 1.0f;

    for (int len = 2; len <= size; len *= 2)
    {
        const int stride = size / len;
        const int half = len / 2;

        for (int start = 0; start < size; start += len)
        {
            for (int k = 0; k < half; ++k)
            {
                const Complex& w = twiddles[(size_t) (k * stride)];
                const float wr = w.real();
                const float wi = sign * w.imag();

                float* a = raw + 2 * (start + k);
                float* b = raw + 2 * (start + k + half);

                const float tr = wr * b[0] - wi * b[1];
                const float ti = wr * b[1] + wi * b[0];

                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
        }
    }
}

} // namespace vlp
