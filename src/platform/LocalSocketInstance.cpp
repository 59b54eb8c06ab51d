/*
 * Lets one program per folder run and passes the arguments of later starts to it. claim takes a
 * file lock and, with it held, binds a Unix socket; startListening then serves that socket on a
 * thread. A start whose claim fails can call handOver, which sends its arguments and waits for a
 * one-byte confirmation. The lock alone decides who is first, and the socket only carries
 * messages. createForUser combines a lock in the runtime folder with one in the settings folder.
 */
#include "LocalSocketInstance.h"
#include "SessionAndHomeInstance.h"
#include "StrictUtf8.h"
#include "SystemErrorText.h"
#include "SystemFolders.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

namespace vlp
{

namespace
{
    constexpr int kReadTimeoutMs = 2000; // a later start that connects but sends nothing is given up after this

    // A path that fills sun_path completely is refused, as the terminating zero needs a byte too:
    // with the 108 bytes Linux gives it, 107 is the longest path. Clearing the address first
    // supplies that zero.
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
        // A signal only interrupts the wait. The deadline is a fixed point in time, so the next
        // round waits for what is left and not for the full span again.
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

    // The kernel supplies the user id of the other end, not the message. If the query fails, the
    // connection counts as another user's.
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
        // Without a pipe the thread still works: run then polls in steps of 200 ms to notice that
        // it should exit.
        if (::pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
            wakePipe[0] = wakePipe[1] = -1;
        startThread();
    }

    ~Listener() override
    {
        // The order matters. Clearing the flag first silences calls already posted but not yet
        // run; the exit signal must be set before the byte wakes the thread, or it could go back
        // to waiting. The pipe is closed only after the thread has been stopped, because the
        // thread polls it.
        alive->store (false);
        signalThreadShouldExit();
        if (wakePipe[1] >= 0)
            [[maybe_unused]] auto written = ::write (wakePipe[1], "x", 1);
        // Longer than the 2000 ms that serve may spend reading, so a connection in progress can
        // run out by itself.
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
            // With the pipe present the wait has no time limit and costs nothing while idle. A
            // byte in the pipe is not read: it only brings the loop back to threadShouldExit.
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
        // One deadline covers the whole message, so a sender that trickles single bytes cannot
        // extend it.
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
            // Zero bytes mean that the sender has shut down its writing side, which marks the end
            // of the message; there is no length field.
            if (got == 0)
                break;
            // Checked before appending, so the block never grows beyond the limit.
            if (message.getSize() + (size_t) got > kMaxMessageBytes)
                return; // too long: not confirmed, nothing posted
            message.append (buffer, (size_t) got);
        }

        ::send (connection, "1", 1, MSG_NOSIGNAL);

        // The confirmation has already gone out: it says that the message arrived whole, not that
        // the handler has run.
        auto arguments = decodeArguments (message.getData(), message.getSize());
        // The call owns a share of the flag and a copy of the handler, so it may run after the
        // Listener is gone; it then finds false and does nothing.
        juce::MessageManager::callAsync ([flag = alive, h = handler, arguments]
                                         {
                                             if (flag->load() && h)
                                                 h (arguments);
                                         });
    }

    // Borrowed from LocalSocketInstance, which closes it after the listener has ended.
    int listenFd;
    Handler handler;
    int wakePipe[2] { -1, -1 };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
};

//==============================================================================
LocalSocketInstance::LocalSocketInstance (juce::File f, juce::String n) : folder (std::move (f)), name (std::move (n)) {}

LocalSocketInstance::~LocalSocketInstance()
{
    // The thread must end before the descriptor it polls is closed.
    stopListening();

    if (listenFd >= 0)
    {
        ::close (listenFd);
        ::unlink (getSocketFile().getFullPathName().toRawUTF8()); // ours: only the holder of the lock binds it
    }

    // Closing the descriptor gives up the lock. This comes after the unlink: otherwise a new
    // program could take the lock and bind its socket, and the unlink would remove that one.
    if (lockFd >= 0)
        ::close (lockFd);
}

// Uses XDG_RUNTIME_DIR when it names an existing folder, else a folder per user in sharedTemp,
// "vellora-pro-1000" for user id 1000. Returns an empty File, with the reason in problem if given,
// when that folder is not the user's own.
juce::File LocalSocketInstance::findRuntimeFolder (juce::String* problem, const juce::File& sharedTemp)
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    if (juce::File::isAbsolutePath (runtime) && juce::File (runtime).isDirectory())
        return juce::File (runtime);

    const auto fallback = sharedTemp.getChildFile ("vellora-pro-" + juce::String ((int) ::getuid()));
    const auto path = fallback.getFullPathName().toStdString();
    ::mkdir (path.c_str(), 0700);

    // /tmp is shared: a folder of that name that another user made first (or a link) would let the lock be held
    // by someone else. Our own folder is narrowed to the owner alone.
    struct stat info {};
    // The result of mkdir is not needed, since this look at the folder decides for new and old
    // ones alike. lstat does not follow a link, so a link fails the directory test.
    bool own = ::lstat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::getuid();
    // The mask picks the rights of group and others: 0755 leaves 055 and is narrowed, 0700 leaves
    // 0 and stays.
    if (own && (info.st_mode & 077) != 0)
        own = ::chmod (path.c_str(), 0700) == 0;

    if (own)
        return fallback;

    if (problem != nullptr)
        *problem = juce::String::fromUTF8 ("Vellora Pro kann nicht gestartet werden: ") + fallback.getFullPathName()
                 + juce::String::fromUTF8 (" ist kein eigener Ordner dieses Benutzers (er gehört einem anderen Benutzer "
                                           "oder ist kein Ordner). Bitte entfernen lassen oder XDG_RUNTIME_DIR setzen.");
    return {};
}

// Gives callers an ordinary instance whose claim fails at once with the reason set, in place of a
// null pointer.
std::unique_ptr<LocalSocketInstance> LocalSocketInstance::refusing (const juce::String& why)
{
    auto instance = std::make_unique<LocalSocketInstance> (juce::File(), "vellora-pro");
    instance->refusal = why;
    return instance;
}

// True means that this process holds the lock, even if no socket could be set up. False with a
// refusal text means that the lock could not be used at all; false without one means that another
// holder has it. A refusal is final for this object, while a lock held elsewhere can be tried
// again.
bool LocalSocketInstance::claim()
{
    if (refusal.isNotEmpty())
        return false;
    if (lockFd >= 0)
        return true;

    const auto lockFile = getLockFile();
    const auto refuse = [this, &lockFile] (const juce::String& what)
    {
        refusal = juce::String::fromUTF8 ("Vellora Pro kann nicht gestartet werden: die Sperrdatei ")
                + lockFile.getFullPathName() + " " + what
                + juce::String::fromUTF8 (". Bitte entfernen und Vellora Pro erneut starten.");
        // Resetting to -1 keeps the destructor from closing the same number a second time.
        if (lockFd >= 0)
            ::close (lockFd);
        lockFd = -1;
        return false;
    };

    if (folder == juce::File())
        return refuse (juce::String::fromUTF8 ("hat keinen Ordner"));

    // Never through a link, never blocking on a pipe: only a regular file of this user is a lock.
    lockFd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                     0600);
    if (lockFd < 0)
        return refuse (juce::String::fromUTF8 ("lässt sich nicht öffnen (") + systemErrorText (errno) + ")");

    // The checks ask the open descriptor and not the path, so they apply to the very file that is
    // locked next, even if the name is replaced meanwhile.
    struct stat info {};
    if (::fstat (lockFd, &info) != 0)
        return refuse (juce::String::fromUTF8 ("lässt sich nicht prüfen (") + systemErrorText (errno) + ")");
    if (! S_ISREG (info.st_mode))
        return refuse (juce::String::fromUTF8 ("ist keine gewöhnliche Datei, sondern ") + fileTypeText ((unsigned int) info.st_mode));
    if (info.st_uid != ::getuid())
        return refuse (juce::String::fromUTF8 ("gehört einem anderen Benutzer"));

    if (::flock (lockFd, LOCK_EX | LOCK_NB) != 0)
    {
        // The expected case of a program already running: it leaves refusal empty.
        const bool heldElsewhere = errno == EWOULDBLOCK;
        if (! heldElsewhere)
            return refuse (juce::String::fromUTF8 ("lässt sich nicht sperren (") + systemErrorText (errno) + ")");
        ::close (lockFd);
        lockFd = -1;
        return false;
    }

    // The lock is ours, so a socket file left here is from a program that ended without removing it.
    sockaddr_un address;
    // A path too long for a socket address costs only the handing over: listenFd stays -1 and
    // startListening then does nothing.
    if (! makeAddress (getSocketFile(), address))
        return true;

    ::unlink (address.sun_path);
    listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind fails on a path that exists, hence the unlink before it. A failure here leaves the lock
    // in place, so the program still starts as the only one.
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

    // Shared by the connection attempts and the wait for the confirmation, so retries shorten what
    // remains for the answer.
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
            // send may take only a part: if 4096 of 10000 bytes went out, the next round starts at
            // byte 4096.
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

            // The shutdown above ends the reading loop in serve; only the writing side is closed,
            // so the answer can still come back.
            char confirmation = 0;
            const bool confirmed = sent && waitFor (fd, POLLIN, deadline) && ::recv (fd, &confirmation, 1, 0) == 1
                                && confirmation == '1';
            ::close (fd);
            return confirmed;
        }

        ::close (fd);
        // Only failed connections are repeated. Once connected, the function returns whatever the
        // outcome, so it does not send the arguments twice.
        if (millisecondsLeft (deadline) == 0)
            return false;
        juce::Thread::sleep (50);
    }
}

void LocalSocketInstance::startListening (Handler handler)
{
    // The old thread ends first, so two listeners never accept on the same socket.
    stopListening();
    if (listenFd >= 0)
        listener = std::make_unique<Listener> (listenFd, std::move (handler));
}

void LocalSocketInstance::stopListening()
{
    // The socket itself stays open and bound, so listening can be started again.
    listener.reset();
}

// Each argument is its UTF-8 bytes and a zero: "a" and "bc" make the five bytes a, 0, b, c, 0. An
// empty argument is a lone zero and survives the trip.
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

    // Runs one step past the end so that a last part without a zero is taken as well. For a, 0, b,
    // c, 0 it cuts at 1 and 4, and at 5 finds a length of 0 and adds nothing.
    for (size_t i = 0; i <= size; ++i)
    {
        if (i < size && bytes[i] != 0)
            continue;
        const auto length = (int) (i - start);
        // A part that is not strict UTF-8 is left out, and the others keep their order.
        if ((i < size || length > 0) && isStrictUtf8 (bytes + start, (std::size_t) length))
            arguments.add (juce::String::fromUTF8 (bytes + start, length));
        start = i + 1;
    }
    return arguments;
}

//==============================================================================
std::unique_ptr<SingleInstance> SingleInstance::createForUser()
{
    juce::String problem;
    const auto folder = LocalSocketInstance::findRuntimeFolder (&problem);
    if (folder == juce::File())
        return LocalSocketInstance::refusing (problem);

    // The home's lock lives with the settings; a folder that takes no file (a read-only home) holds no settings or
    // log of a second program either, and does not stop the start.
    const auto homeFolder = getAppDataFolder();
    homeFolder.createDirectory();
    struct statvfs volume {};
    // Two instances with the same folder and name would compete for one lock, hence the
    // comparison. access asks for the user's rights, statvfs whether the volume is mounted
    // read-only; if a test fails, only the runtime folder's lock is used.
    const bool writable = homeFolder != folder && ::access (homeFolder.getFullPathName().toRawUTF8(), W_OK) == 0
                       && ::statvfs (homeFolder.getFullPathName().toRawUTF8(), &volume) == 0
                       && (volume.f_flag & ST_RDONLY) == 0;
    return std::make_unique<SessionAndHomeInstance> (
        std::make_unique<LocalSocketInstance> (folder, "vellora-pro"),
        writable ? std::make_unique<LocalSocketInstance> (homeFolder, "vellora-pro") : nullptr, homeFolder);
}

} // namespace vlp
