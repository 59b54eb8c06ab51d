#pragma once

#include <juce_core/juce_core.h>

namespace vlp
{

/** The virtual cable on the sound server (PulseAudio, or PipeWire's pulse server): an output that plays nowhere,
    described "CABLE Input", and a microphone that records what it plays, described "CABLE Output". Other programs
    record "CABLE Output" as if it were a microphone. The cable lives until the sound server restarts (a log-out). */
namespace VirtualCable
{
    /** The two `pactl` commands that make the cable by hand, one a line (the README gives the same). */
    juce::StringArray commands();

    /** Loads the cable's two modules into the server the environment names, through libpulse. When the second is
        refused the first is unloaded again, so that no half cable stays behind. Returns a German error text with
        the server's own reason, empty on success. Message thread; waits at most timeoutMs in all. */
    juce::String create (int timeoutMs = 2000);
} // namespace VirtualCable

} // namespace vlp
