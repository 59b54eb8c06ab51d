/*
 * Checks how a thread obtains real-time scheduling, first by direct request and then through an
 * opened audio device. The first test runs a fake RealtimeKit on a private D-Bus daemon, whose
 * address replaces the system bus address in the environment, and lets a worker thread ask while
 * the fake grants, refuses or is gone. The fake answers on its own thread and shares atomics with
 * the test. The second test opens a device on a private sound server and reads the policy of its
 * stream thread from the kernel. Expectations depend on whether the process itself may use
 * SCHED_FIFO.
 */
#include "audio/PulseAudioDeviceType.h"
#include "audio/RealtimePriority.h"
#include "support/PrivateSoundServer.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <dbus/dbus.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vlp::test
{
namespace
{

// The kernel's thread number, as used by /proc/self/task and sched_getscheduler; pthread_self
// gives a different kind of handle.
pid_t threadId()
{
    return (pid_t)syscall (SYS_gettid);
}

/** The scheduling policy of a thread of this process, without the reset-on-fork flag. */
int policyOf (pid_t thread)
{
    // The kernel reports the flag combined with the policy, so a SCHED_FIFO thread that has it set
    // would not compare equal to SCHED_FIFO.
    return sched_getscheduler (thread) & ~SCHED_RESET_ON_FORK;
}

/** Whether this process may use SCHED_FIFO by itself (root, or a real-time limit above 0). */
bool mayUseFifo()
{
    rlimit limit{};
    // The soft limit counts here, since that is the one the kernel enforces.
    return geteuid() == 0 || (getrlimit (RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0);
}

/** The thread of this process with that name, or -1. */
pid_t findThread (const juce::String& name)
{
    // Each directory is named after a thread number and its comm file holds the thread's name plus
    // a newline, hence the trim. Linux keeps at most 15 characters of a name; "Vellora Stream" has
    // 14.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                            juce::File::findDirectories))
        if (entry.getFile().getChildFile ("comm").loadFileAsString().trim() == name)
            return (pid_t)entry.getFile().getFileName().getIntValue();
    return -1;
}

/** Puts the calling thread back to normal scheduling. */
void backToNormal()
{
    // SCHED_OTHER accepts only priority 0, which the empty braces provide.
    sched_param param{};
    pthread_setschedparam (pthread_self(), SCHED_OTHER, &param);
}

/**
    A stand-in for the desktop's RealtimeKit on a bus of the test's own, pointed at as the system bus: it announces
    its limits, records what it is asked and answers as told.
*/
class FakeRealtimeKit
{
public:
    // The order matters: the daemon must listen before anyone connects, the environment must point
    // to it before the system bus is opened, and the name must be owned before calls are served. A
    // step that fails leaves ready false and the reason in why.
    FakeRealtimeKit() : folder (makeTempFolder ("vlp-rtkit"))
    {
        const auto socket = folder.getChildFile ("bus").getFullPathName().toStdString();
        // Kept in a variable because argv holds a pointer into it.
        std::string address = "--address=unix:path=" + socket;
        // With --nofork the spawned process is the daemon itself, so its pid can be signalled and
        // waited for at the end.
        const char* argv[] = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", address.c_str(), nullptr};
        if (::posix_spawn (&daemon, argv[0], nullptr, nullptr, const_cast<char**> (argv), environ) != 0)
        {
            why = "cannot start dbus-daemon";
            return;
        }
        // Waits up to 5 s (250 times 20 ms) for the daemon to create its socket.
        for (int i = 0; i < 250 && ! folder.getChildFile ("bus").exists(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));

        const char* old = std::getenv ("DBUS_SYSTEM_BUS_ADDRESS");
        // Copied before setenv, which may invalidate the pointer. An empty optional records that
        // the variable was not set, so the destructor removes it instead of setting it to an empty
        // string.
        oldAddress = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
        ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);

        DBusError error;
        dbus_error_init (&error);
        // A private connection keeps the fake's traffic apart from the connection libdbus shares
        // within the process, and it must be closed explicitly.
        connection = dbus_bus_get_private (DBUS_BUS_SYSTEM, &error);
        // Copied before the error is freed, since the message belongs to it.
        why = error.message != nullptr ? error.message : "";

        dbus_error_free (&error);
        if (connection == nullptr)
            return;
        // Bus connections end the whole process on disconnect by default.
        dbus_connection_set_exit_on_disconnect (connection, false);
        dbus_error_init (&error);
        const int owner = dbus_bus_request_name (connection, "org.freedesktop.RealtimeKit1", 0, &error);
        dbus_error_free (&error);
        if (owner != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        {
            why = "the service's name is taken";
            return;
        }
        // From here on the serving thread reads the connection; the test talks to it through the
        // atomics.
        serving = std::thread ([this] { serve(); });
        ready = true;
    }

    // Undoes the constructor in a safe order: the serving thread ends before its connection is
    // closed, and the daemon ends before its folder is deleted. It also copes with a constructor
    // that gave up halfway.
    ~FakeRealtimeKit()
    {
        stopping = true;
        if (serving.joinable())
            serving.join();
        if (connection != nullptr)
        {
            dbus_connection_close (connection);
            dbus_connection_unref (connection);
        }
        if (oldAddress.has_value())
            ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", oldAddress->c_str(), 1);
        else
            ::unsetenv ("DBUS_SYSTEM_BUS_ADDRESS");
        // kill with -1 would address every process the user may signal, so the initial value must
        // not get through.
        if (daemon > 0)
        {
            ::kill (daemon, SIGTERM);
            // Waiting collects the exit status, so no zombie remains.
            int status = 0;
            ::waitpid (daemon, &status, 0);
        }
        folder.deleteRecursively();
    }

    // Lower than the 20 the test asks for, so a request cut to the limit shows up as 15.
    static constexpr dbus_int32_t kMaxPriority = 15;
    static constexpr dbus_int64_t kMaxRunTimeUs = 200000;

    /** The service leaves the bus: calls to it find nobody. */
    void leave()
    {
        // A handshake: serve() clears the flag once the name is released. The wait is bounded at
        // about 2 s.
        leaveRequest = true;
        for (int i = 0; i < 200 && leaveRequest; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    bool ready = false;
    std::string why; // when not ready
    std::atomic<bool> grantRequests{true};
    std::atomic<std::uint64_t> askedThread{0};
    std::atomic<std::uint32_t> askedPriority{0};

private:
    void serve()
    {
        // Waits at most 50 ms for traffic, so a stop or leave request is noticed soon; a lost
        // connection ends the loop too.
        while (! stopping && dbus_connection_read_write (connection, 50))
        {
            while (DBusMessage* message = dbus_connection_pop_message (connection))
            {
                answer (message);
                // Popping handed over the reference, so it is released here.
                dbus_message_unref (message);
            }
            if (leaveRequest)
            {
                // On this thread, which reads the connection: the bus's answer must not be taken for a call.
                DBusError error;
                dbus_error_init (&error);
                dbus_bus_release_name (connection, "org.freedesktop.RealtimeKit1", &error);
                dbus_error_free (&error);
                leaveRequest = false;
            }
        }
    }

    // Answers property reads and real-time requests. Other messages, such as the bus's own
    // signals, leave reply null and get no answer.
    void answer (DBusMessage* message)
    {
        DBusMessage* reply = nullptr;
        if (dbus_message_is_method_call (message, "org.freedesktop.DBus.Properties", "Get"))
        {
            const char* interfaceName = nullptr;
            const char* property = nullptr;
            // The strings point into the message and must not be freed; they last until serve()
            // releases it.
            dbus_message_get_args (message, nullptr, DBUS_TYPE_STRING, &interfaceName, DBUS_TYPE_STRING, &property,
                                   DBUS_TYPE_INVALID);
            reply = dbus_message_new_method_return (message);
            DBusMessageIter iter, variant;
            dbus_message_iter_init_append (reply, &iter);
            // This property is a 64-bit number ("x"). Any other name gets the priority limit as a
            // 32-bit one ("i"). The signature has to match the appended type.
            if (std::string (property) == "RTTimeUSecMax")
            {
                dbus_message_iter_open_container (&iter, DBUS_TYPE_VARIANT, "x", &variant);
                dbus_message_iter_append_basic (&variant, DBUS_TYPE_INT64, &kMaxRunTimeUs);
            }
            else
            {
                dbus_message_iter_open_container (&iter, DBUS_TYPE_VARIANT, "i", &variant);
                dbus_message_iter_append_basic (&variant, DBUS_TYPE_INT32, &kMaxPriority);
            }
            dbus_message_iter_close_container (&iter, &variant);
        }
        else if (dbus_message_is_method_call (message, "org.freedesktop.RealtimeKit1", "MakeThreadRealtime"))
        {
            dbus_uint64_t thread = 0;
            dbus_uint32_t priority = 0;
            dbus_message_get_args (message, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &priority,
                                   DBUS_TYPE_INVALID);
            // Stored before the reply goes out, so a caller that has its answer can rely on both
            // values.
            askedThread = thread;
            askedPriority = priority;
            reply = grantRequests.load() ? dbus_message_new_method_return (message)
                                  : dbus_message_new_error (message, "org.freedesktop.DBus.Error.AccessDenied", "no");
        }
        if (reply != nullptr)
        {
            dbus_connection_send (connection, reply, nullptr);
            // Sending only queues the reply; the flush writes it out before the thread waits
            // again.
            dbus_connection_flush (connection);
            dbus_message_unref (reply);
        }
    }

    juce::File folder;
    pid_t daemon = -1;
    std::optional<std::string> oldAddress;
    DBusConnection* connection = nullptr;
    std::thread serving;
    std::atomic<bool> stopping{false};
    // Set by leave(), cleared by serve().
    std::atomic<bool> leaveRequest{false};
};

// The desktop's way first: RealtimeKit is asked for the calling thread within the priority it allows, after the
// process limited its real-time run time as the service demands. A service that refuses, or none at all, leaves
// SCHED_FIFO where the process's limits allow it, else nothing, without a word.
TEST (RealtimePriorityTest, AsksRealtimeKitFirstThenTriesFifoThenGivesUpSilently)
{
    // The row without a service must stay last: once the fake has left the bus, it does not take
    // its name again.
    struct Row
    {
        bool service, grants;
        const char* shows;
    } rows[] = {
        {true, true, "a service that grants"},
        {true, false, "a service that refuses"},
        {false, false, "no service on the bus"},
    };

    // One bus for the whole test: the library keeps the first address of the system bus it used.
    FakeRealtimeKit kit;
    if (! kit.ready)
        GTEST_SKIP() << "no private bus (dbus-daemon, package dbus): " << kit.why;

    for (const auto& row : rows)
    {
        kit.grantRequests = row.grants;
        // Cleared so that a row cannot pass on the values of the row before.
        kit.askedThread = 0;
        kit.askedPriority = 0;
        if (! row.service)
            kit.leave();

        std::atomic<pid_t> tid{0};
        RealtimeGrant grant = RealtimeGrant::none;
        int policy = -1;
        // A fresh thread for each row keeps the test's own thread out of real-time scheduling.
        std::thread worker ([&]
                            {
                                tid = threadId();
                                grant = raiseThreadToRealtime (20);
                                // Read on the worker before it goes back to normal, or the raised
                                // policy would be lost.
                                policy = policyOf (threadId());
                                backToNormal();
                            });
        worker.join();

        const auto expected = row.grants ? RealtimeGrant::realtimeKit
                                         : (mayUseFifo() ? RealtimeGrant::schedFifo : RealtimeGrant::none);
        EXPECT_EQ ((int)grant, (int)expected) << row.shows;
        // A grant by the fake is not checked for policy, because the fake only answers and changes
        // no scheduling.
        if (grant == RealtimeGrant::schedFifo)
            EXPECT_EQ (policy, SCHED_FIFO) << row.shows;
        if (grant == RealtimeGrant::none)
            EXPECT_EQ (policy, SCHED_OTHER) << row.shows;
        if (row.service)
        {
            // Holds for the refusing row as well: the service was asked before the fallback was
            // tried.
            EXPECT_EQ (kit.askedThread.load(), (std::uint64_t)tid.load()) << row.shows << ": the calling thread";
            EXPECT_EQ (kit.askedPriority.load(), (std::uint32_t)FakeRealtimeKit::kMaxPriority)
                << row.shows << ": within the service's ceiling";
            rlimit limit{};
            getrlimit (RLIMIT_RTTIME, &limit);
            // RLIMIT_RTTIME counts microseconds, like the limit the fake announces, so the hard
            // limit may be 200000 at most.
            EXPECT_LE (limit.rlim_max, (rlim_t)FakeRealtimeKit::kMaxRunTimeUs) << row.shows;
        }
    }
}

// The stream's own thread asks when the device opens (and only when asked to ask); the device plays either way.
TEST (RealtimePriorityTest, SoundServerStreamThreadRunsRealtimeWhereTheLimitsAllow)
{
    PrivateSoundServer server;
    if (server.getStartError().isNotEmpty())
        GTEST_SKIP() << "Kein eigener Soundserver: " << server.getStartError();
    ASSERT_TRUE (server.addSink ("cable", "CABLE Input"));

    for (const bool ask : {true, false})
    {
        // Set before the device opens, because the stream's thread asks at that time.
        setRealtimeRequestsEnabled (ask);
        PulseAudioDeviceType type;
        type.scanForDevices();
        std::unique_ptr<juce::AudioIODevice> device (type.createDevice ("CABLE Input", {}));
        ASSERT_NE (device, nullptr);
        // The 3 is a channel mask with bits 0 and 1 set, so two outputs and no inputs.
        ASSERT_EQ (device->open ({}, 3, 48000.0, 256), "");

        pid_t thread = -1;
        // The thread may take a moment to start and take its name; the search goes on for about 1
        // s.
        for (int i = 0; i < 100 && (thread = findThread ("Vellora Stream")) < 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        ASSERT_GT (thread, 0) << "the stream's thread carries its name";
        // The name can appear before the policy changes, so this waits again, but only where a
        // change is expected.
        for (int i = 0; i < 100 && ask && mayUseFifo() && policyOf (thread) != SCHED_FIFO; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        EXPECT_EQ (policyOf (thread), ask && mayUseFifo() ? SCHED_FIFO : SCHED_OTHER) << "asked: " << ask;
        device->close();
    }
    // The switch outlives the devices, so it is turned back on for tests that run later in this
    // process.
    setRealtimeRequestsEnabled (true);
}

} // namespace
} // namespace vlp::test
