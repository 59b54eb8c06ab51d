// A cloud-backup run in which nothing changed, over 500 presets, 20 microphone profiles, the rules and the
// settings: the decisions alone against a list held in memory, and a whole run against the tests' HTTPS service
// on 127.0.0.1 (collecting on the message thread, the list request, the decisions, saving the state). And a
// computer joining an account of 500, 1000 and 2000 presets: the time per preset and the message thread's stalls.

#include "StateRig.h"
#include "account/CloudSync.h"
#include "account/SyncRun.h"
#include "account/TestService.h"
#include "state/PresetFile.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace vlp;

void writePresets (int count)
{
    const auto folder = PresetFile::getFolder();
    for (int i = 0; i < count; ++i)
    {
        ChainParams params;
        params.comp.ratio = 1.0f + (float)(i % 10);
        PresetFile::write (folder.getChildFile ("Preset " + juce::String (i) + PresetFile::kExtension),
                           PresetFile::makeObject ("Preset " + juce::String (i), "Stimme", params));
    }
}

/** Answers the list with every item at version 1; no other request may come. */
struct ListOnly : account::SyncTransport
{
    account::HttpResponse send (const juce::String& method, const juce::String& path, const juce::var&) override
    {
        if (method != "GET" || path != "/api/v1/sync")
            ++unexpected;
        return list;
    }
    bool shouldStop() override { return false; }

    account::HttpResponse list;
    int unexpected = 0;
};

void BM_UnchangedSyncDecisions (benchmark::State& state)
{
    bench::StateRig rig;
    writePresets (500);
    for (int i = 0; i < 20; ++i)
        rig.state->saveMicProfile ("Mikrofon " + juce::String (i));
    account::AccountManager manager (rig.state->getSettings(), getAppDataFolder());
    account::CloudSync cloud (manager, *rig.state);
    const auto items = cloud.collectLocalItems();

    juce::var syncState (new juce::DynamicObject());
    juce::Array<juce::var> listed;
    for (const auto& item : items)
    {
        account::recordItemState (syncState, account::syncItemKey (item.kind, item.name), 1, item.hash);
        auto* element = new juce::DynamicObject();
        element->setProperty ("kind", item.kind);
        element->setProperty ("name", item.name);
        element->setProperty ("version", 1);
        element->setProperty ("deleted", false);
        listed.add (juce::var (element));
    }
    ListOnly transport;
    transport.list.status = 200;
    transport.list.body = juce::var (new juce::DynamicObject());
    transport.list.body.getDynamicObject()->setProperty ("items", listed);

    for (auto _ : state)
    {
        const auto result = account::runSyncRequests (items, syncState, "Linux-PC", transport);
        benchmark::DoNotOptimize (result.uploaded);
    }
    if (transport.unexpected != 0)
        state.SkipWithError ("an unchanged run sent more than the list request");
    state.counters["items"] = (double)items.size();
}
BENCHMARK (BM_UnchangedSyncDecisions)->Unit (benchmark::kMillisecond);

void pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (! condition() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** Signs Anna in to the test service and switches her backup on; the run that switching on starts follows 1.5 s
    later. */
void signInWithBackupOn (account::AccountManager& manager)
{
    bool done = false;
    manager.signIn ("anna@example.org", "geheim 123", {}, [&] (const account::HttpResponse&) { done = true; });
    pumpUntil ([&] { return done && ! manager.isBusy(); }, 20000);
    done = false;
    manager.setCloudSyncEnabled (true, [&] (const account::HttpResponse&) { done = true; });
    pumpUntil ([&] { return done; }, 20000);
}

void BM_UnchangedSyncRunOverHttps (benchmark::State& state)
{
    bench::StateRig rig;
    test::TestService service;
    if (! service.isRunning())
        return state.SkipWithError ("the test service did not start");
    writePresets (500);
    for (int i = 0; i < 20; ++i)
        rig.state->saveMicProfile ("Mikrofon " + juce::String (i));
    rig.state->getSettings().setValue ("serverUrl", service.baseUrl());

    account::AccountManager manager (rig.state->getSettings(), getAppDataFolder());
    account::CloudSync cloud (manager, *rig.state);
    signInWithBackupOn (manager);
    bool done = false;
    pumpUntil ([&] { return cloud.isBusy(); }, 4000);            // the run that switching on starts
    pumpUntil ([&] { return ! cloud.isBusy(); }, 120000);        // uploads every item once
    if (! cloud.getStatusText().startsWith ("Zuletzt abgeglichen: "))
        return state.SkipWithError ("the first run failed");

    juce::String status;
    for (auto _ : state)
    {
        done = false;
        cloud.syncNow ([&] (const juce::String& text) { status = text; done = true; });
        pumpUntil ([&] { return done; }, 30000);
    }
    if (status.contains ("("))
        state.SkipWithError ("an unchanged run moved items");
    state.counters["items"] = (double)cloud.collectLocalItems().size();
}
BENCHMARK (BM_UnchangedSyncRunOverHttps)->Unit (benchmark::kMillisecond)->UseRealTime();

/** A preset as another version of the program uploaded it (of its parameters only the ratio). */
juce::var sparsePreset (const juce::String& name, double ratio)
{
    auto* params = new juce::DynamicObject();
    params->setProperty ("comp.ratio", ratio);
    auto* preset = new juce::DynamicObject();
    preset->setProperty ("format", PresetFile::kFormat);
    preset->setProperty ("version", 1);
    preset->setProperty ("name", name);
    preset->setProperty ("description", "");
    preset->setProperty ("params", juce::var (params));
    return juce::var (preset);
}

/** The calling thread's processor time: a stall longer than it waited for the disk or for a processor. */
double threadCpuMs()
{
    timespec now {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1.0e6;
}

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort (values.begin(), values.end());
    return values[(size_t)std::min ((double)values.size() - 1, std::floor (fraction * (double)values.size()))];
}

/**
    A computer joining an account that holds N presets from another computer: the whole run from the click to its
    completion, with the message loop's dispatches timed as the window's loop would run them. Counters: the run's
    time per preset (fetching and writing), the message thread's busy time per preset, and the message thread's
    stalls (dispatches of 1 ms or more: the click's collection, the writing in slices, the end) as median, p99
    and maximum, with the most processor time one dispatch took (the rest of a stall is waiting for the disk's
    flushes or for a processor); load_1m is the machine's load average when the run ended.
*/
void BM_PresetsFromTheServerWritten (benchmark::State& state)
{
    const auto count = (int)state.range (0);
    for (auto _ : state)
    {
        state.PauseTiming();
        bench::StateRig rig;
        test::TestService service;
        if (! service.isRunning())
            return state.SkipWithError ("the test service did not start");
        juce::Array<juce::var> items;
        for (int i = 0; i < count; ++i)
        {
            auto* item = new juce::DynamicObject();
            item->setProperty ("kind", "preset");
            item->setProperty ("name", "Cloud " + juce::String (i));
            item->setProperty ("data", sparsePreset ("Cloud " + juce::String (i), 1.0 + i % 10));
            items.add (juce::var (item));
        }
        auto* put = new juce::DynamicObject();
        put->setProperty ("email", "anna@example.org");
        put->setProperty ("items", items);
        service.control ("/_test/sync/put_many", juce::var (put));
        rig.state->getSettings().setValue ("serverUrl", service.baseUrl());

        account::AccountManager manager (rig.state->getSettings(), getAppDataFolder());
        account::CloudSync cloud (manager, *rig.state);
        signInWithBackupOn (manager); // the run it starts finds this one under way
        state.ResumeTiming();

        std::vector<double> stalls;
        double busyMs = 0, longestCpuMs = 0;
        juce::String status;
        bool done = false;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        cloud.syncNow ([&] (const juce::String& text) { status = text; done = true; });
        stalls.push_back (juce::Time::getMillisecondCounterHiRes() - start);
        busyMs += stalls.back();
        const auto end = start + 1800000.0;
        while (! done && juce::Time::getMillisecondCounterHiRes() < end)
        {
            const auto before = juce::Time::getMillisecondCounterHiRes();
            const auto cpuBefore = threadCpuMs();
            if (! juce::dispatchNextMessageOnSystemQueue (true))
            {
                juce::Thread::sleep (1);
                continue;
            }
            const auto took = juce::Time::getMillisecondCounterHiRes() - before;
            busyMs += took;
            if (took >= 1.0)
                stalls.push_back (took);
            longestCpuMs = std::max (longestCpuMs, threadCpuMs() - cpuBefore);
        }
        const auto runMs = juce::Time::getMillisecondCounterHiRes() - start;

        state.PauseTiming();
        if (! status.contains (juce::String (count) + " geladen"))
            state.SkipWithError (("the run did not write every preset: " + status).toRawUTF8());
        const auto load = juce::StringArray::fromTokens (juce::File ("/proc/loadavg").loadFileAsString(), true)[0].getDoubleValue();
        state.counters["run_ms_per_item"] = runMs / count;
        state.counters["msg_thread_ms_per_item"] = busyMs / count;
        state.counters["stall_median_ms"] = percentile (stalls, 0.5);
        state.counters["stall_p99_ms"] = percentile (stalls, 0.99);
        state.counters["stall_max_ms"] = percentile (stalls, 1.0);
        state.counters["stall_max_cpu_ms"] = longestCpuMs;
        state.counters["stalls"] = (double)stalls.size();
        state.counters["load_1m"] = load;
        state.ResumeTiming();
    }
}
BENCHMARK (BM_PresetsFromTheServerWritten)->Arg (500)->Arg (1000)->Arg (2000)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
