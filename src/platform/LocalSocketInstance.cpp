#include "LocalSocketInstance.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vlp
{

namespace
{
    constexpr int kReadTimeoutMs = 2000; // a later start that connects but sends nothing is given up after this

    bool makeAddress (const juce::File& file, sockaddr_un& address)
    {
        const auto path = file.getFullPathName().toStdString();
        address = {};
        address.sun_family = AF_UNIX;
        if (path.empty() || path.size() >= sizeof (address.sun_path))
            return false;
        std::copy (path.begin(), path.end(), address.sun_path);
        return true;
    }

    int millisecondsLeft (juce::uint32 deadline)
    {
        const auto now = juce::Time::getMillisecondCounter();
        return now >= deadline ? 0 : (int) (deadline - now);
    }

    /** Waits until the descriptor is ready for the events; false on timeout or error. */
    bool waitFor (int fd, short events, juce::uint32 deadline)
    {
        for (;;)
        {
            pollfd entry { fd, events, 0 };
            const int result = ::poll (&entry, 1, millisecondsLeft (deadline));
            if (result > 0)
                return true;
            if (result == 0 || errno != EINTR)
                return false;
        }
    }

    bool sameUser (int connection)
    {
        ucred credentials {};
        socklen_t length = sizeof (credentials);
        return ::getsockopt (connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
            && credentials.uid == ::getuid();
    }
} // namespace

//==============================================================================
/** Accepts later starts on its own thread and posts their arguments to the message thread. */
class LocalSocketInstance::Listener final : private juce::Thread
{
public:
    Listener (int socketFd, Handler h)
        : juce::Thread ("Vellora Instance"), listenFd (socketFd), handler (std::move (h))
    {
        if (::pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
            wakePipe[0] = wakePipe[1] = -1;
        startThread();
    }

    ~Listener() override
    {
        alive->store (false);
        signalThreadShouldExit();
        if (wakePipe[1] >= 0)
            [[maybe_unused]] auto written = ::write (wakePipe[1], "x", 1);
        stopThread (4000);
        for (int fd : wakePipe)
            if (fd >= 0)
                ::close (fd);
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            pollfd entries[2] = { { listenFd, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
            const int ready = ::poll (entries, wakePipe[0] >= 0 ? 2 : 1, wakePipe[0] >= 0 ? -1 : 200);
            if (ready <= 0 || (entries[0].revents & POLLIN) == 0)
                continue;

            const int connection = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;

            serve (connection);
            ::close (connection);
        }
    }

    void serve (int connection)
    {
        if (! sameUser (connection))
            return;

        juce::MemoryBlock message;
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) kReadTimeoutMs;
        char buffer[4096];

        for (;;)
        {
            if (threadShouldExit() || ! waitFor (connection, POLLIN, deadline))
                return;
            const auto got = ::recv (connection, buffer, sizeof (buffer), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return;
            if (got == 0)
                break;
            if (message.getSize() + (size_t) got > kMaxMessageBytes)
                return; // too long: not confirmed, nothing posted
            message.append (buffer, (size_t) got);
        }

        ::send (connection, "1", 1, MSG_NOSIGNAL);

        auto arguments = decodeArguments (message.getData(), message.getSize());
        juce::MessageManager::callAsync ([flag = alive, h = handler, arguments]
                                         {
                                             if (flag->load() && h)
                                                 h (arguments);
                                         });
    }

    int listenFd;
    Handler handler;
    int wakePipe[2] { -1, -1 };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
};

//==============================================================================
LocalSocketInstance::LocalSocketInstance (juce::File f, juce::String n) : folder (std::move (f)), name (std::move (n)) {}

LocalSocketInstance::~LocalSocketInstance()
{
    stopListening();

    if (listenFd >= 0)
    {
        ::close (listenFd);
        ::unlink (getSocketFile().getFullPathName().toRawUTF8()); // ours: only the holder of the lock binds it
    }

    if (lockFd >= 0)
        ::close (lockFd);
}

juce::File LocalSocketInstance::findRuntimeFolder()
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    if (juce::File::isAbsolutePath (runtime) && juce::File (runtime).isDirectory())
        return juce::File (runtime);

    const auto fallback = juce::File ("/tmp").getChildFile ("vellora-pro-" + juce::String ((int) ::getuid()));
    ::mkdir (fallback.getFullPathName().toRawUTF8(), 0700);

    struct stat info {};
    if (::lstat (fallback.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode)
        || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return {};

    return fallback;
}

bool LocalSocketInstance::claim()
{
    if (folder == juce::File() || lockFd >= 0)
        return true;

    lockFd = ::open (getLockFile().getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0)
        return true; // nothing to check against: start rather than refuse

    if (::flock (lockFd, LOCK_EX | LOCK_NB) != 0)
    {
        const bool heldElsewhere = errno == EWOULDBLOCK;
        ::close (lockFd);
        lockFd = -1;
        return ! heldElsewhere;
    }

    // The lock is ours, so a socket file left here is from a program that ended without removing it.
    sockaddr_un address;
    if (! makeAddress (getSocketFile(), address))
        return true;

    ::unlink (address.sun_path);
    listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd >= 0
        && (::bind (listenFd, (const sockaddr*) &address, sizeof (address)) != 0 || ::listen (listenFd, 8) != 0))
    {
        ::close (listenFd);
        listenFd = -1;
    }
    return true;
}

bool LocalSocketInstance::handOver (const juce::StringArray& arguments)
{
    sockaddr_un address;
    if (! makeAddress (getSocketFile(), address))
        return false;

    const auto message = encodeArguments (arguments);
    if (message.getSize() > kMaxMessageBytes)
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) kHandOverTimeoutMs;

    // The running program binds its socket right after taking the lock: retry while it is starting.
    for (;;)
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;

        if (::connect (fd, (const sockaddr*) &address, sizeof (address)) == 0)
        {
            bool sent = true;
            for (size_t done = 0; sent && done < message.getSize();)
            {
                const auto n = ::send (fd, (const char*) message.getData() + done, message.getSize() - done,
                                       MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                sent = n > 0;
                done += n > 0 ? (size_t) n : 0;
            }
            ::shutdown (fd, SHUT_WR);

            char confirmation = 0;
            const bool confirmed = sent && waitFor (fd, POLLIN, deadline) && ::recv (fd, &confirmation, 1, 0) == 1
                                && confirmation == '1';
            ::close (fd);
            return confirmed;
        }

        ::close (fd);
        if (millisecondsLeft (deadline) == 0)
            return false;
        juce::Thread::sleep (50);
    }
}

void LocalSocketInstance::startListening (Handler handler)
{
    stopListening();
    if (listenFd >= 0)
        listener = std::make_unique<Listener> (listenFd, std::move (handler));
}

void LocalSocketInstance::stopListening()
{
    listener.reset();
}

juce::MemoryBlock LocalSocketInstance::encodeArguments (const juce::StringArray& arguments)
{
    juce::MemoryBlock block;
    for (const auto& argument : arguments)
    {
        const char* utf8 = argument.toRawUTF8();
        block.append (utf8, std::strlen (utf8) + 1);
    }
    return block;
}

juce::StringArray LocalSocketInstance::decodeArguments (const void* data, size_t size)
{
    juce::StringArray arguments;
    const auto* bytes = static_cast<const char*> (data);
    size_t start = 0;

    for (size_t i = 0; i <= size; ++i)
    {
        if (i < size && bytes[i] != 0)
            continue;
        const auto length = (int) (i - start);
        if ((i < size || length > 0) && juce::CharPointer_UTF8::isValidString (bytes + start, length))
            arguments.add (juce::String::fromUTF8 (bytes + start, length));
        start = i + 1;
    }
    return arguments;
}

//==============================================================================
std::unique_ptr<SingleInstance> SingleInstance::createForUser()
{
    return std::make_unique<LocalSocketInstance> (LocalSocketInstance::findRuntimeFolder(), "vellora-pro");
}

} // namespace vlp
