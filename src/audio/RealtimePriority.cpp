/*
 * Moves the calling thread to real-time scheduling. A request goes to RealtimeKit over a
 * short-lived system bus connection first; if that is not granted, the thread tries to set
 * SCHED_FIFO on itself. The bus calls block, so this belongs in a thread's setup and not in its
 * audio work. The process-wide switch is only stored here: raising a thread does not consult it,
 * so callers check it beforehand.
 */
#include "RealtimePriority.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vlp
{

namespace
{
constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kObject = "/org/freedesktop/RealtimeKit1";
constexpr const char* kSystemBus = "unix:path=/var/run/dbus/system_bus_socket";
constexpr int kCallTimeoutMs = 1000;

std::atomic<bool> requestsEnabled{true};

/** One integer property of the service; false when it cannot be read. */
bool readProperty (DBusConnection* bus, const char* name, std::int64_t& value)
{
    DBusMessage* call = dbus_message_new_method_call (kService, kObject, "org.freedesktop.DBus.Properties", "Get");
    if (call == nullptr)
        return false;

    // libdbus takes the address of a string pointer for each string argument, hence the local
    // variable.
    const char* interfaceName = kService;
    dbus_message_append_args (call, DBUS_TYPE_STRING, &interfaceName, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);

    DBusError error;
    dbus_error_init (&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block (bus, call, kCallTimeoutMs, &error);
    dbus_message_unref (call);
    // The error text is dropped: a timeout or an error reply shows up as a null reply, which is
    // all that is checked.
    dbus_error_free (&error);
    if (reply == nullptr)
        return false;

    bool ok = false;
    DBusMessageIter iter, variant;
    // Get wraps its result in a variant, so the number is read one level down. Both integer widths
    // are accepted and widened to 64 bits; for another type, value stays untouched.
    if (dbus_message_iter_init (reply, &iter) && dbus_message_iter_get_arg_type (&iter) == DBUS_TYPE_VARIANT)
    {
        dbus_message_iter_recurse (&iter, &variant);
        const int type = dbus_message_iter_get_arg_type (&variant);
        if (type == DBUS_TYPE_INT32)
        {
            dbus_int32_t v = 0;
            dbus_message_iter_get_basic (&variant, &v);
            value = v;
            ok = true;
        }
        else if (type == DBUS_TYPE_INT64)
        {
            dbus_int64_t v = 0;
            dbus_message_iter_get_basic (&variant, &v);
            value = v;
            ok = true;
        }
    }
    dbus_message_unref (reply);
    return ok;
}

/** A connection of its own to the system bus, at the address the environment names at this moment (the
    library's shared one keeps the first address it saw for the whole process). */
DBusConnection* openSystemBus()
{
    const char* named = std::getenv ("DBUS_SYSTEM_BUS_ADDRESS");
    DBusError error;
    dbus_error_init (&error);
    DBusConnection* bus = dbus_connection_open_private (named != nullptr ? named : kSystemBus, &error);
    dbus_error_free (&error);
    if (bus == nullptr)
        return nullptr;

    // Losing the bus must not end the process.
    dbus_connection_set_exit_on_disconnect (bus, false);
    dbus_error_init (&error);
    // The bus routes no method calls for a connection until it has registered.
    const bool registered = dbus_bus_register (bus, &error);
    dbus_error_free (&error);
    if (! registered)
    {
        // A private connection has to be closed before its last reference is dropped.
        dbus_connection_close (bus);
        dbus_connection_unref (bus);
        return nullptr;
    }
    return bus;
}

bool askRealtimeKit (int priority)
{
    DBusError error;
    dbus_error_init (&error);
    DBusConnection* bus = openSystemBus();
    if (bus == nullptr)
        return false;

    bool granted = false;
    std::int64_t maxPriority = 0, maxRunTimeUs = 0;
    if (readProperty (bus, "MaxRealtimePriority", maxPriority) && maxPriority > 0 &&
        readProperty (bus, "RTTimeUSecMax", maxRunTimeUs) && maxRunTimeUs > 0)
    {
        // The service only raises a process that limits its real-time run time to what it allows.
        rlimit limit{};
        // The limit is only ever lowered, and for the whole process: with 200000 allowed, an
        // unlimited hard limit becomes 200000, while one of 100000 stays. This has to precede the
        // request below.
        if (getrlimit (RLIMIT_RTTIME, &limit) == 0 &&
            (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > (rlim_t)maxRunTimeUs))
        {
            limit.rlim_cur = limit.rlim_max = (rlim_t)maxRunTimeUs;
            setrlimit (RLIMIT_RTTIME, &limit);
        }

        // The kernel's thread id, not the pthread handle, so this must run on the thread to be
        // raised.
        const dbus_uint64_t thread = (dbus_uint64_t)syscall (SYS_gettid);
        // With a maximum of 15, a wish for 20 becomes 15; 0 becomes 1. The check above for a
        // positive maximum keeps the clamp's bounds in order.
        const dbus_uint32_t wanted = (dbus_uint32_t)std::clamp<std::int64_t> (priority, 1, maxPriority);
        if (DBusMessage* call = dbus_message_new_method_call (kService, kObject, kService, "MakeThreadRealtime"))
        {
            dbus_message_append_args (call, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &wanted, DBUS_TYPE_INVALID);
            dbus_error_init (&error);
            if (DBusMessage* reply = dbus_connection_send_with_reply_and_block (bus, call, kCallTimeoutMs, &error))
            {
                granted = dbus_message_get_type (reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
                dbus_message_unref (reply);
            }
            dbus_error_free (&error);
            dbus_message_unref (call);
        }
    }

    dbus_connection_close (bus);
    dbus_connection_unref (bus);
    return granted;
}

bool setFifo (int priority)
{
    const int lowest = sched_get_priority_min (SCHED_FIFO), highest = sched_get_priority_max (SCHED_FIFO);
    sched_param param{};
    param.sched_priority = std::clamp (priority, lowest, highest);
    // The reset flag keeps threads and processes started from this one from inheriting its
    // real-time priority.
    return pthread_setschedparam (pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}
} // namespace

RealtimeGrant raiseThreadToRealtime (int priority)
{
    if (askRealtimeKit (priority))
        return RealtimeGrant::realtimeKit;
    // Succeeds only where the process has the privilege or resource limit for real-time
    // scheduling.
    if (setFifo (priority))
        return RealtimeGrant::schedFifo;
    return RealtimeGrant::none;
}

bool areRealtimeRequestsEnabled() noexcept
{
    return requestsEnabled.load();
}

void setRealtimeRequestsEnabled (bool shouldAsk) noexcept
{
    // Affects later checks only; a thread already raised keeps its priority.
    requestsEnabled.store (shouldAsk);
}

} // namespace vlp
