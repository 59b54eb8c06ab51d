/*
 * Connects to the sound server and waits for its answers by turning a private main loop on the
 * calling thread. The constructor sets one deadline that connecting and later finish() calls
 * share, so time spent on one leaves less for the next. Callbacks run inside runUntil(), and there
 * the flag given to finish() turns true.
 */
#include "PulseSession.h"

#include <algorithm>

namespace vlp
{

PulseSession::PulseSession (int timeoutMs)
    : deadline (std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs))
{
    loop = pa_mainloop_new();
    if (loop == nullptr)
        return;
    context = pa_context_new (pa_mainloop_get_api (loop), "Vellora Pro");
    if (context == nullptr)
        return;
    if (pa_context_connect (context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return;

    runUntil ([this]
              {
                  const auto state = pa_context_get_state (context);
                  return state == PA_CONTEXT_READY || ! PA_CONTEXT_IS_GOOD (state);
              });
    // The wait also ends on failure or timeout, so the state is read again.
    connected = pa_context_get_state (context) == PA_CONTEXT_READY;
}

PulseSession::~PulseSession()
{
    // The context goes first because it works through the loop's API.
    if (context != nullptr)
    {
        pa_context_disconnect (context);
        pa_context_unref (context);
    }
    if (loop != nullptr)
        pa_mainloop_free (loop);
}

bool PulseSession::finish (pa_operation* operation, const bool& done)
{
    if (operation == nullptr)
        return false;
    const bool ok = runUntil ([&] { return done; });
    // Cancelling keeps the callback from running later and writing to a flag that may be gone by
    // then.
    if (! ok)
        pa_operation_cancel (operation);
    pa_operation_unref (operation);
    return ok && done;
}

juce::String PulseSession::fromServer (const char* text)
{
    return text != nullptr ? juce::String::fromUTF8 (text) : juce::String();
}

template <typename Condition>
bool PulseSession::runUntil (Condition&& condition)
{
    while (! condition())
    {
        if (context == nullptr || ! PA_CONTEXT_IS_GOOD (pa_context_get_state (context)))
            return false;

        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds> (deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;

        // A turn waits 100 ms at most: with 250 ms left it gets 100000 µs, with 40 ms left 40000.
        // The cap also keeps the value within an int.
        if (pa_mainloop_prepare (loop, (int) std::min<long long> (left.count(), 100000)) < 0
            || pa_mainloop_poll (loop) < 0 || pa_mainloop_dispatch (loop) < 0)
            return false;
    }
    return true;
}

} // namespace vlp
