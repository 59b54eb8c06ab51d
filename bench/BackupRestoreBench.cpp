// Settings backup: a whole restore (read, check, parse, write the presets, take the settings over) of backups
// that strain it: many presets of one name, many microphone profiles, and about 16 MB of presets.

#include "StateRig.h"

#include "dsp/FactoryPresets.h"
#include "state/JsonText.h"
#include "state/PresetFile.h"

#include <benchmark/benchmark.h>

namespace
{
using vlp::bench::StateRig;

/** The backup text of one kind: 0 one name, 1 profiles, 2 about 16 MB of distinct presets. */
juce::MemoryBlock makeBackup (int kind)
{
    juce::MemoryOutputStream out;
    out << "{\"format\": \"VelloraPro-Backup\", \"version\": 1, \"settings\": {";
    if (kind == 1)
        for (int i = 0; i < 4000; ++i)
            out << (i > 0 ? ", " : "") << "\"profile_" << juce::String::toHexString ((juce::int64) i + 1) << "\": \"{}\"";
    out << "}, \"presets\": [";

    const auto& params = vlp::factoryPresets().front().params;
    const auto padding = juce::String::repeatedString ("x", 4000);
    const int numPresets = kind == 0 ? 2000 : kind == 2 ? 2500 : 0;
    for (int i = 0; i < numPresets; ++i)
    {
        const auto name = kind == 0 ? juce::String ("Gleich") : "Nummer " + juce::String (i);
        out << (i > 0 ? ", " : "")
            << vlp::JsonText::toOneLine (vlp::PresetFile::makeObject (name, kind == 2 ? padding : juce::String(), params));
    }
    out << "]}";
    return out.getMemoryBlock();
}

void BM_RestoreBackup (benchmark::State& bench)
{
    StateRig rig;
    const auto file = rig.folders.root.getChildFile ("sicherung.json");
    const auto bytes = makeBackup ((int) bench.range (0));
    file.replaceWithData (bytes.getData(), bytes.getSize());

    for (auto _ : bench)
    {
        bench.PauseTiming();
        vlp::PresetFile::getFolder().deleteRecursively();
        vlp::PresetFile::getFolder().createDirectory();
        bench.ResumeTiming();
        benchmark::DoNotOptimize (rig.state->restoreBackup (file));
    }
    bench.counters["MB"] = (double) bytes.getSize() / (1024.0 * 1024.0);
}
BENCHMARK (BM_RestoreBackup)->ArgName ("kind")->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (3);

} // namespace
