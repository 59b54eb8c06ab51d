#pragma once

#include <juce_core/juce_core.h>

#include <pulse/pulseaudio.h>

#include <chrono>

namespace vlp
{

/** One short-lived connection to the sound server (PulseAudio, or PipeWire's pulse server) on a mainloop of
    its own, driven on the calling thread until an answer arrives, the connection fails or the time is up.
    It never starts a server; the server is the one the environment names (PULSE_SERVER, else the user's
    runtime folder). */
class PulseSession
{
public:
    explicit PulseSession (int timeoutMs);
    ~PulseSession();

    bool isConnected() const noexcept { return connected; }
    pa_context* get() const noexcept { return context; }

    /** Runs an operation to its end; false when the connection broke or the time ran out first. */
    bool finish (pa_operation* operation, const bool& done);

    /** A text from the server as a string; a null pointer gives the empty text. */
    static juce::String fromServer (const char* text);

private:
    template <typename Condition>
    bool runUntil (Condition&& condition);

    std::chrono::steady_clock::time_point deadline;
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool connected = false;

    JUCE_DECLARE_NON_COPYABLE (PulseSession)
};

} // namespace vlp
