#include "account/AccountFixture.h"
#include "support/FakeSystemFolders.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vlp::test
{
namespace
{
constexpr const char* kChildTest = "AccountFileChild.RefreshesInALoopUntilKilled";


/** Run only as the child of the test below: refreshes the stored sign-in again and again, each refresh
    rotating the token and rewriting the account file, until it is killed. */
TEST (AccountFileChild, RefreshesInALoopUntilKilled)
{
    const char* root = std::getenv ("VLP_ACCOUNT_CHILD_ROOT");
    const char* url = std::getenv ("VLP_ACCOUNT_CHILD_URL");
    if (root == nullptr || url == nullptr)
        GTEST_SKIP() << "runs only as the child of AccountFileKillTest";

    juce::MessageManager::getInstance();
    ChildSystemFolders folders { juce::File (root) };
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile settings (juce::File (root).getChildFile ("child.settings"), options);
    settings.setValue ("serverUrl", url);

    account::AccountManager manager (settings, getAppDataFolder());
    for (;;)
        manager.authorisedRequest ("GET", "/api/v1/test/expired", {}); // every token is refused: refresh, retry
}

class AccountFileKillTest : public AccountFixture
{
protected:
    pid_t startChild()
    {
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
        const auto filter = std::string ("--gtest_filter=") + kChildTest;
        ::setenv ("VLP_ACCOUNT_CHILD_ROOT", folders.root.getFullPathName().toRawUTF8(), 1);
        ::setenv ("VLP_ACCOUNT_CHILD_URL", service.baseUrl().toRawUTF8(), 1);
        char* argv[] = { const_cast<char*> (self.c_str()), const_cast<char*> (filter.c_str()), nullptr };
        pid_t pid = -1;
        const auto result = posix_spawn (&pid, self.c_str(), nullptr, nullptr, argv, environ);
        ::unsetenv ("VLP_ACCOUNT_CHILD_ROOT");
        ::unsetenv ("VLP_ACCOUNT_CHILD_URL");
        return result == 0 ? pid : -1;
    }

    juce::String tokenInFile()
    {
        account::AccountFile::Key key;
        juce::MemoryBlock sealed;
        account::AccountFile::Contents contents;
        if (account::AccountFile::loadOrCreateKey (folders.local.getChildFile ("Vellora Pro/account.key"), key)
            && getAppDataFolder().getChildFile ("account.dat").loadFileAsData (sealed))
            account::AccountFile::open (sealed, key, contents);
        return contents.refreshToken;
    }
};

/** However the process ends, the account file holds the sign-in as it was just before or just after the last
    refresh: never a torn file, never none. */
TEST_F (AccountFileKillTest, AKilledRefreshLeavesARecentAccountFile)
{
    startWithAccountFile (service.newRefreshToken ("anna@example.org"), "anna@example.org");
    juce::Random random (20261213);
    int refreshesSeen = 0;

    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        service.reset();
        const auto child = startChild();
        ASSERT_GT (child, 0);
        // Let it refresh at least once, then kill it at a random moment.
        runMessagesUntil ([&] { return service.callsOf ("/api/v1/auth/refresh").size() >= 1; }, 20000);
        juce::Thread::sleep (random.nextInt ({ 5, 400 }));
        ::kill (child, SIGKILL);
        int status = 0;
        ::waitpid (child, &status, 0);
        ASSERT_TRUE (WIFSIGNALED (status));

        const auto refreshes = service.callsOf ("/api/v1/auth/refresh");
        ASSERT_FALSE (refreshes.isEmpty());
        refreshesSeen += refreshes.size();
        const auto& last = refreshes.getLast();
        const auto sent = juce::JSON::parse (last["body"].toString())["refresh_token"].toString();
        const auto issued = last["reply"]["refresh_token"].toString();

        const auto stored = tokenInFile();
        EXPECT_TRUE (stored == issued || stored == sent) << "file holds " << stored << ", last refresh sent " << sent
                                                         << " and got " << issued;
        if (stored != issued)
            startWithAccountFile (service.newRefreshToken ("anna@example.org"), "anna@example.org"); // the service rotated it away
    }
    EXPECT_GT (refreshesSeen, 10);
}

} // namespace
} // namespace vlp::test
