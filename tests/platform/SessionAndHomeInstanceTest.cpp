#include "platform/SessionAndHomeInstance.h"

#include "support/MessagePump.h"
#include "support/TempFolder.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/file.h>

namespace vlp
{

namespace
{
    /** Folders of the test's own: two runtime folders (two login sessions) and one home. */
    class SessionAndHomeInstanceTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            juce::MessageManager::getInstance();
            root = test::makeTempFolder ("vlp-home-instance");
            ASSERT_NE (root, juce::File());
            sessionA = root.getChildFile ("run-a");
            sessionB = root.getChildFile ("run-b");
            home = root.getChildFile ("home");
            for (auto* folder : { &sessionA, &sessionB, &home })
                ASSERT_TRUE (folder->createDirectory());
        }

        void TearDown() override { std::filesystem::remove_all (root.getFullPathName().toStdString()); }

        std::unique_ptr<SessionAndHomeInstance> start (const juce::File& session)
        {
            return std::make_unique<SessionAndHomeInstance> (std::make_unique<LocalSocketInstance> (session, "vellora-pro"),
                                                             std::make_unique<LocalSocketInstance> (home, "vellora-pro"),
                                                             home);
        }

        juce::File root;
        juce::File sessionA, sessionB, home; // inside root, once SetUp made it
    };
} // namespace

TEST_F (SessionAndHomeInstanceTest, AStartFromAnotherSessionOnTheSameHomeHandsOverThroughTheHome)
{
    auto running = start (sessionA);
    ASSERT_TRUE (running->claim());
    std::vector<juce::StringArray> received;
    running->startListening ([&] (const juce::StringArray& arguments) { received.push_back (arguments); });

    // From the same session, as ever; from another session on the same home, through the home's socket.
    const struct
    {
        const char* what;
        juce::File session;
        juce::StringArray arguments;
    } starts[] = { { "the same session", sessionA, { "--minimized" } }, { "another session", sessionB, { "--updated" } } };
    for (const auto& s : starts)
    {
        SCOPED_TRACE (s.what);
        auto later = start (s.session);
        EXPECT_FALSE (later->claim()) << "two programs on one home";
        EXPECT_EQ (later->getRefusal(), juce::String());
        EXPECT_TRUE (later->handOver (s.arguments));
        ASSERT_TRUE (test::runMessagesUntil ([&] { return ! received.empty() && received.back() == s.arguments; }));
    }
    EXPECT_FALSE (sessionB.getChildFile ("vellora-pro.socket").exists()) << "the later start let go of its session";

    // Once the running program ends, a start from the other session runs.
    running.reset();
    EXPECT_TRUE (start (sessionB)->claim());
}

TEST_F (SessionAndHomeInstanceTest, AProgramOnTheHomeThatCannotBeReachedRefusesTheStartAndSaysWhy)
{
    // Another computer on the same home holds its lock; its socket is no use from here.
    const auto lock = home.getChildFile ("vellora-pro.lock");
    const int held = ::open (lock.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE (held, 0);
    ASSERT_EQ (::flock (held, LOCK_EX | LOCK_NB), 0);

    auto later = start (sessionB);
    EXPECT_FALSE (later->claim());
    EXPECT_EQ (later->getRefusal(), juce::String());
    EXPECT_FALSE (later->handOver ({}));
    EXPECT_TRUE (later->getHandOverFailure().startsWith (
        juce::String::fromUTF8 ("Vellora Pro läuft bereits mit diesem Benutzerordner (") + home.getFullPathName()
        + juce::String::fromUTF8 (") in einer anderen Sitzung und ist von hier aus nicht erreichbar.")))
        << later->getHandOverFailure();
    ::close (held);

    // Its lock went with it: nothing is left that blocks the next start.
    EXPECT_TRUE (start (sessionB)->claim());
}

} // namespace vlp
