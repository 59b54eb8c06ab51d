// A sync run's job on its own pool thread, with the account manager's real requests: held by the service, it ends
// at once when its pool is torn down or its sign-in ends, and sends nothing more. Also built under
// ThreadSanitizer (tests/tsan).

#include "account/AccountFixture.h"
#include "account/AccountSyncTransport.h"

namespace vlp::test
{
namespace
{
using namespace vlp::account;

class SyncRunThreadsTest : public AccountFixture
{
protected:
    /** One local item that an unhindered run would upload. */
    static std::vector<SyncItem> items()
    {
        const auto data = jsonObject ({ { "uiMode", 1 } });
        return { { "settings", "main", data, itemHash (data) } };
    }

    /** Starts a run on the pool for the sign-in in force, and waits until the service holds its list request. */
    void startHeldRun (juce::ThreadPool& pool)
    {
        service.fault ("/api/v1/sync", "hold");
        pool.addJob ([this, session = manager->getSession(), flag = alive] {
            AccountSyncTransport transport (*manager, session, flag);
            result = runSyncRequests (items(), juce::var (new juce::DynamicObject()), "Linux-PC", transport);
            finished = true;
        });
        ASSERT_TRUE (runMessagesUntil ([this] { return service.callsOf ("/api/v1/sync").size() == 1; }, 20000));
    }

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::atomic<bool> finished { false };
    SyncResult result;
};

TEST_F (SyncRunThreadsTest, APoolTornDownWhileTheListIsHeldEndsTheRunAtOnce)
{
    createManager();
    signInAsAnna();
    service.reset();

    double tookMs = 0;
    {
        juce::ThreadPool pool (1);
        startHeldRun (pool);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        alive->store (false);
        EXPECT_TRUE (pool.removeAllJobs (true, 20000)) << "the job ended by itself, it was not killed";
        tookMs = juce::Time::getMillisecondCounterHiRes() - start;
    }
    service.release();

    EXPECT_LT (tookMs, 2000.0) << "the request in flight is aborted, not waited out";
    EXPECT_TRUE (finished.load());
    EXPECT_TRUE (result.stopped);
    EXPECT_EQ (result.uploaded, 0);
    runMessagesFor (300);
    EXPECT_TRUE (service.callsOf ("/api/v1/sync/settings/main").isEmpty());
}

TEST_F (SyncRunThreadsTest, ARunWhoseSignInEndsSendsNothingMore)
{
    createManager();
    signInAsAnna();
    service.reset();

    juce::ThreadPool pool (1);
    startHeldRun (pool);
    manager->signOut();
    service.release();
    ASSERT_TRUE (runMessagesUntil ([this] { return finished.load(); }, 20000));

    EXPECT_TRUE (result.stopped);
    EXPECT_EQ (result.uploaded, 0);
    EXPECT_TRUE (service.callsOf ("/api/v1/sync/settings/main").isEmpty()) << "no upload with any sign-in";
}

} // namespace
} // namespace vlp::test
