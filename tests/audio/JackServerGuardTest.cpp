#include "audio/DeviceListCache.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace vlp::test
{
namespace
{

/** A listening socket where jackd puts the one of a server with this name. */
class FakeJackSocket
{
public:
    explicit FakeJackSocket (const std::string& serverName)
        : path ("/dev/shm/jack_" + serverName + "_" + std::to_string (::getuid()) + "_0")
    {
        fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy (address.sun_path, sizeof (address.sun_path) - 1);
        bound = fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && ::listen (fd, 1) == 0;
    }

    ~FakeJackSocket()
    {
        if (fd >= 0)
            ::close (fd);
        ::unlink (path.c_str());
    }

    std::string path;
    int fd = -1;
    bool bound = false;
};

} // namespace

// The JACK library is asked only while the named server's socket is there: it follows the server's name, comes
// when the socket appears and goes with it; a plain file of that name is no server.
TEST (JackServerGuardTest, AsksOnlyWhileTheNamedServersSocketIsThere)
{
    const ScopedEnv promiscuous ("JACK_PROMISCUOUS_SERVER", std::nullopt);
    const auto name = "vlp-guard-" + std::to_string (::getpid());
    const ScopedEnv server ("JACK_DEFAULT_SERVER", juce::String (name));
    EXPECT_FALSE (DeviceListCache::jackServerMayAnswer());

    {
        FakeJackSocket socket (name);
        ASSERT_TRUE (socket.bound) << socket.path;
        EXPECT_TRUE (DeviceListCache::jackServerMayAnswer());

        const ScopedEnv other ("JACK_DEFAULT_SERVER", juce::String (name + "-other"));
        EXPECT_FALSE (DeviceListCache::jackServerMayAnswer()) << "another server's socket";
    }
    EXPECT_FALSE (DeviceListCache::jackServerMayAnswer()) << "the socket went with its server";

    const juce::File plain ("/dev/shm/jack_" + name + "_" + std::to_string (::getuid()) + "_0");
    ASSERT_TRUE (plain.replaceWithText ("x"));
    EXPECT_FALSE (DeviceListCache::jackServerMayAnswer());
    plain.deleteFile();
}

// With no server listening the look needs no client: the empty list is kept, the same look each time.
TEST (JackServerGuardTest, WithoutAServerTheLookKeepsTheEmptyListWithoutAClient)
{
    const ScopedEnv promiscuous ("JACK_PROMISCUOUS_SERVER", std::nullopt);
    const ScopedEnv server ("JACK_DEFAULT_SERVER", juce::String ("vlp-none-" + std::to_string (::getpid())));
    DeviceListCache cache;
    const auto first = cache.stampOf ("JACK");
    ASSERT_TRUE (first.has_value()) << "a library without a server is still a look";
    cache.store ("JACK", *first, {}, {});
    const auto again = cache.find ("JACK", true);
    ASSERT_TRUE (again.names.has_value()) << "kept, not scanned again";
    EXPECT_TRUE (again.names->isEmpty());
}

} // namespace vlp::test
