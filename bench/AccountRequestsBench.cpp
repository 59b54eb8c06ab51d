// The web-service requests on loopback HTTPS against the tests' service (tests/account/test_service.py, a
// certificate made for the run): one request with its whole TLS handshake, and destroying the account manager
// while two of its requests wait for replies that the service holds back.

#include "account/AccountManager.h"
#include "account/HttpRequest.h"
#include "account/TestService.h"
#include "platform/SystemFolders.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
using namespace vlp;

vlp::test::TestService& service()
{
    static vlp::test::TestService instance;
    return instance;
}

/** One GET with a fresh connection and TLS handshake; the service answers 401 to the unknown token. */
void BM_LoopbackHttpsRequest (benchmark::State& state)
{
    if (! service().isRunning())
        return state.SkipWithError ("the test service did not start");
    const auto url = service().baseUrl() + "/api/v1/me";
    for (auto _ : state)
    {
        const auto response = account::performHttpRequest ("GET", url, {}, "benchmark", 15000);
        if (response.status != 401)
            return state.SkipWithError ("unexpected reply");
    }
}
BENCHMARK (BM_LoopbackHttpsRequest)->Unit (benchmark::kMillisecond)->UseRealTime();

/** Folders of the benchmark's own, so that no key or device file lands in the user's folders. */
struct BenchFolders : SystemFolders
{
    explicit BenchFolders (juce::File rootFolder) : root (std::move (rootFolder)) { SystemFolders::setCurrent (this); }
    ~BenchFolders() override { SystemFolders::setCurrent (nullptr); }
    juce::File getRoamingAppDataFolder() const override { return root.getChildFile ("config"); }
    juce::File getLocalAppDataFolder() const override { return root.getChildFile ("share"); }
    juce::File getDocumentsFolder() const override { return root.getChildFile ("Dokumente"); }
    juce::File root;
};

/** The manager's destructor while both pool threads wait for replies held for ten seconds. */
void BM_DestroyManagerWithTwoHangingRequests (benchmark::State& state)
{
    if (! service().isRunning())
        return state.SkipWithError ("the test service did not start");
    juce::MessageManager::getInstance();
    const auto folder = juce::File::createTempFile ("vlp-bench-account");
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    const BenchFolders folders (folder);
    juce::PropertiesFile settings (folder.getChildFile ("bench.settings"), options);
    settings.setValue ("serverUrl", service().baseUrl());

    for (auto _ : state)
    {
        state.PauseTiming();
        service().reset();
        service().fault ("/api/v1/me", "delay", { { "ms", 10000 }, { "times", 2 } });
        auto manager = std::make_unique<account::AccountManager> (settings, folder);
        const auto url = service().baseUrl() + "/api/v1/me";
        for (int i = 0; i < 2; ++i)
            manager->runRequestAsync ([url] { return account::performHttpRequest ("GET", url, {}, "b", 15000); }, {});
        while (service().callsOf ("/api/v1/me").size() < 2)
            juce::Thread::sleep (5);
        state.ResumeTiming();

        manager.reset();
    }
    folder.deleteRecursively();
}
BENCHMARK (BM_DestroyManagerWithTwoHangingRequests)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (10);

} // namespace
