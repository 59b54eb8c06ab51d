/*
 * Brings the chain's settings into their allowed ranges, compares equaliser settings and builds
 * the default voice. The sanitising step works in place through two small clamp helpers, treats
 * each field by itself and changes nothing when run a second time. The defaults are the struct's
 * own initialisers with the equaliser bands laid over them.
 */
#include "ChainParams.h"

#include <cmath>

namespace vlp
{

namespace
{
/** Non-finite values (positive infinity too) go to the lower bound. */
void clampFloat (float& value, float lo, float hi)
{
    // The finite test is needed because NaN fails both comparisons and would pass through
    // unchanged.
    if (! std::isfinite (value) || value <= lo)
        value = lo;
    else if (value > hi)
        value = hi;
}

void clampInt (int& value, int lo, int hi)
{
    if (value < lo)
        value = lo;
    else if (value > hi)
        value = hi;
}
} // namespace

bool EqSettings::operator== (const EqSettings& other) const
{
    if (enabled != other.enabled)
        return false;

    for (int i = 0; i < numBands; ++i)
    {
        const auto& a = bands[(size_t)i];
        const auto& b = other.bands[(size_t)i];

        // The comparison is exact, without tolerance, and disabled bands count too: moving the
        // frequency of a switched-off band makes the settings unequal.
        if (a.enabled != b.enabled || a.type != b.type || ! (a.freq == b.freq) || ! (a.gainDb == b.gainDb) ||
            ! (a.q == b.q))
            return false;
    }

    return true;
}

void ChainParams::sanitize()
{
    clampFloat (input.gainDb, -24.0f, 36.0f);
    clampInt (input.channel, 0, 2);

    clampFloat (highPass.freq, 20.0f, 400.0f);
    clampInt (highPass.slope, 1, 2);

    // The mains frequency snaps; NaN and negative infinity fail the comparison and give 50 Hz.
    hum.baseFreq = (hum.baseFreq >= 55.0f) ? 60.0f : 50.0f;
    clampInt (hum.harmonics, 1, 6);

    clampInt (noise.level, 0, 3);
    clampInt (noise.engine, 0, 1);

    // No field is checked against another, so minOpenMs may stay at 60 while lookaheadMs is held
    // to 30.
    clampInt (gate.mode, 0, 1);
    clampFloat (gate.minOpenMs, 0.0f, 60.0f);
    clampFloat (gate.lookaheadMs, 0.0f, 30.0f);
    clampFloat (gate.thresholdDb, -90.0f, 0.0f);
    clampFloat (gate.hysteresisDb, 0.0f, 12.0f);
    clampFloat (gate.attackMs, 0.1f, 50.0f);
    clampFloat (gate.holdMs, 0.0f, 1000.0f);
    clampFloat (gate.releaseMs, 5.0f, 2000.0f);
    clampFloat (gate.rangeDb, 0.0f, 90.0f);
    clampFloat (gate.ratio, 1.0f, 20.0f);

    // Disabled bands are clamped as well, so switching one on later needs no further check. A type
    // of 9 becomes 6 (notch), a negative one 0 (bell).
    for (auto& band : eq.bands)
    {
        clampInt (band.type, 0, 6);
        clampFloat (band.freq, 20.0f, 20000.0f);
        clampFloat (band.gainDb, -18.0f, 18.0f);
        clampFloat (band.q, 0.1f, 18.0f);
    }

    clampInt (deEsser.mode, 0, 1);
    clampFloat (deEsser.freq, 2000.0f, 12000.0f);
    clampFloat (deEsser.thresholdDb, -60.0f, 0.0f);
    clampFloat (deEsser.maxReductionDb, 0.0f, 18.0f);

    clampInt (comp.style, 0, 5);
    clampFloat (comp.thresholdDb, -60.0f, 0.0f);
    clampFloat (comp.ratio, 1.0f, 20.0f);
    clampFloat (comp.attackMs, 0.05f, 200.0f);
    clampFloat (comp.releaseMs, 5.0f, 2000.0f);
    clampFloat (comp.kneeDb, 0.0f, 24.0f);
    clampFloat (comp.makeupDb, -12.0f, 24.0f);

    clampFloat (enhancer.presenceDb, -12.0f, 12.0f);
    clampFloat (enhancer.warmthDb, -12.0f, 12.0f);
    clampFloat (enhancer.bassDb, -12.0f, 12.0f);
    clampFloat (enhancer.airDb, -12.0f, 12.0f);
    clampFloat (enhancer.exciter, 0.0f, 1.0f);
    clampFloat (enhancer.saturation, 0.0f, 1.0f);
    clampInt (enhancer.satType, 0, 1);

    clampFloat (leveler.targetDb, -40.0f, -6.0f);
    clampFloat (leveler.maxGainDb, 0.0f, 18.0f);

    clampFloat (limiter.ceilingDb, -12.0f, 0.0f);
    clampFloat (limiter.releaseMs, 5.0f, 1000.0f);
    clampFloat (limiter.lookaheadMs, 0.1f, 5.0f);

    clampFloat (output.gainDb, -24.0f, 24.0f);

    // The list holds pointers so that the clamp writes into the members themselves; a new macro
    // has to be added here to be limited. A NaN ends at 0, not at the neutral 50.
    for (float* macro : {&macros.warmth, &macros.bass, &macros.clarity, &macros.presence, &macros.compression,
                         &macros.noise, &macros.naturalness, &macros.output})
        clampFloat (*macro, 0.0f, 100.0f);
}

ChainParams makeDefaultParams()
{
    struct BandSetting
    {
        int type;
        float freq;
        float q;
    };

    // A low shelf and a high shelf frame eight bells in rising frequency. If numBands grew without
    // new rows, the missing ones would be zero-filled and give bells at 0 Hz with a q of 0.
    static constexpr BandSetting voiceBands[EqSettings::numBands] = {
        {1, 100.0f, 0.7f},  {0, 200.0f, 1.0f},  {0, 350.0f, 1.2f},  {0, 500.0f, 1.2f},  {0, 800.0f, 1.2f},
        {0, 1500.0f, 1.2f}, {0, 3000.0f, 1.2f}, {0, 5000.0f, 1.2f}, {0, 8000.0f, 1.2f}, {2, 12000.0f, 0.7f},
    };

    ChainParams params;

    for (int i = 0; i < EqSettings::numBands; ++i)
    {
        auto& band = params.eq.bands[(size_t)i];
        // A default-constructed band is disabled, so without this the placed bands would stay off.
        band.enabled = true;
        band.type = voiceBands[i].type;
        band.freq = voiceBands[i].freq;
        band.gainDb = 0.0f;
        band.q = voiceBands[i].q;
    }

    return params;
}

} // namespace vlp
