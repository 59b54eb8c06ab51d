// MP3 export speed: a 10-minute mono take at 48 kHz through exportMp3, side by side with the `lame`
// command-line encoder on the same take (as a 16-bit WAV, mono, 192 kbit/s CBR) in the same run.
// Counter "realtime" is take duration / wall time (higher is faster).

#include "audio/Mp3Export.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

using vlp::bench::kRateHz;
constexpr double kTakeSeconds = 600.0;

const std::vector<float>& take()
{
    static const std::vector<float> samples = vlp::bench::voiceLikeTake (kTakeSeconds);
    return samples;
}

/** A scratch folder for the run's files, removed again when the program ends. */
juce::File benchFolder()
{
    struct Folder
    {
        juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("vlp-mp3-bench", "", false);
        Folder() { dir.createDirectory(); }
        ~Folder() { dir.deleteRecursively(); }
    };
    static const Folder folder;
    return folder.dir;
}

/** The take as the 16-bit mono WAV that the command-line encoder reads. */
juce::File takeAsWav()
{
    static const juce::File wav = []
    {
        const auto file = benchFolder().getChildFile ("take.wav");
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (file), kRateHz, 1, 16, {}, 0));
        const float* channels[] = {take().data()};
        writer->writeFromFloatArrays (channels, 1, (int)take().size());
        return file;
    }();
    return wav;
}

void setRealtimeCounter (benchmark::State& state, double seconds)
{
    state.counters["realtime"] = benchmark::Counter (kTakeSeconds * (double)state.iterations() / seconds);
}

void BM_Mp3Export10MinTake (benchmark::State& state)
{
    const auto& samples = take();
    const auto target = benchFolder().getChildFile ("export.mp3");
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto error = vlp::exportMp3 (samples.data(), (int)samples.size(), kRateHz, target);
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        if (error.isNotEmpty())
            state.SkipWithError (error.toRawUTF8());
    }
    setRealtimeCounter (state, total);
    state.counters["mp3_bytes"] = (double)target.getSize();
}

void BM_LameCommandLine10MinTake (benchmark::State& state)
{
    const auto wav = takeAsWav();
    const auto target = benchFolder().getChildFile ("lame.mp3");
    double total = 0.0;
    for (auto _ : state)
    {
        juce::ChildProcess lame;
        const auto start = std::chrono::steady_clock::now();
        if (! lame.start (juce::StringArray{"lame", "--quiet", "-m", "m", "-b", "192", "--cbr", wav.getFullPathName(),
                                            target.getFullPathName()}))
        {
            state.SkipWithError ("lame not found");
            break;
        }
        lame.waitForProcessToFinish (-1);
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        if (lame.getExitCode() != 0)
            state.SkipWithError ("lame failed");
    }
    setRealtimeCounter (state, total);
    state.counters["mp3_bytes"] = (double)target.getSize();
}

// Both in one run, on the same take, so that they see the same machine.
BENCHMARK (BM_LameCommandLine10MinTake)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (3);
BENCHMARK (BM_Mp3Export10MinTake)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (3);

} // namespace
