/*
 * Makes test signals, measures them and compares them in time. Generators turn seconds into a
 * sample count through one helper, and both noises are drawn from a seed and then scaled to their
 * level by measuring them first. Speech comes from two external programs through an on-disk cache
 * and is scaled after loading. The lag functions build on one another: a correlation at one lag,
 * the best lag in one direction, the better of both directions, and the same on differenced
 * signals.
 */
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vlp::test
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

std::int64_t lengthFor (double seconds, double sampleRate)
{
    // Rounds to the nearest sample, so 0.01 s at 44100 Hz gives 441 even if the product lands just
    // below it; a negative length becomes an empty signal.
    return std::max<std::int64_t> (0, (std::int64_t) std::llround (seconds * sampleRate));
}

/** Runs a program with an argument list (no shell) and waits; true on exit code 0. */
bool runProgram (const std::vector<std::string>& args)
{
    // Holds pointers into args, which must stay unchanged until the spawn; the list ends with a
    // null pointer, as the exec family requires.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Both output streams go to /dev/null, so the tools' messages don't mix with the test log.
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    const int rc = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (rc != 0)
        return false;

    int status = 0;
    // A signal can interrupt the wait before the child ends; only that case is retried.
    while (waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

std::filesystem::path cacheDir()
{
#ifdef VLP_TEST_CACHE_DIR
    std::filesystem::path dir (VLP_TEST_CACHE_DIR);
#else
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "vlp-signal-cache";
#endif
    std::error_code ec;
    // With an error code this doesn't throw; a directory that can't be made shows up later, when
    // the render or the read fails.
    std::filesystem::create_directories (dir, ec);
    return dir;
}

Signal readRawFloats (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);
    Signal s;
    if (! in)
        return s;
    in.seekg (0, std::ios::end);
    const auto bytes = (std::size_t) in.tellg();
    in.seekg (0);
    // Integer division drops a trailing partial sample: 10 bytes give two floats.
    s.resize (bytes / sizeof (float));
    in.read (reinterpret_cast<char*> (s.data()), (std::streamsize) (s.size() * sizeof (float)));
    return s;
}
} // namespace

Signal sine (double freq, double amplitude, double seconds, double sampleRate)
{
    Signal s ((std::size_t) lengthFor (seconds, sampleRate));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = (float) (amplitude * std::sin (2.0 * kPi * freq * (double) i / sampleRate));
    return s;
}

Signal whiteNoise (double rmsDb, double seconds, std::uint32_t seed, double sampleRate)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    Signal s ((std::size_t) lengthFor (seconds, sampleRate));
    for (auto& x : s)
        x = (float) dist (rng);
    setRmsDb (s, rmsDb);
    return s;
}

Signal brownNoise (double rmsDb, double seconds, std::uint32_t seed, double sampleRate)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> dist (0.0, 1.0);
    Signal s ((std::size_t) lengthFor (seconds, sampleRate));
    double y = 0.0;
    for (auto& x : s)
    {
        // The factor below 1 leaks the sum away, so it can't drift without bound: the spread
        // settles near sqrt(1 / (1 - 0.998²)), about 15.8. That is far above full scale until
        // setRmsDb brings it down.
        y = 0.998 * y + dist (rng);
        x = (float) y;
    }
    setRmsDb (s, rmsDb);
    return s;
}

Signal sweep (double f0, double f1, double amplitude, double seconds, double sampleRate)
{
    Signal s ((std::size_t) lengthFor (seconds, sampleRate));
    // Both frequencies must be positive and differ, since k is a divisor below and is zero when
    // they are equal.
    const double k = std::log (f1 / f0);
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const double t = (double) i / sampleRate;
        // The integral of a frequency that grows as f0 * exp(k * t / seconds): it is f0 at t = 0
        // and reaches f1 at t = seconds. Using the integral keeps the phase continuous;
        // multiplying the momentary frequency by t would sweep too fast.
        const double phase = 2.0 * kPi * f0 * seconds / k * (std::exp (t / seconds * k) - 1.0);
        s[i] = (float) (amplitude * std::sin (phase));
    }
    return s;
}

Signal silence (double seconds, double sampleRate)
{
    return Signal ((std::size_t) lengthFor (seconds, sampleRate), 0.0f);
}

const std::string& defaultSentence()
{
    static const std::string text =
        "Guten Morgen. Heute testen wir die Sprachverarbeitung. "
        "Das Mikrofon klingt jetzt deutlich klarer, und die Stimme bleibt natürlich.";
    return text;
}

Signal germanSpeech (const std::string& text, double sampleRate, double peak)
{
    // The key covers text and rate but not the peak, so one cached render serves every requested
    // peak. Voice and speed aren't in it either: after changing them below, old entries would
    // still be used.
    const auto key = std::to_string (std::hash<std::string> {}(text)) + "_"
                     + std::to_string ((long long) std::llround (sampleRate));
    const auto dir = cacheDir();
    const auto raw = dir / (key + ".f32");

    if (! std::filesystem::exists (raw))
    {
        // Each process renders into files of its own, then moves the result into place, so
        // test binaries running in parallel never read a half-written cache entry.
        const auto tag = std::to_string (getpid());
        const auto wav = dir / (key + "." + tag + ".wav");
        const auto tmp = dir / (key + "." + tag + ".f32");
        // sox runs only if espeak-ng succeeded, and its output has no header, just the mono floats
        // that readRawFloats expects.
        const bool ok = runProgram ({ "espeak-ng", "-v", "de", "-s", "150", "-w", wav.string(), text })
                        && runProgram ({ "sox", wav.string(), "-t", "raw", "-e", "floating-point", "-b", "32",
                                         "-c", "1", "-r", std::to_string ((long long) std::llround (sampleRate)),
                                         tmp.string() });
        std::error_code ec;
        std::filesystem::remove (wav, ec);
        if (! ok)
        {
            std::filesystem::remove (tmp, ec);
            ADD_FAILURE() << "espeak-ng or sox failed; run the README's test command to install them";
            return {};
        }
        std::filesystem::rename (tmp, raw, ec);
    }

    auto s = readRawFloats (raw);
    // Scaling happens on each load, on the copy in memory. An empty or silent render has peak 0
    // and stays as it is, which avoids a division by zero.
    const float p = peakOf (s);
    if (p > 0.0f)
        for (auto& x : s)
            x *= (float) peak / p;
    return s;
}

double rmsDb (const Signal& s, std::int64_t start, std::int64_t end)
{
    // A negative or too large end means the end of the signal, and start is then clamped into what
    // is left, so the loop can't leave the vector.
    if (end < 0 || end > (std::int64_t) s.size())
        end = (std::int64_t) s.size();
    start = std::clamp<std::int64_t> (start, 0, end);
    if (end <= start)
        return -120.0;
    double sum = 0.0;
    for (auto i = start; i < end; ++i)
        sum += (double) s[(std::size_t) i] * s[(std::size_t) i];
    const double rms = std::sqrt (sum / (double) (end - start));
    // An RMS of 1e-6 is exactly -120 dB, so the floor joins on without a step and log10 never sees
    // zero. A full-scale sine has an RMS of 0.707 and reads about -3 dB.
    return rms > 1.0e-6 ? 20.0 * std::log10 (rms) : -120.0;
}

float peakOf (const Signal& s)
{
    float p = 0.0f;
    for (auto x : s)
        p = std::max (p, std::fabs (x));
    return p;
}

void setRmsDb (Signal& s, double db)
{
    const double current = rmsDb (s);
    // No gain can lift silence to a level, so a signal at the floor is left unchanged.
    if (current <= -120.0)
        return;
    // From -20 dB to -14 dB the gain is 10^(6/20), about 2. Nothing is clipped, so peaks may pass
    // 1.0.
    const double g = std::pow (10.0, (db - current) / 20.0);
    for (auto& x : s)
        x = (float) (x * g);
}

Signal mix (const Signal& a, const Signal& b)
{
    Signal out (std::max (a.size(), b.size()), 0.0f);
    for (std::size_t i = 0; i < a.size(); ++i)
        out[i] += a[i];
    for (std::size_t i = 0; i < b.size(); ++i)
        out[i] += b[i];
    return out;
}

double toneAmplitude (const Signal& s, double freq, double sampleRate, std::int64_t start, std::int64_t end)
{
    if (end < 0 || end > (std::int64_t) s.size())
        end = (std::int64_t) s.size();
    start = std::clamp<std::int64_t> (start, 0, end);
    const auto n = end - start;
    if (n <= 0)
        return 0.0;
    double re = 0.0, im = 0.0;
    // Projects the range onto a cosine and a sine of the frequency; using both makes the result
    // independent of the tone's phase. Each sum grows with n * amplitude / 2, hence the 2 / n at
    // the end. It is exact over whole periods, such as 480 samples of 1000 Hz at 48000 Hz (ten
    // periods); otherwise the cut ends blur it slightly.
    const double w = 2.0 * kPi * freq / sampleRate;
    for (std::int64_t i = 0; i < n; ++i)
    {
        const double x = s[(std::size_t) (start + i)];
        re += x * std::cos (w * (double) i);
        im -= x * std::sin (w * (double) i);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) n;
}

double correlationAt (const Signal& reference, const Signal& delayed, int lag)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    // The size test keeps the unsigned subtraction from wrapping when the lag is past the end; the
    // overlap is then 0 and so is the result. Two signals of 100 samples at lag 30 overlap in 70.
    // The lag must not be negative.
    const std::size_t n = std::min (reference.size(), delayed.size() > (std::size_t) lag ? delayed.size() - (std::size_t) lag : 0);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double x = reference[i];
        const double y = delayed[i + (std::size_t) lag];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    return (xx > 0.0 && yy > 0.0) ? xy / std::sqrt (xx * yy) : 0.0;
}

int bestLag (const Signal& reference, const Signal& delayed, int maxLag)
{
    int best = 0;
    // Lies below the lowest possible correlation, -1, so lag 0 is taken first; the strict
    // comparison then keeps the smallest lag among equals.
    double bestValue = -2.0;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        const double c = correlationAt (reference, delayed, lag);
        if (c > bestValue)
        {
            bestValue = c;
            best = lag;
        }
    }
    return best;
}

int signedLag (const Signal& a, const Signal& b, int maxLag)
{
    const int bLate = bestLag (a, b, maxLag);
    const int aLate = bestLag (b, a, maxLag);
    // Each search covers one direction only, so the stronger match decides the sign. If b is a
    // moved 5 samples later, the first search finds 5 with a near-perfect match and 5 is returned;
    // with the roles swapped it is -5. A tie goes to b being late.
    return correlationAt (a, b, bLate) >= correlationAt (b, a, aLate) ? bLate : -aLate;
}

int voiceLag (const Signal& a, const Signal& b, int maxLag)
{
    const auto difference = [] (const Signal& s)
    {
        Signal d (s.size());
        // The first sample is compared with 0, which keeps the length and so the sample positions
        // the lag is counted in.
        for (std::size_t i = 0; i < s.size(); ++i)
            d[i] = s[i] - (i > 0 ? s[i - 1] : 0.0f);
        return d;
    };
    return signedLag (difference (a), difference (b), maxLag);
}

bool writeWav (const std::string& path, const Signal& s, double sampleRate)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    if (! out)
        return false;
    // Writes the bytes in the machine's own order; WAV fields are little-endian, so this relies on
    // a little-endian host.
    auto put32 = [&out] (std::uint32_t v) { out.write (reinterpret_cast<const char*> (&v), 4); };
    auto put16 = [&out] (std::uint16_t v) { out.write (reinterpret_cast<const char*> (&v), 2); };
    const auto dataBytes = (std::uint32_t) (s.size() * 4);
    out.write ("RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk header: 4 bytes of "WAVE", 24 of the format
    // chunk and 8 of the data chunk's header make 36.
    put32 (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    put32 (16);
    // Format code 3 is IEEE float; the next field is the channel count.
    put16 (3);
    put16 (1);
    put32 ((std::uint32_t) sampleRate);
    put32 ((std::uint32_t) sampleRate * 4);
    put16 (4);
    put16 (32);
    out.write ("data", 4);
    put32 (dataBytes);
    out.write (reinterpret_cast<const char*> (s.data()), (std::streamsize) dataBytes);
    return (bool) out;
}

} // namespace vlp::test
