#pragma once

#include "ChainParams.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace vlp
{

/** Number of third-octave bands the calibration measures. */
inline constexpr int kCalibrationBandCount = 22;

/** Centres of the third-octave bands, Hz. Band k covers centre / 1.1225 to centre x 1.1225. */
inline constexpr std::array<float, kCalibrationBandCount> kCalibrationBandCentresHz{
    100.0f,  125.0f,  160.0f,  200.0f,  250.0f,  315.0f,  400.0f,  500.0f,  630.0f,  800.0f,   1000.0f,
    1250.0f, 1600.0f, 2000.0f, 2500.0f, 3150.0f, 4000.0f, 5000.0f, 6300.0f, 8000.0f, 10000.0f, 12500.0f};

/** Tone curve a calibrated voice aims at, dB per band, before normalisation. */
inline constexpr std::array<float, kCalibrationBandCount> kCalibrationTargetCurveDb{
    -2.0f, 0.0f,  2.0f,  3.5f,  3.5f,  4.0f,  4.0f,  4.5f,   3.0f,   1.0f,   -1.0f,
    -2.5f, -4.0f, -5.5f, -5.0f, -6.0f, -7.0f, -8.5f, -11.0f, -12.0f, -14.0f, -17.0f};

/**
    The result of one automatic calibration: what was measured about microphone, room and voice,
    the proposed parameters, the learned noise profile, the before/after figures and the German
    notes for the calibration page.

    Plain data with value semantics. It is built on the analysis thread, moved into shared storage
    and then read on the message thread only; nothing in it is synchronised.

    Normalised curves have the mean of their entries 7..13 (500 Hz to 2000 Hz) subtracted, so the
    mid-range sits at 0 dB.
*/
struct CalibrationReport
{
    CalibrationReport() = default;
    CalibrationReport (const CalibrationReport&) = default;
    CalibrationReport& operator= (const CalibrationReport&) = default;

    /** Takes over every vector and string; the source is left with empty ones. */
    CalibrationReport (CalibrationReport&& other) noexcept;
    CalibrationReport& operator= (CalibrationReport&& other) noexcept;

    ~CalibrationReport() = default;

    float noiseFloorDb = -90.0f;       // dBFS, RMS of the whole silence take
    bool humFound = false;             // mains hum in the silence take
    float humFreqHz = 0.0f;            // Hz, 50 or 60 when found
    bool rumble = false;               // low-frequency rumble in the silence take
    float speechLevelDb = -90.0f;      // dBFS, RMS of the voiced part of the speech take
    float peakDb = -90.0f;             // dBFS, peak of the whole speech take
    float crestDb = 0.0f;              // dB, peakDb - speechLevelDb
    float voicedFraction = 0.0f;       // 0..1, share of voiced 20 ms frames
    float lowBalanceDb = 0.0f;         // dB, 80-250 Hz against 500-2000 Hz
    float lowMidBalanceDb = 0.0f;      // dB, 250-500 Hz against 500-2000 Hz
    float highMidBalanceDb = 0.0f;     // dB, 2000-5000 Hz against 500-2000 Hz
    float highBalanceDb = 0.0f;        // dB, 5000-10000 Hz against 500-2000 Hz
    std::vector<float> resonancesHz;   // Hz, up to two narrow resonances, strongest first
    float sibilanceHz = 6500.0f;       // Hz, centre proposed for the de-esser
    float loudPeakDb = -90.0f;         // dBFS, peak of the loud take
    bool overload = false;             // input (nearly) overdriven when speaking loudly
    bool clipping = false;             // at least 4 samples at 0.999 or above
    float snrDb = 0.0f;                // dB, speechLevelDb - noiseFloorDb
    float inputGainDb = 0.0f;          // dB, proposed digital input gain
    bool valid = false;                // the analysis ran to the end
    float bandwidthHz = 20000.0f;      // Hz, upper frequency the microphone carries the voice to
    bool bandLimited = false;          // steep cut-off below 7500 Hz (headset, Bluetooth)
    bool impulsiveNoise = false;       // clicks or keyboard noise in the silence take
    juce::String micDescription;       // one German sentence on the microphone
    std::vector<float> bandCentresHz;  // Hz, the 22 band centres
    std::vector<float> micCurveDb;     // dB, normalised third-octave curve of the voice as recorded
    std::vector<float> targetCurveDb;  // dB, normalised target curve
    std::vector<float> afterCurveDb;   // dB, normalised curve of the voice after the proposed chain
    float distanceBeforeDb = 0.0f;     // dB, curve distance of micCurveDb from the target
    float distanceAfterDb = 0.0f;      // dB, curve distance of afterCurveDb from the target
    float speechToNoiseAfterDb = 0.0f; // dB, processed voice minus processed background, at most 60
    float variationBeforeDb = 0.0f;    // dB, loudness variation of the speech take
    float variationAfterDb = 0.0f;     // dB, loudness variation of the processed speech take
    std::vector<juce::String> notes;   // German notes in display order
    ChainParams params;                // the proposed parameter set
    std::vector<float> noiseProfile;   // noise power per FFT bin of the noise suppressor
};

} // namespace vlp
