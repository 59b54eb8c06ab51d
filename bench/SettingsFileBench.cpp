// The settings file: the longest stall of the message thread while a knob is dragged and the settings are written
// every second, and the start-up load of large settings files.

#include "StateRig.h"

#include "state/SettingsFileText.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
using vlp::bench::StateRig;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

/** Ten seconds of a knob drag (an edit every 16 ms, as a mouse moves) with the one-second tick; the counter
    "maxStallMs" is the longest single step of the message thread: an edit or a tick. With range(0) = 1 every tick
    also waits for its write, as a save on the message thread would. */
void BM_KnobDragWithSettingsWrites (benchmark::State& bench)
{
    const bool waitForTheDisk = bench.range (0) != 0;
    StateRig rig;
    vlp::CalibrationReport report; // a microphone with a full profile: the file is written in earnest
    report.valid = true;
    report.noiseProfile.assign (1025, 1.0e-6f);
    rig.state->applyCalibration (report);

    double maxStallMs = 0.0, maxTickMs = 0.0;
    for (auto _ : bench)
    {
        const auto start = Clock::now();
        auto nextTick = start + std::chrono::seconds (1);
        float gain = 0.0f;

        while (Clock::now() - start < std::chrono::seconds (10))
        {
            const auto step = Clock::now();
            gain = gain > 20.0f ? -20.0f : gain + 0.1f;
            rig.state->updateParams ([gain] (vlp::ChainParams& p) { p.comp.thresholdDb = -gain; });

            if (Clock::now() >= nextTick)
            {
                nextTick += std::chrono::seconds (1);
                const auto tick = Clock::now();
                rig.state->timerCallback();
                if (waitForTheDisk)
                    rig.state->waitForSettingsWrite();
                maxTickMs = std::max (maxTickMs, millisecondsSince (tick));
            }

            maxStallMs = std::max (maxStallMs, millisecondsSince (step));
            std::this_thread::sleep_until (step + std::chrono::milliseconds (16));
        }
    }
    bench.counters["maxStallMs"] = maxStallMs;
    bench.counters["maxTickMs"] = maxTickMs;
}
BENCHMARK (BM_KnobDragWithSettingsWrites)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();

/** A valid settings file of many keys, about `bytes` long: the case that loads in quadratic time by the
    framework's reader. */
std::string manyKeysFile (size_t bytes)
{
    juce::StringArray keys, values;
    for (int i = 0; (size_t) i * 62 < bytes; ++i)
    {
        keys.add ("schluessel_" + juce::String (i));
        values.add (juce::String::repeatedString ("x", 24));
    }
    return vlp::SettingsFileText::write (keys, values);
}

/** The start: AppState's constructor reading a settings file of range(0) MB (its end is not timed). */
void BM_LoadSettingsFile (benchmark::State& bench)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    vlp::bench::BenchFolders folders;
    const auto text = manyKeysFile ((size_t) bench.range (0) * 1024 * 1024);
    const auto file = vlp::getAppDataFolder().getChildFile ("Vellora Pro.settings");
    file.getParentDirectory().createDirectory();

    vlp::AudioEngine engine ([] { return std::vector<std::unique_ptr<juce::AudioIODeviceType>>(); });
    engine.stopTimer();

    for (auto _ : bench)
    {
        bench.PauseTiming();
        file.replaceWithData (text.data(), text.size()); // the destructor below rewrote it
        bench.ResumeTiming();

        auto state = std::make_unique<vlp::AppState> (engine);
        benchmark::DoNotOptimize (state->getSettings().getAllProperties().size());

        bench.PauseTiming(); // the end of the run, which writes the file once more, is not the load
        state.reset();
        bench.ResumeTiming();
    }
    bench.SetBytesProcessed ((int64_t) bench.iterations() * (int64_t) text.size());
}
BENCHMARK (BM_LoadSettingsFile)->Arg (1)->Arg (5)->Unit (benchmark::kMillisecond)->UseRealTime();

/** The reader alone on the same text. */
void BM_ParseSettingsText (benchmark::State& bench)
{
    const auto text = manyKeysFile ((size_t) bench.range (0) * 1024 * 1024);
    for (auto _ : bench)
        benchmark::DoNotOptimize (vlp::SettingsFileText::parse (text.data(), text.size()).values.size());
    bench.SetBytesProcessed ((int64_t) bench.iterations() * (int64_t) text.size());
}
BENCHMARK (BM_ParseSettingsText)->Arg (1)->Arg (5)->Unit (benchmark::kMillisecond)->UseRealTime();

/** The framework's own reader on the same file, for comparison (only 1 MB: 5 MB takes more than a minute). */
void BM_LoadSettingsFileWithTheFrameworksReader (benchmark::State& bench)
{
    const auto text = manyKeysFile ((size_t) bench.range (0) * 1024 * 1024);
    const auto file = juce::File::createTempFile (".settings");
    file.replaceWithData (text.data(), text.size());

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    for (auto _ : bench)
    {
        juce::PropertiesFile properties (file, options);
        benchmark::DoNotOptimize (properties.getAllProperties().size());
    }
    file.deleteFile();
}
BENCHMARK (BM_LoadSettingsFileWithTheFrameworksReader)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();

} // namespace

#include "platform/PulseDefaultMicrophone.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
/** Each default-microphone operation of AppState against a sound-server socket that takes the connection and never
    answers: the longest a page's call can keep the message thread. */
void BM_DefaultMicrophoneAgainstASilentServer (benchmark::State& bench)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vlp-silent", "");
    folder.createDirectory();
    const auto path = folder.getChildFile ("native").getFullPathName();
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", path.toRawUTF8());
    if (::bind (fd, (sockaddr*) &address, sizeof (address)) != 0 || ::listen (fd, 64) != 0)
    {
        bench.SkipWithError ("no socket");
        return;
    }
    ::setenv ("PULSE_SERVER", ("unix:" + path).toRawUTF8(), 1); // the backlog takes the connections; nobody answers

    StateRig rig;
    vlp::PulseDefaultMicrophone microphone;
    vlp::DefaultMicrophone::setCurrent (&microphone);
    rig.state->getSettings().setValue ("prevDefaultMicId", "usb_mic");

    double longestMs = 0.0;
    for (auto _ : bench)
    {
        using Call = juce::String (vlp::AppState::*)();
        for (const Call call : { Call (&vlp::AppState::getDefaultMicName), Call (&vlp::AppState::makeCableDefaultMic),
                                 Call (&vlp::AppState::restoreDefaultMic) })
        {
            const auto start = Clock::now();
            benchmark::DoNotOptimize (((*rig.state).*call)());
            longestMs = std::max (longestMs, millisecondsSince (start));
        }
        bench.PauseTiming();
        std::this_thread::sleep_for (std::chrono::milliseconds (300)); // each operation on its own
        bench.ResumeTiming();
    }
    bench.counters["longestCallMs"] = longestMs;

    vlp::DefaultMicrophone::setCurrent (nullptr);
    ::unsetenv ("PULSE_SERVER");
    ::close (fd);
    folder.deleteRecursively();
}
BENCHMARK (BM_DefaultMicrophoneAgainstASilentServer)->Iterations (5)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
