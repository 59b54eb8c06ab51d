// Linked into every suite but the end-to-end one. A unit test never reaches a sound server of the machine, nor the
// JACK server the test command starts for the end-to-end tests: the framework's JACK and ALSA types, the sound
// server's libraries and the ALSA plugins in front of them all find nothing at once. Clients of one JACK server
// opened and closed by many test processes side by side have been seen to hang inside the JACK library. A test
// that needs a sound server starts a private one (PrivateSoundServer), which points these variables at itself for
// its lifetime.

#include <cstdlib>

namespace
{
[[maybe_unused]] const bool noSoundServers = []
{
    ::setenv ("JACK_DEFAULT_SERVER", "vlp-unit-tests-have-no-jack-server", 1);
    ::setenv ("PULSE_SERVER", "unix:/nonexistent/vlp-unit-tests-have-no-sound-server", 1);
    // Nor the machine's RealtimeKit, which the sound-server streams ask for real-time priority.
    ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vlp-unit-tests-have-no-system-bus", 1);
    return true;
}();
} // namespace
