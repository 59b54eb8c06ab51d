#pragma once

#include <array>

namespace vlp
{

/** One equaliser band. Plain value; ranges are enforced by ChainParams::sanitize. */
struct EqBand
{
    bool enabled = false;
    int type = 0;         // 0 bell, 1 low shelf, 2 high shelf, 3 high-pass, 4 low-pass, 5 band-pass, 6 notch
    float freq = 1000.0f; // Hz
    float gainDb = 0.0f;  // dB, bell and shelf types only
    float q = 1.0f;       // quality factor
};

/** The `eq` group: an enabled flag and exactly ten bands. */
struct EqSettings
{
    static constexpr int numBands = 10;

    EqSettings() = default;

    /** True when the flag and all five fields of every band are equal (a NaN equals nothing). */
    bool operator== (const EqSettings& other) const;
    bool operator!= (const EqSettings& other) const { return ! (*this == other); }

    bool enabled = true;
    std::array<EqBand, numBands> bands{};
};

/** The `macros` group: eight tone macros, 0..100, 50 neutral. */
struct ToneMacros
{
    float warmth = 50.0f;
    float bass = 50.0f;
    float clarity = 50.0f;
    float presence = 50.0f;
    float compression = 50.0f;
    float noise = 50.0f;
    float naturalness = 50.0f;
    float output = 50.0f;
};

/**
    Every setting of the voice chain in one flat record.

    It owns no resources and holds no pointers, so it is copied member by member and may be
    copied into lock-free hand-off slots and on the audio thread. Every producer of a record
    ends with sanitize(), so the chain only ever sees values inside the ranges.
*/
struct ChainParams
{
    struct Input
    {
        float gainDb = 0.0f; // dB, -24..36
        int channel = 0;     // 0 both mixed, 1 left only, 2 right only
        bool mute = false;
    };

    struct HighPass
    {
        bool enabled = true;
        float freq = 80.0f; // Hz, 20..400
        int slope = 2;      // 1 = 12 dB/octave, 2 = 24 dB/octave
    };

    struct Hum
    {
        bool enabled = false;
        float baseFreq = 50.0f; // Hz, snaps to 50 or 60
        int harmonics = 4;      // 1..6
    };

    struct Noise
    {
        int level = 2;  // 0 off, 1 light, 2 balanced, 3 strong
        int engine = 1; // 0 spectral, 1 RNNoise
    };

    struct Gate
    {
        bool enabled = true;
        int mode = 1;               // 1 voice activation, 0 soft expander
        float minOpenMs = 10.0f;    // ms, 0..60
        float lookaheadMs = 10.0f;  // ms, 0..30
        float thresholdDb = -45.0f; // dBFS, -90..0
        float hysteresisDb = 4.0f;  // dB, 0..12
        float attackMs = 1.0f;      // ms, 0.1..50
        float holdMs = 250.0f;      // ms, 0..1000
        float releaseMs = 120.0f;   // ms, 5..2000
        float rangeDb = 90.0f;      // dB, 0..90
        float ratio = 2.5f;         // 1..20
    };

    struct DeEsser
    {
        bool enabled = true;
        int mode = 0;                // 0 frequency-selective, 1 wideband
        float freq = 6500.0f;        // Hz, 2000..12000
        float thresholdDb = -30.0f;  // dBFS, -60..0
        float maxReductionDb = 8.0f; // dB, 0..18
    };

    struct Compressor
    {
        bool enabled = true;
        int style = 2;              // 0 transparent .. 5 vintage
        float thresholdDb = -22.0f; // dBFS, -60..0
        float ratio = 3.0f;         // 1..20
        float attackMs = 8.0f;      // ms, 0.05..200
        float releaseMs = 120.0f;   // ms, 5..2000
        float kneeDb = 6.0f;        // dB, 0..24
        float makeupDb = 3.0f;      // dB, -12..24
        bool autoMakeup = false;
    };

    struct Enhancer
    {
        bool enabled = true;
        float presenceDb = 1.5f; // dB, -12..12
        float warmthDb = 1.0f;   // dB, -12..12
        float bassDb = 0.0f;     // dB, -12..12
        float airDb = 1.0f;      // dB, -12..12
        float exciter = 0.0f;    // 0..1
        float saturation = 0.0f; // 0..1
        int satType = 0;         // 0 tube, 1 tape
    };

    struct Leveler
    {
        bool enabled = false;
        float targetDb = -20.0f; // dBFS, -40..-6
        float maxGainDb = 9.0f;  // dB, 0..18
    };

    struct Limiter
    {
        bool enabled = true;
        float ceilingDb = -1.0f;  // dBFS, -12..0
        float releaseMs = 60.0f;  // ms, 5..1000
        float lookaheadMs = 1.5f; // ms, 0.1..5
    };

    struct Output
    {
        float gainDb = 0.0f; // dB, -24..24, applied before the limiter
    };

    ChainParams() = default;

    /** Clamps every numeric field into its range; bools are left alone. Never fails. */
    void sanitize();

    Input input;
    HighPass highPass;
    Hum hum;
    Noise noise;
    Gate gate;
    EqSettings eq;
    DeEsser deEsser;
    Compressor comp;
    Enhancer enhancer;
    Leveler leveler;
    Limiter limiter;
    Output output;
    ToneMacros macros;
};

/** The default voice: constructor defaults plus ten ready-placed, flat equaliser bands. */
ChainParams makeDefaultParams();

} // namespace vlp
