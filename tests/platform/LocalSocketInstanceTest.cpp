/*
 * Checks that only one instance of the program runs and that later starts pass their arguments to
 * it. An instance first claims a lock file and a socket in a folder; if the claim fails without a
 * refusal text, another one is running and handOver sends it the arguments. The listener is called
 * from the message loop, so the tests must pump messages before they look at what arrived. The
 * remaining tests cover the encoding of arguments, lock files and folders that must be refused,
 * and the choice of the folder.
 */
#include "platform/LocalSocketInstance.h"

#include "support/MessagePump.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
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
            // Creates the message manager on the test's thread, which lets the tests below run the
            // loop that delivers received arguments.
            juce::MessageManager::getInstance();
            folder = vlp::test::makeTempFolder ("vlp-rt");
            folder.createDirectory();
        }

        void TearDown() override { std::filesystem::remove_all (folder.getFullPathName().toStdString()); }

        // Each call stands for one more start of the program: the same folder and name lead to the
        // same test.lock and test.socket, even within one process.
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

    // The umlaut and the empty last argument check that nothing is lost or changed on the way.
    const juce::StringArray arguments { "--minimized", juce::String::fromUTF8 ("--screenshots=/tmp/Bilder für mich"), "" };
    EXPECT_TRUE (second->handOver (arguments));

    // handOver only confirms that the message arrived; the callback has to wait until the loop
    // runs here.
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
        // The end of this block destroys the instance, which stands for a program that ends
        // normally.
        auto running = make();
        ASSERT_TRUE (running->claim());
        EXPECT_TRUE (running->getSocketFile().exists());
    }

    // A program that was killed leaves its socket file behind: it must not block the next start.
    const auto stale = folder.getChildFile ("test.socket");
    EXPECT_FALSE (stale.exists()) << "a program that ends removes its socket file";
    {
        // bind creates the socket file and close does not remove it. What stays is a file that
        // nobody listens on, just as after a killed program. The check above also matters here,
        // because bind fails if the path already exists.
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
    // A successful claim is not enough: this shows that the new instance can be reached through
    // the replaced socket file.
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
    // The loop has to run here, or the count would be zero merely because nothing was delivered
    // yet.
    test::runMessagesFor (100);
    EXPECT_EQ (calls, 0);
}

TEST_F (LocalSocketInstanceTest, AnOverlongMessageIsRefused)
{
    auto running = make();
    ASSERT_TRUE (running->claim());
    int calls = 0;
    running->startListening ([&] (const juce::StringArray&) { ++calls; });

    // Every argument is followed by a zero byte when encoded, so text that fills the limit by
    // itself ends up past it.
    const juce::StringArray tooLong { juce::String::repeatedString ("x", (int) LocalSocketInstance::kMaxMessageBytes) };
    EXPECT_FALSE (make()->handOver (tooLong));

    test::runMessagesFor (100);
    EXPECT_EQ (calls, 0);
}

TEST (LocalSocketInstanceCoding, DecodesWhatItEncodesAndSkipsBrokenPieces)
{
    // The empty second argument is nothing but its zero byte, so two zero bytes in a row must not
    // be taken for the end.
    const juce::StringArray arguments { "a", "", juce::String::fromUTF8 ("Grüße"), "--lang=en" };
    const auto block = LocalSocketInstance::encodeArguments (arguments);
    EXPECT_EQ (LocalSocketInstance::decodeArguments (block.getData(), block.getSize()), arguments);

    struct Case
    {
        const char* what;
        std::string bytes;
        juce::StringArray expected;
    };
    // The lengths are given because a string built from the literal alone would stop at the first
    // zero byte. The ten bytes of the third case split into "ok", two invalid bytes and "end";
    // only the middle piece is dropped, and the ones after it still count.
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

TEST_F (LocalSocketInstanceTest, ALockThatIsNotARegularFileOfOurOwnRefusesTheStart)
{
    const auto lock = folder.getChildFile ("test.lock");
    const auto elsewhere = folder.getChildFile ("woanders");
    // The functions set up what lies at the lock's path before the claim. They capture the two
    // files by reference, so those must be declared first and outlive the table.
    const struct
    {
        const char* what;
        std::function<void()> make;
        bool refused;
        const char* reason; // the end of the refusal, in German words also where the system's are English
    } cases[] = {
        {"no lock yet", [] {}, false, ""},
        {"a lock file of our own", [&] { lock.replaceWithText (""); }, false, ""},
        {"a folder", [&] { lock.createDirectory(); }, true, "lässt sich nicht öffnen (ist ein Ordner)"},
        {"a link to a file of our own", [&] { elsewhere.replaceWithText (""); ::symlink (elsewhere.getFullPathName().toRawUTF8(), lock.getFullPathName().toRawUTF8()); }, true,
         "lässt sich nicht öffnen (ist eine symbolische Verknüpfung)"},
        {"a dangling link", [&] { ::symlink ("/nirgends/test.lock", lock.getFullPathName().toRawUTF8()); }, true,
         "lässt sich nicht öffnen (ist eine symbolische Verknüpfung)"},
        {"a pipe of our own", [&] { ::mkfifo (lock.getFullPathName().toRawUTF8(), 0600); }, true,
         "ist keine gewöhnliche Datei, sondern eine Pipe (FIFO)"},
        {"a file of another user", [&] { lock.replaceWithText (""); [[maybe_unused]] auto r = ::chown (lock.getFullPathName().toRawUTF8(), 65534, 65534); }, true,
         "gehört einem anderen Benutzer"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Removes a folder or a pipe as well as a file, and of a link only the link itself. That
        // is why its target is deleted separately.
        std::filesystem::remove_all (lock.getFullPathName().toStdString());
        elsewhere.deleteFile();
        c.make();
        // Without root the chown fails and the file remains our own, so the claim would succeed
        // and the case would not test what it says.
        if (juce::String (c.what) == "a file of another user" && ::getuid() != 0)
            continue; // only root can give a file away

        // Stays alive until the end of the pass, because the second claim below must meet a lock
        // that is still held.
        auto first = make();
        EXPECT_EQ (first->claim(), ! c.refused);
        if (c.refused)
        {
            // The text is the lock's full path, a blank, the reason and a full stop, for example
            // ".../test.lock gehört einem anderen Benutzer."
            EXPECT_TRUE (first->getRefusal().contains (lock.getFullPathName() + " " + juce::String::fromUTF8 (c.reason) + "."))
                << first->getRefusal();
            auto second = make(); // a second start is refused the same way: never two running
            EXPECT_FALSE (second->claim());
            EXPECT_TRUE (second->getRefusal().isNotEmpty());
        }
        else
        {
            EXPECT_TRUE (first->getRefusal().isEmpty());
            auto second = make();
            EXPECT_FALSE (second->claim()); // held by the first
            // The empty text tells "already running" apart from "must not start": both make claim
            // return false, but only the first is a case for handing over arguments.
            EXPECT_TRUE (second->getRefusal().isEmpty());
        }
    }
}

TEST (LocalSocketInstanceFolder, APrivateFolderInTmpThatIsNotOursRefusesTheStart)
{
    // Kept so it can be restored at the end. With the variable unset, findRuntimeFolder has to use
    // its private fallback folder.
    const auto saved = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    ::unsetenv ("XDG_RUNTIME_DIR");

    // A shared folder of its own stands in for /tmp.
    const auto shared = test::makeTempFolder ("vlp-shared-tmp");
    ASSERT_TRUE (shared.createDirectory());
    // Must be the same name that findRuntimeFolder builds. The user id keeps the folders of
    // several users in one shared place apart.
    const auto fallback = shared.getChildFile ("vellora-pro-" + juce::String ((int) ::getuid()));
    const auto path = fallback.getFullPathName().toStdString();

    // mkdir's mode is reduced by the umask, with 022 for instance from 0777 to 0755, so the second
    // case sets the open mode again with chmod.
    const struct
    {
        const char* what;
        std::function<void()> make;
        bool usable;
        bool needsRoot;
    } cases[] = {
        {"made now", [] {}, true, false},
        {"ours but open to others: narrowed", [&] { ::mkdir (path.c_str(), 0777); ::chmod (path.c_str(), 0777); }, true, false},
        {"a link to a folder of ours", [&] { ::symlink (shared.getFullPathName().toRawUTF8(), path.c_str()); }, false, false},
        {"a file", [&] { juce::File (path).replaceWithText ("x"); }, false, false},
        {"made by another user", [&] { ::mkdir (path.c_str(), 0700); [[maybe_unused]] auto r = ::chown (path.c_str(), 65534, 65534); }, false, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.needsRoot && ::getuid() != 0)
            continue; // only root can give a folder away
        // For the link case this removes just the link; the shared folder it points to is needed
        // by the cases that follow.
        std::filesystem::remove_all (path);
        c.make();

        juce::String problem;
        const auto found = LocalSocketInstance::findRuntimeFolder (&problem, shared);
        if (c.usable)
        {
            EXPECT_EQ (found, fallback);
            // lstat does not follow links, so this looks at the entry itself. The mask 0777 cuts
            // the file type off st_mode; what is left must be 0700, also where the folder was 0777
            // before.
            struct stat info {};
            ASSERT_EQ (::lstat (path.c_str(), &info), 0);
            EXPECT_EQ (info.st_mode & 0777, 0700u);
            EXPECT_TRUE (problem.isEmpty());
        }
        else
        {
            // Failure is an empty File plus a text that names the folder, so the user can find
            // what is in the way.
            EXPECT_EQ (found, juce::File());
            EXPECT_TRUE (problem.contains (fallback.getFullPathName())) << problem;

            // An instance without a folder refuses with that text: no program runs beside another's lock.
            auto instance = LocalSocketInstance::refusing (problem);
            EXPECT_FALSE (instance->claim());
            EXPECT_EQ (instance->getRefusal(), problem);
        }
    }

    std::filesystem::remove_all (shared.getFullPathName().toStdString());
    // If nothing was saved, the variable simply stays unset.
    if (saved.isNotEmpty())
        ::setenv ("XDG_RUNTIME_DIR", saved.toRawUTF8(), 1);
}

TEST (LocalSocketInstanceFolder, UsesTheRuntimeFolderOrAPrivateOneInTmp)
{
    const auto saved = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);

    ::setenv ("XDG_RUNTIME_DIR", temp.getFullPathName().toRawUTF8(), 1);
    // An absolute path to an existing folder is taken as it is, with no subfolder added.
    EXPECT_EQ (LocalSocketInstance::findRuntimeFolder(), temp);

    ::setenv ("XDG_RUNTIME_DIR", "relative/path", 1);
    // A relative path is not accepted, so the private folder is used; with no shared folder passed
    // in, it lies in /tmp. User id 1000 gives /tmp/vellora-pro-1000, and the call also creates it
    // if needed.
    const auto fallback = LocalSocketInstance::findRuntimeFolder();
    EXPECT_EQ (fallback.getFullPathName(), "/tmp/vellora-pro-" + juce::String ((int) ::getuid()));
    EXPECT_TRUE (fallback.isDirectory());

    if (saved.isNotEmpty())
        ::setenv ("XDG_RUNTIME_DIR", saved.toRawUTF8(), 1);
    else
        ::unsetenv ("XDG_RUNTIME_DIR");
}

} // namespace vlp
