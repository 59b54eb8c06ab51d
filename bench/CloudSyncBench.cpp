// A cloud-backup run in which nothing changed, over 500 presets, 20 microphone profiles, the rules and the
// settings: the decisions alone against a list held in memory, and a whole run against the tests' HTTPS service
// on 127.0.0.1 (collecting on the message thread, the list request, the decisions, saving the state).

#include "StateRig.h"
#include "account/CloudSync.h"
#include "account/SyncRun.h"
#include "account/TestService.h"
#include "state/PresetFile.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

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
    bool done = false;
    manager.signIn ("anna@example.org", "geheim 123", {}, [&] (const account::HttpResponse&) { done = true; });
    pumpUntil ([&] { return done && ! manager.isBusy(); }, 20000);
    done = false;
    manager.setCloudSyncEnabled (true, [&] (const account::HttpResponse&) { done = true; });
    pumpUntil ([&] { return done; }, 20000);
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
} // namespace
