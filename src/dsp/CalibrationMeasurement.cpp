/*
 * Turns a silent, a spoken and a loud recording into levels, curves and findings about room, voice
 * and microphone. measureCalibration runs the steps and collects the results in the report and in
 * m: the silence gives the noise floor, that floor decides which 20 ms frames of the speech count
 * as voice, and the joined voiced frames feed the voice spectrum. The spectral helpers take plain
 * dB vectors with their bin width and keep no state. Order matters: detectHum needs the noise
 * floor, estimateBandwidth the normalised curves and band SNR, findSibilance and
 * describeMicrophone the bandwidth.
 */
#include "CalibrationMeasurement.h"

#include "CalibrationProposal.h"
#include "Fft.h"
#include "GermanText.h"
#include "LevelStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace vlp
{

namespace
{
// Equals 10 log10 of kPowerFloor, so a spectrum without data reads the same as digital silence.
constexpr float kEmptySpectrumDb = -160.0f;
// Lies below the -160 dB that powerToDb can return at the least, which keeps an empty range apart
// from a silent one.
constexpr float kEmptyRangeDb = -200.0f;
constexpr double kPowerFloor = 1.0e-16;
// Half a third-octave, 2^(1/6), from the centre to either edge: the band at 1000 Hz runs from
// about 891 to 1122.5 Hz.
constexpr double kBandEdgeRatio = 1.1225;

inline double dbToPower (float db) noexcept
{
    return std::pow (10.0, (double)db / 10.0);
}

// The comparison is false for NaN as well as for zero, so both end at the floor and the logarithm
// gets a positive number.
inline float powerToDb (double power) noexcept
{
    return (float)(10.0 * std::log10 (power > kPowerFloor ? power : kPowerFloor));
}

/**
    Whole bin index of a frequency (trunc or ceil of hz / binHz), held inside 0 .. limit so that
    a huge or non-finite quotient never reaches an integer conversion.
*/
std::ptrdiff_t binIndex (double hz, double binHz, bool roundUp, std::ptrdiff_t limit) noexcept
{
    double position = hz / binHz;
    position = roundUp ? std::ceil (position) : std::trunc (position);
    // Written as a negated comparison so that NaN also lands on bin 0. This test and the next must
    // come before the cast, because converting a NaN or an out-of-range double to an integer is
    // undefined.
    if (! (position > 0.0))
        return 0;
    if (position >= (double)limit)
        return limit;
    return (std::ptrdiff_t)position;
}

/** First and last bin (inclusive) of a band; first > last when the range is empty. */
struct BinRange
{
    // The defaults describe an empty range, so loops from first to last do nothing when binRange
    // returns early.
    std::ptrdiff_t first = 1;
    std::ptrdiff_t last = 0;
};

// Bin 0 (DC) is left out of all ranges. The limit passed on is lastBin + 1, one past the end, so a
// band wholly above the spectrum gets first = lastBin + 1 and last = lastBin, which is empty.
// Example with 4096 points at 48 kHz (11.72 Hz per bin): 80..250 Hz gives 6.83 and 21.33, hence
// bins 6..21.
BinRange binRange (const std::vector<float>& spectrum, double binHz, double loHz, double hiHz, bool roundUp)
{
    BinRange r;
    if (spectrum.empty() || ! (binHz > 0.0) || ! std::isfinite (binHz))
        return r;

    const auto lastBin = (std::ptrdiff_t)spectrum.size() - 1;
    r.first = std::max<std::ptrdiff_t> (1, binIndex (loHz, binHz, false, lastBin + 1));
    r.last = std::min (binIndex (hiHz, binHz, roundUp, lastBin + 1), lastBin);
    return r;
}

// Doubling the size above 60 kHz keeps the resolution: 48 kHz / 4096 and 96 kHz / 8192 are both
// 11.72 Hz per bin.
int voiceSpectrumSize (double sampleRate)
{
    return sampleRate > 60000.0 ? 8192 : 4096;
}
// Twice the voice size, about 5.9 Hz per bin at 48 kHz, because detectHum looks for lines in
// windows just 6 Hz wide.
int noiseSpectrumSize (double sampleRate)
{
    return sampleRate > 60000.0 ? 16384 : 8192;
}

// Voice detection on 20 ms frames.
constexpr double kFrameSeconds = 0.02;
constexpr float kVoicedAboveFloorDb = 10.0f;
constexpr float kVoicedMinimumDb = -65.0f;

// Hum: three harmonics standing this far above their surroundings, in a room not too quiet.
constexpr float kHumProminenceDb = 10.0f;
// Caps what one harmonic can add. A lone tone with the other two at 0 dB gives at most 30 / 3 =
// 10, which fails the strict test against kHumProminenceDb.
constexpr float kHumProminenceCapDb = 30.0f;
constexpr float kHumMinimumFloorDb = -85.0f;

constexpr float kRumbleExcessDb = 15.0f;
constexpr float kRumbleMinimumFloorDb = -75.0f;

constexpr double kClickFrameSeconds = 0.005;
constexpr float kClickExcessDb = 15.0f;
constexpr float kClickMinimumDb = -70.0f;

constexpr float kSteepDropDb = 7.0f;
constexpr float kBandwidthFactor = 1.12f;
constexpr float kBandLimitHz = 7500.0f;

constexpr float kResonanceProminenceDb = 5.0f;
constexpr int kMaxResonances = 2;

constexpr float kClipMagnitude = 0.999f;
constexpr int kClipSamplesAllowed = 3;
constexpr float kOverloadPeakDb = -1.5f;

// Averages the prominence of the first three harmonics, e.g. 20, 12 and 4 dB give 12, which
// passes. 50 Hz is tried before 60 Hz and the first hit ends the search; without a hit the hum
// fields of the report stay as they were.
void detectHum (CalibrationReport& report, const std::vector<float>& noiseSpectrum, double binHz)
{
    for (const float base : {50.0f, 60.0f})
    {
        float sum = 0.0f;
        for (int h = 1; h <= 3; ++h)
        {
            const double f = (double)h * base;
            // The surroundings are read 10 to 25 Hz to either side, clear of the line itself, and
            // as medians, so that a single neighbouring tone does not hide the hum.
            const float peak = peakInBandDb (noiseSpectrum, binHz, f - 3.0, f + 3.0);
            const float below = medianInBandDb (noiseSpectrum, binHz, f - 25.0, f - 10.0);
            const float above = medianInBandDb (noiseSpectrum, binHz, f + 10.0, f + 25.0);
            sum += std::min (peak - 0.5f * (below + above), kHumProminenceCapDb);
        }

        if (sum / 3.0f > kHumProminenceDb && report.noiseFloorDb > kHumMinimumFloorDb)
        {
            report.humFound = true;
            report.humFreqHz = base;
            return;
        }
    }
}

/**
    Steep cut-off first, then the highest band that still rises above the noise. Returns
    whether the cut-off was steep.
*/
bool estimateBandwidth (CalibrationReport& report, const CalibrationMeasurement& m, double sampleRate)
{
    const auto& centres = kCalibrationBandCentresHz;
    const auto& mic = report.micCurveDb;
    bool steep = false;

    // Stops two bands short of the end because the test reads k + 1 and k + 2. Two successive
    // drops are required, so a single dip does not pass for a cut-off. The search runs upward, and
    // the lowest match wins.
    for (int k = 0; k + 2 < kCalibrationBandCount; ++k)
    {
        if (centres[(size_t)k] < 4000.0f)
            continue;
        if (mic[(size_t)k] - mic[(size_t)k + 1] >= kSteepDropDb &&
            mic[(size_t)k + 1] - mic[(size_t)k + 2] >= kSteepDropDb)
        {
            // The factor moves from the band centre to about its upper edge: a cut-off found at
            // 4000 Hz gives 4480 Hz.
            report.bandwidthHz = centres[(size_t)k] * kBandwidthFactor;
            steep = true;
            break;
        }
    }

    if (! steep)
    {
        // Stands when no band from 4000 Hz upward passes. The loop below runs from the top down,
        // so a weak band in between does not lower the result if a higher one still carries voice.
        report.bandwidthHz = 4000.0f;
        for (int k = kCalibrationBandCount - 1; k >= 0; --k)
        {
            const auto i = (size_t)k;
            if (centres[i] >= 4000.0f && mic[i] - report.targetCurveDb[i] > -22.0f && m.bandSnrDb[i] > 8.0f)
            {
                report.bandwidthHz = centres[i] * kBandwidthFactor;
                break;
            }
        }
        // From here on the voice counts as full range: a top band at 12500 Hz gives 14000 and
        // becomes 20000, while one at 10000 Hz gives 11200 and stays.
        if (report.bandwidthHz >= 12500.0f)
            report.bandwidthHz = 20000.0f;
    }

    // Holds the result below the Nyquist frequency, e.g. 7200 Hz at a 16 kHz rate. It comes before
    // the band-limit test, which therefore sees the reduced value.
    report.bandwidthHz = std::min (report.bandwidthHz, (float)(0.45 * sampleRate));
    report.bandLimited = steep && report.bandwidthHz < kBandLimitHz;
    return steep;
}

// Compares a narrow smoothing with a broad one, so that a peak counts by how far it stands out of
// its own region and not by its absolute level. The strongest peaks are taken first.
void findResonances (CalibrationReport& report, const std::vector<float>& fine, const std::vector<float>& broad,
                     double binHz)
{
    struct Candidate
    {
        float prominenceDb;
        float freqHz;
    };

    const auto bins = (std::ptrdiff_t)fine.size();
    // With five bins the loop visits just bin 2; with fewer there is nothing to visit.
    if (bins <= 4)
        return;

    std::vector<Candidate> candidates;
    for (std::ptrdiff_t j = 2; j <= bins - 3; ++j)
    {
        const double f = (double)j * binHz;
        const auto i = (size_t)j;
        if (f < 150.0 || f > 4000.0)
            continue;
        // Using >= on both sides accepts a flat top. Two equal neighbouring bins can then both
        // become candidates, and the half-octave rule below drops the second.
        if (fine[i] - broad[i] > kResonanceProminenceDb && fine[i] >= fine[i - 1] && fine[i] >= fine[i + 1])
            candidates.push_back ({fine[i] - broad[i], (float)f});
    }

    // Stable, so equal prominences keep their order from low to high frequency.
    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const Candidate& a, const Candidate& b) { return a.prominenceDb > b.prominenceDb; });

    // A candidate within half an octave of one already taken is skipped: 500 Hz beside 400 Hz is
    // 0.32 octaves and goes, 600 Hz is 0.58 and stays. The distance is taken to the report's own
    // list, so entries present beforehand would count too.
    for (const auto& c : candidates)
    {
        bool nearTaken = false;
        for (const float taken : report.resonancesHz)
            if (std::fabs (std::log2 ((double)c.freqHz / (double)taken)) < 0.5)
                nearTaken = true;

        if (nearTaken)
            continue;
        report.resonancesHz.push_back (c.freqHz);
        if ((int)report.resonancesHz.size() >= kMaxResonances)
            break;
    }
}

// Takes the loudest smoothed bin between about 4000 Hz and the bandwidth, at most 10 kHz. If no
// bin lies there, the frequency already in the report is kept and then clamped like any other.
void findSibilance (CalibrationReport& report, const std::vector<float>& fine, double binHz)
{
    const double top = std::min ((double)report.bandwidthHz, 10000.0);
    const auto first = (size_t)std::trunc (4000.0 / binHz);

    float found = report.sibilanceHz;
    bool any = false;
    float best = 0.0f;
    for (size_t j = first; j < fine.size() && (double)j * binHz <= top; ++j)
    {
        // The flag lets the first bin through whatever its level; compared with the initial 0,
        // negative dB values would all lose.
        if (! any || fine[j] > best)
        {
            best = fine[j];
            found = (float)((double)j * binHz);
            any = true;
        }
    }

    // The lower limit of 4500 keeps the upper bound above 4000, so the clamp stays in order: a
    // bandwidth of 4480 Hz gives 4032, raised to 4500. Truncation can start the search just under
    // 4000 Hz (bin 341 is 3996 Hz at 48 kHz), which the clamp also corrects.
    const float upper = std::max (std::min (0.9f * report.bandwidthHz, 9500.0f), 4500.0f);
    report.sibilanceHz = std::min (std::max (found, 4000.0f), upper);
}

// The first matching sentence wins, so the order is a ranking: limits of the transmission come
// before tonal balance, because a missing top end would distort the balance figures that the later
// tests read.
juce::String describeMicrophone (const CalibrationReport& report, bool noiseLimited)
{
    const auto kHz = formatValueText ({}, report.bandwidthHz / 1000.0, {});

    if (report.bandLimited)
        return utf8 ("Headset- oder Bluetooth-Mikrofon – überträgt die Stimme nur bis etwa ") + kHz + " kHz";
    if (noiseLimited)
        return utf8 ("Leises oder weit entferntes Mikrofon – oberhalb von etwa ") + kHz +
               utf8 (" kHz geht die Stimme im Rauschen unter");
    if (report.lowBalanceDb > 9.0f)
        return utf8 ("Nahbesprechung mit kräftigem Bass – typisch für dynamische und Broadcast-Mikrofone");
    if (report.highMidBalanceDb < -16.0f && report.snrDb < 30.0f)
        return utf8 ("Eher dünn und mit viel Raumanteil – typisch für eingebaute Laptop- oder Webcam-Mikrofone");
    if (report.highMidBalanceDb > -9.0f)
        return utf8 ("Heller, detailreicher Klang – typisch für Kondensator- und USB-Mikrofone");
    return utf8 ("Ausgewogener Klang");
}

int countClippedSamples (const std::vector<float>& samples)
{
    int count = 0;
    for (const float x : samples)
        if (std::fabs (x) >= kClipMagnitude)
            ++count;
    return count;
}
} // namespace

// Averages power and not dB, which keeps the band sums taken later meaningful. Unusable input
// still yields a full-length spectrum for sizes of 2 and more, so that callers can index it
// without a check.
std::vector<float> welchPowerSpectrumDb (const std::vector<float>& samples, int fftSize)
{
    if (fftSize < 2)
        return {};

    const auto n = (size_t)fftSize;
    const size_t bins = n / 2 + 1;
    std::vector<float> result (bins, kEmptySpectrumDb);

    const bool powerOfTwo = (fftSize & (fftSize - 1)) == 0;
    if (! powerOfTwo || samples.size() < n)
        return result;

    Fft fft;
    fft.prepare (fftSize);

    constexpr double kTwoPi = 6.283185307179586476925;
    std::vector<float> window (n);
    // Divides by n and not n - 1, the periodic form of the Hann window, whose copies shifted by n
    // / 2 add up to one.
    for (size_t i = 0; i < n; ++i)
        window[i] = (float)(0.5 - 0.5 * std::cos (kTwoPi * (double)i / (double)n));

    std::vector<Fft::Complex> work (n);
    std::vector<double> sums (bins, 0.0);
    size_t frames = 0;

    // An incomplete frame at the end is dropped: 10000 samples with n = 4096 give starts 0, 2048
    // and 4096, and the last 1808 samples go unused.
    for (size_t start = 0; start + n <= samples.size(); start += n / 2)
    {
        for (size_t i = 0; i < n; ++i)
            work[i] = {samples[start + i] * window[i], 0.0f};

        fft.perform (work.data(), false);

        for (size_t k = 0; k < bins; ++k)
        {
            const double re = work[k].real();
            const double im = work[k].imag();
            sums[k] += re * re + im * im;
        }
        ++frames;
    }

    // The length check above guarantees at least one frame, so this division is never by zero.
    for (size_t k = 0; k < bins; ++k)
        result[k] = powerToDb (sums[k] / (double)frames);

    return result;
}

// A sum and not a mean, so a wider band reads higher for the same density. Both edges are
// truncated, so neighbouring bands share their edge bin. An empty range sums to zero and reads
// -160.
float bandEnergyDb (const std::vector<float>& spectrumDb, double binHz, double loHz, double hiHz)
{
    const auto r = binRange (spectrumDb, binHz, loHz, hiHz, false);
    double sum = 0.0;
    for (auto j = r.first; j <= r.last; ++j)
        sum += dbToPower (spectrumDb[(size_t)j]);
    return powerToDb (sum);
}

float peakInBandDb (const std::vector<float>& spectrumDb, double binHz, double loHz, double hiHz)
{
    const auto r = binRange (spectrumDb, binHz, loHz, hiHz, true);
    float peak = kEmptyRangeDb;
    for (auto j = r.first; j <= r.last; ++j)
        peak = (j == r.first) ? spectrumDb[(size_t)j] : std::max (peak, spectrumDb[(size_t)j]);
    return peak;
}

float medianInBandDb (const std::vector<float>& spectrumDb, double binHz, double loHz, double hiHz)
{
    const auto r = binRange (spectrumDb, binHz, loHz, hiHz, false);
    if (r.first > r.last)
        return kEmptyRangeDb;

    // Works on a copy because nth_element reorders its input. For four values the middle index is
    // 2, the third smallest.
    std::vector<float> values (spectrumDb.begin() + r.first, spectrumDb.begin() + r.last + 1);
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

std::vector<float> smoothSpectrumDb (const std::vector<float>& spectrumDb, double octaveFraction)
{
    std::vector<float> result (spectrumDb.size(), kEmptySpectrumDb);
    if (spectrumDb.size() < 2)
        return result;

    const auto lastBin = (std::ptrdiff_t)spectrumDb.size() - 1;
    // Half the window to either side as a ratio: 1.0293 for a twelfth of an octave, 1.4142 for a
    // whole one.
    const double c = std::pow (2.0, octaveFraction / 2.0);

    std::vector<double> power (spectrumDb.size());
    for (size_t i = 0; i < spectrumDb.size(); ++i)
        power[i] = dbToPower (spectrumDb[i]);

    for (std::ptrdiff_t i = 1; i <= lastBin; ++i)
    {
        // The window widens with frequency. For bin 100 and one octave it runs from trunc(70.7) to
        // ceil(141.4), that is 70..142. At the top it is cut at the last bin, and dividing by the
        // real count keeps the end from sinking.
        const auto lower = std::max<std::ptrdiff_t> (1, binIndex ((double)i, c, false, lastBin));
        const auto upper = std::min (binIndex ((double)i * c, 1.0, true, lastBin), lastBin);

        double sum = 0.0;
        for (auto j = lower; j <= upper; ++j)
            sum += power[(size_t)j];
        const auto count = upper - lower + 1;
        result[(size_t)i] = powerToDb (count > 0 ? sum / (double)count : 0.0);
    }

    return result;
}

std::vector<float> thirdOctaveLevelsDb (const std::vector<float>& spectrumDb, double binHz)
{
    std::vector<float> levels ((size_t)kCalibrationBandCount);
    for (size_t k = 0; k < levels.size(); ++k)
    {
        const double centre = kCalibrationBandCentresHz[k];
        levels[k] = bandEnergyDb (spectrumDb, binHz, centre / kBandEdgeRatio, centre * kBandEdgeRatio);
    }
    return levels;
}

std::vector<float> thirdOctaveLevelsOfTake (const std::vector<float>& samples, double sampleRate)
{
    const int n = voiceSpectrumSize (sampleRate);
    return thirdOctaveLevelsDb (welchPowerSpectrumDb (samples, n), sampleRate / n);
}

std::vector<float> normaliseCurve (const std::vector<float>& curve)
{
    std::vector<float> result (curve);
    // Entry 13 is the highest one read below, so a shorter curve is returned unchanged.
    if (curve.size() < 14)
        return result;

    double sum = 0.0;
    for (size_t k = 7; k <= 13; ++k)
        sum += curve[k];
    const auto mean = (float)(sum / 7.0);

    for (auto& v : result)
        v -= mean;
    return result;
}

// Both curves should have the same reference, such as the one normaliseCurve gives; otherwise a
// plain level difference counts as distance. Differences of 3 and 4 dB in two bands give
// sqrt(12.5), about 3.5 dB.
float curveDistanceDb (const std::vector<float>& a, const std::vector<float>& b, float bandwidthHz)
{
    const float top = std::min (bandwidthHz, 10000.0f);
    const size_t bands = std::min ({a.size(), b.size(), (size_t)kCalibrationBandCount});

    double sum = 0.0;
    int count = 0;
    for (size_t k = 0; k < bands; ++k)
    {
        const float centre = kCalibrationBandCentresHz[k];
        if (centre < 150.0f || centre > top)
            continue;
        const double d = (double)a[k] - (double)b[k];
        sum += d * d;
        ++count;
    }

    return count > 0 ? (float)std::sqrt (sum / count) : 0.0f;
}

// Fills the report step by step. If too little voice is found, the room figures are already
// written when it returns false, so the return value and not the fields tells whether the
// measurement is complete.
bool measureCalibration (CalibrationReport& report, const std::vector<float>& silence, const std::vector<float>& speech,
                         const std::vector<float>& loud, double sampleRate, CalibrationMeasurement& m)
{
    // Enough material?
    if ((double)speech.size() < std::trunc (3.0 * sampleRate) || (double)silence.size() < std::trunc (sampleRate))
    {
        report.notes.push_back ("Die Aufnahme war zu kurz. Bitte die Kalibrierung erneut starten.");
        return false;
    }

    // The room.
    report.noiseFloorDb = measureRmsDb (silence);

    const int noiseN = noiseSpectrumSize (sampleRate);
    const double noiseBinHz = sampleRate / noiseN;
    const auto noiseSpectrum = welchPowerSpectrumDb (silence, noiseN);

    detectHum (report, noiseSpectrum, noiseBinHz);

    // Medians keep a narrow hum line from passing as rumble, since it lifts just a few of the 13
    // bins that 20..90 Hz covers at 48 kHz.
    report.rumble = medianInBandDb (noiseSpectrum, noiseBinHz, 20.0, 90.0) -
                            medianInBandDb (noiseSpectrum, noiseBinHz, 200.0, 2000.0) >
                        kRumbleExcessDb &&
                    report.noiseFloorDb > kRumbleMinimumFloorDb;

    // Short frames keep a click from being averaged away. At 200 frames per second the 0.995
    // percentile sits near the loudest frame of a second, while the median shows the steady room.
    const auto clickLevels = frameLevelsDb (silence, (int)(sampleRate * kClickFrameSeconds));
    const float p50 = percentileOf (clickLevels, 0.5f);
    const float p995 = percentileOf (clickLevels, 0.995f);
    report.impulsiveNoise = p995 - p50 > kClickExcessDb && p995 > kClickMinimumDb;

    // Which parts of the speech take are voice.
    m.frameLength = (int)(sampleRate * kFrameSeconds);
    const auto frameLevels = frameLevelsDb (speech, m.frameLength);
    m.voicedFlags.assign (frameLevels.size(), false);

    size_t voicedFrames = 0;
    for (size_t i = 0; i < frameLevels.size(); ++i)
    {
        // The higher threshold decides: a floor of -70 dB asks for more than -60, a floor of -90
        // dB for more than -65.
        if (frameLevels[i] > report.noiseFloorDb + kVoicedAboveFloorDb && frameLevels[i] > kVoicedMinimumDb)
        {
            m.voicedFlags[i] = true;
            ++voicedFrames;
        }
    }
    report.voicedFraction = frameLevels.empty() ? 0.0f : (float)voicedFrames / (float)frameLevels.size();

    m.voicedSamples = collectFlaggedFrames (speech, m.voicedFlags, m.frameLength);

    if ((double)m.voicedSamples.size() < std::trunc (1.5 * sampleRate))
    {
        report.notes.push_back (
            utf8 ("Es wurde kaum Sprache erkannt. Prüfe, ob das richtige Mikrofon gewählt ist und ob es "
                  "stummgeschaltet ist, und sprich näher am Mikrofon."));
        return false;
    }

    // Voice levels.
    report.speechLevelDb = measureRmsDb (m.voicedSamples);
    // The peak comes from the whole take and the level from the voiced frames alone, so pauses do
    // not inflate the crest factor.
    report.peakDb = peakLevelDb (speech);
    report.crestDb = report.peakDb - report.speechLevelDb;
    report.snrDb = report.speechLevelDb - report.noiseFloorDb;

    // Band balance of the voice.
    const int voiceN = voiceSpectrumSize (sampleRate);
    const double voiceBinHz = sampleRate / voiceN;
    const auto voiceSpectrum = welchPowerSpectrumDb (m.voicedSamples, voiceN);

    // All four balances are relative to this band, which makes them independent of the recording
    // level.
    const float mid = bandEnergyDb (voiceSpectrum, voiceBinHz, 500.0, 2000.0);
    report.lowBalanceDb = bandEnergyDb (voiceSpectrum, voiceBinHz, 80.0, 250.0) - mid;
    report.lowMidBalanceDb = bandEnergyDb (voiceSpectrum, voiceBinHz, 250.0, 500.0) - mid;
    report.highMidBalanceDb = bandEnergyDb (voiceSpectrum, voiceBinHz, 2000.0, 5000.0) - mid;
    report.highBalanceDb = bandEnergyDb (voiceSpectrum, voiceBinHz, 5000.0, 10000.0) - mid;

    // Third-octave curves.
    const auto speechBands = thirdOctaveLevelsDb (voiceSpectrum, voiceBinHz);
    // Uses the voice spectrum size and not noiseN. The spectra are not normalised by their length,
    // and doubling it would raise a noise band by about 6 dB and falsify the SNR.
    const auto noiseBands = thirdOctaveLevelsOfTake (silence, sampleRate);
    for (size_t k = 0; k < m.bandSnrDb.size(); ++k)
        m.bandSnrDb[k] = speechBands[k] - noiseBands[k];

    // Normalised after the SNR was taken, because the SNR needs the raw levels while the later
    // comparisons need just the shape.
    report.micCurveDb = normaliseCurve (speechBands);
    report.targetCurveDb =
        normaliseCurve (std::vector<float> (kCalibrationTargetCurveDb.begin(), kCalibrationTargetCurveDb.end()));
    report.bandCentresHz.assign (kCalibrationBandCentresHz.begin(), kCalibrationBandCentresHz.end());

    // How far up the microphone carries the voice.
    const bool steepCutOff = estimateBandwidth (report, m, sampleRate);

    // Resonances and sibilance on the smoothed voice spectrum.
    const auto fine = smoothSpectrumDb (voiceSpectrum, 1.0 / 12.0);
    const auto broad = smoothSpectrumDb (voiceSpectrum, 1.0);
    findResonances (report, fine, broad, voiceBinHz);
    findSibilance (report, fine, voiceBinHz);

    // One sentence about the microphone.
    const bool noiseLimited = ! steepCutOff && report.bandwidthHz < kBandLimitHz;
    report.micDescription = describeMicrophone (report, noiseLimited);

    // Loud take and clipping.
    report.loudPeakDb = loud.empty() ? report.peakDb : peakLevelDb (loud);
    // The samples of both takes count together, and more than three are needed, so a stray
    // full-scale sample does not raise the alarm.
    report.clipping = countClippedSamples (loud) + countClippedSamples (speech) > kClipSamplesAllowed;
    report.overload = report.clipping || report.loudPeakDb > kOverloadPeakDb;

    return true;
}

} // namespace vlp
