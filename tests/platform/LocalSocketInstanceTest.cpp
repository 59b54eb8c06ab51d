#include "platform/LocalSocketInstance.h"

#include "support/MessagePump.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include "support/TempFolder.h"

namespace vlp
{

namespace
{
    class LocalSocketInstanceTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            juce::MessageManager::getInstance();
            folder = vlp::test::makeTempFolder ("vlp-rt");
            folder.createDirectory();
        }

        void TearDown() override { std::filesystem::remove_all (folder.getFullPathName().toStdString()); }

        std::unique_ptr<LocalSocketInstance> make() { return std::make_unique<LocalSocketInstance> (folder, "test"); }

        static bool runUntil (const std::function<bool()>& condition) { return test::runMessagesUntil (condition); }

        juce::File folder;
    };
} // namespace

TEST_F (LocalSocketInstanceTest, ASecondStartHandsItsArgumentsToTheRunningOne)
{
    auto running = make();
    ASSERT_TRUE (running->claim());

    std::vector<juce::StringArray> received;
    running->startListening ([&] (const juce::StringArray& arguments) { received.push_back (arguments); });

    auto second = make();
    EXPECT_FALSE (second->claim());

    const juce::StringArray arguments { "--minimized", juce::String::fromUTF8 ("--screenshots=/tmp/Bilder für mich"), "" };
    EXPECT_TRUE (second->handOver (arguments));

    ASSERT_TRUE (runUntil ([&] { return ! received.empty(); }));
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0], arguments);

    // And again: the running program keeps listening.
    EXPECT_TRUE (make()->handOver ({ "--updated" }));
    ASSERT_TRUE (runUntil ([&] { return received.size() == 2; }));
    EXPECT_EQ (received[1], juce::StringArray ({ "--updated" }));
}

TEST_F (LocalSocketInstanceTest, TheClaimEndsWithTheProgramAndAStaleSocketFileIsReplaced)
{
    {
        auto running = make();
        ASSERT_TRUE (running->claim());
        EXPECT_TRUE (running->getSocketFile().exists());
    }

    // A program that was killed leaves its socket file behind: it must not block the next start.
    const auto stale = folder.getChildFile ("test.socket");
    EXPECT_FALSE (stale.exists()) << "a program that ends removes its socket file";
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy (address.sun_path, stale.getFullPathName().toRawUTF8());
        ASSERT_EQ (::bind (fd, (const sockaddr*) &address, sizeof (address)), 0) << std::strerror (errno) << " " << address.sun_path;
        ::close (fd);
    }
    ASSERT_TRUE (stale.exists());

    auto next = make();
    ASSERT_TRUE (next->claim());

    std::vector<juce::StringArray> received;
    next->startListening ([&] (const juce::StringArray& arguments) { received.push_back (arguments); });
    EXPECT_TRUE (make()->handOver ({ "--minimized" }));
    EXPECT_TRUE (runUntil ([&] { return ! received.empty(); }));
}

TEST_F (LocalSocketInstanceTest, ArgumentsOnTheirWayAreDroppedAfterStopListening)
{
    auto running = make();
    ASSERT_TRUE (running->claim());

    int calls = 0;
    running->startListening ([&] (const juce::StringArray&) { ++calls; });
    EXPECT_TRUE (make()->handOver ({ "--x" }));

    // Confirmed and posted, but the listener goes before the message loop runs it.
    running->stopListening();
    test::runMessagesFor (100);
    EXPECT_EQ (calls, 0);
}

TEST_F (LocalSocketInstanceTest, AnOverlongMessageIsRefused)
{
    auto running = make();
    ASSERT_TRUE (running->claim());
    int calls = 0;
    running->startListening ([&] (const juce::StringArray&) { ++calls; });

    const juce::StringArray tooLong { juce::String::repeatedString ("x", (int) LocalSocketInstance::kMaxMessageBytes) };
    EXPECT_FALSE (make()->handOver (tooLong));

    test::runMessagesFor (100);
    EXPECT_EQ (calls, 0);
}

TEST (LocalSocketInstanceCoding, DecodesWhatItEncodesAndSkipsBrokenPieces)
{
    const juce::StringArray arguments { "a", "", juce::String::fromUTF8 ("Grüße"), "--lang=en" };
    const auto block = LocalSocketInstance::encodeArguments (arguments);
    EXPECT_EQ (LocalSocketInstance::decodeArguments (block.getData(), block.getSize()), arguments);

    struct Case
    {
        const char* what;
        std::string bytes;
        juce::StringArray expected;
    };
    const Case cases[] = {
        { "nothing", "", {} },
        { "a last piece without its zero byte", std::string ("a\0b", 3), { "a", "b" } },
        { "invalid UTF-8 is left out", std::string ("ok\0\xff\xfe\0end\0", 10), { "ok", "end" } },
        { "a cut multi-byte character is left out", std::string ("\xc3", 1), {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (LocalSocketInstance::decodeArguments (c.bytes.data(), c.bytes.size()), c.expected);
    }
}

TEST (LocalSocketInstanceFolder, UsesTheRuntimeFolderOrAPrivateOneInTmp)
{
    const auto saved = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);

    ::setenv ("XDG_RUNTIME_DIR", temp.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (LocalSocketInstance::findRuntimeFolder(), temp);

    ::setenv ("XDG_RUNTIME_DIR", "relative/path", 1);
    const auto fallback = LocalSocketInstance::findRuntimeFolder();
    EXPECT_EQ (fallback.getFullPathName(), "/tmp/vellora-pro-" + juce::String ((int) ::getuid()));
    EXPECT_TRUE (fallback.isDirectory());

    if (saved.isNotEmpty())
        ::setenv ("XDG_RUNTIME_DIR", saved.toRawUTF8(), 1);
    else
        ::unsetenv ("XDG_RUNTIME_DIR");
}

} // namespace vlp
