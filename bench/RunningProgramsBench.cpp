// One scan of the running programs, as the per-program presets take it every three seconds: the real process
// folder with at least 500 processes (copies of `sleep` are started to make up the number and ended afterwards).
// Counters: "processes" seen in the process folder, "names" in the snapshot.

#include "platform/ProcRunningPrograms.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{

constexpr int kProcesses = 500;

int countProcesses()
{
    return juce::File ("/proc").getNumberOfChildFiles (juce::File::findDirectories, "[0-9]*");
}

/** Sleeping processes that make up the wanted number, ended by pid when the benchmark is done. */
class ProcessCrowd
{
public:
    explicit ProcessCrowd (int wanted)
    {
        char program[] = "/bin/sleep";
        char seconds[] = "600";
        char* argv[] = { program, seconds, nullptr };
        for (int missing = wanted - countProcesses(); missing > 0; --missing)
        {
            pid_t pid = -1;
            if (::posix_spawn (&pid, program, nullptr, nullptr, argv, environ) != 0)
                break;
            pids.push_back (pid);
        }
    }

    ~ProcessCrowd()
    {
        for (const auto pid : pids)
            ::kill (pid, SIGTERM);
        for (const auto pid : pids)
            ::waitpid (pid, nullptr, 0);
    }

private:
    std::vector<pid_t> pids;
};

void BM_ProcScan (benchmark::State& state)
{
    ProcessCrowd crowd (kProcesses);
    vlp::ProcRunningPrograms lister;
    std::vector<std::string> names;
    for (auto _ : state)
    {
        lister.listRunningProcesses (names);
        benchmark::DoNotOptimize (names.data());
    }
    state.counters["processes"] = countProcesses();
    state.counters["names"] = (double) names.size();
}
BENCHMARK (BM_ProcScan)->Unit (benchmark::kMillisecond)->UseRealTime();

} // namespace
