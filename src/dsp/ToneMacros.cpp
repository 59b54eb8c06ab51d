/*
 * Turns macro settings centred on 50 into offsets and factors on a copy of the chain parameters,
 * and applies one-click tweaks to a parameter set in place. Both paths sanitize after their last
 * change. A macro result already contains the shifts, so passing it back as the base would apply
 * them twice.
 */
#include "ToneMacros.h"

#include <algorithm>
#include <cmath>

namespace vlp
{

namespace
{
/** (v - 50) / 50 limited to -1..1; NaN counts as -1. */
float normalisedAmount (float value)
{
    const float n = (value - 50.0f) / 50.0f;
    // Written as a negated test because a comparison with NaN is false; 75 gives 0.5 and 120 is
    // held at 1.
    if (! (n > -1.0f))
        return -1.0f;
    return n > 1.0f ? 1.0f : n;
}

float positivePart (float x)
{
    return x > 0.0f ? x : 0.0f;
}
} // namespace

ChainParams applyMacros (const ChainParams& base, const ToneMacros& macros)
{
    ChainParams p = base;
    p.macros = macros;

    const float w = normalisedAmount (macros.warmth);
    p.enhancer.warmthDb += 4.0f * w;
    p.enhancer.saturation += 0.25f * positivePart (w);

    const float b = normalisedAmount (macros.bass);
    p.enhancer.bassDb += 5.0f * b;
    {
        // Full bass multiplies the cutoff by 2^-0.6, about 0.66, so 80 Hz becomes about 53 Hz; the
        // lowest setting raises it to about 121 Hz.
        const float freq = p.highPass.freq * std::pow (2.0f, -0.6f * b);
        p.highPass.freq = ! (freq > 40.0f) ? 40.0f : (freq > 200.0f ? 200.0f : freq);
    }

    const float c = normalisedAmount (macros.clarity);
    p.enhancer.warmthDb -= 2.0f * c;
    p.enhancer.airDb += 3.0f * c;
    p.enhancer.exciter += 0.3f * positivePart (c);

    const float pr = normalisedAmount (macros.presence);
    p.enhancer.presenceDb += 4.0f * pr;
    p.deEsser.thresholdDb -= 3.0f * positivePart (pr);

    const float k = normalisedAmount (macros.compression);
    p.comp.thresholdDb -= 10.0f * k;
    p.comp.makeupDb += 3.0f * k;
    p.comp.ratio = std::max (1.0f, p.comp.ratio * std::pow (1.6f, k));

    const float z = normalisedAmount (macros.noise);
    // Wide arithmetic: the base need not be sanitized, and a level near the int limits must not overflow.
    long long shiftedLevel = p.noise.level;
    // Steps rather than a scale, since the level is an integer: macro values from 60 add one and
    // from 80 two; 40 and 20 mirror them downwards.
    if (z <= -0.6f)
        shiftedLevel -= 2;
    else if (z <= -0.2f)
        shiftedLevel -= 1;
    else if (z >= 0.6f)
        shiftedLevel += 2;
    else if (z >= 0.2f)
        shiftedLevel += 1;
    const int level = (int)std::clamp (shiftedLevel, 0LL, 3LL);
    p.noise.level = level;
    p.gate.thresholdDb += 6.0f * z;
    p.gate.rangeDb *= (1.0f + 0.6f * z);

    // Runs after the macros above because it scales what they produced: at q = 1 the exciter and
    // saturation drop to 0 and a compressor ratio of 3 becomes 2.2.
    const float q = normalisedAmount (macros.naturalness);
    if (q > 0.0f)
    {
        p.gate.ratio = 1.0f + (p.gate.ratio - 1.0f) * (1.0f - 0.5f * q);
        p.enhancer.exciter *= (1.0f - q);
        p.enhancer.saturation *= (1.0f - q);
        p.comp.ratio = 1.0f + (p.comp.ratio - 1.0f) * (1.0f - 0.4f * q);
        if (q > 0.6f && level >= 2)
            p.noise.level = level - 1;
    }
    else
    {
        // q is zero or negative here, so subtracting raises both: q = -1 adds 0.2 to the exciter
        // and multiplies the ratio by 1.3.
        p.enhancer.exciter -= 0.2f * q;
        p.comp.ratio *= (1.0f - 0.3f * q);
    }

    const float o = normalisedAmount (macros.output);
    p.output.gainDb += 10.0f * o;

    p.sanitize();
    return p;
}

void applyQuickTweak (ChainParams& p, int kind)
{
    switch (kind)
    {
        case keepNatural:
            p.enhancer.exciter *= 0.5f;
            p.enhancer.saturation *= 0.5f;
            // Shrinks only the part above 1, so 3 becomes 2.4 and a ratio of 1 stays put.
            p.comp.ratio = 1.0f + (p.comp.ratio - 1.0f) * 0.7f;
            break;

        case warmer:
            p.enhancer.warmthDb += 1.5f;
            p.enhancer.airDb -= 0.5f;
            p.enhancer.saturation += 0.1f;
            break;

        case stronger:
            p.comp.thresholdDb -= 3.0f;
            p.comp.ratio += 0.5f;
            p.comp.makeupDb += 1.5f;
            p.enhancer.presenceDb += 1.0f;
            break;

        case clearer:
            p.enhancer.presenceDb += 1.5f;
            p.enhancer.airDb += 1.0f;
            p.eq.bands[2].gainDb -= 1.0f;
            break;

        case moreBass:
            p.enhancer.bassDb += 2.0f;
            p.highPass.freq = std::max (p.highPass.freq - 15.0f, 50.0f);
            break;

        case lessBackgroundNoise:
            if (p.noise.level < 3)
                p.noise.level += 1;
            p.gate.rangeDb += 6.0f;
            p.gate.thresholdDb += 3.0f;
            break;

        default:
            break;
    }

    p.sanitize();
}

} // namespace vlp
