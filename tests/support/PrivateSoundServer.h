#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

namespace vlp
{

/** A sound server of the test's own: its own runtime and home folders in a temporary folder. PulseAudio gets a
    socket that takes clients without a cookie and no modules but those the test loads; PipeWire runs with its
    session manager and its pulse server on a session bus of its own. The constructor starts it and points this
    process's sound clients (libpulse, pactl) at it; the destructor stops it. Works as root too. */
class PrivateSoundServer
{
public:
    enum class Kind
    {
        pulseAudio,
        pipeWire
    };

    /** startupConfig: for PulseAudio a start-up script (default.pa lines) run instead of the modules this class
        loads; for PipeWire a drop-in file of its pulse server. Empty: none. */
    explicit PrivateSoundServer (Kind kind = Kind::pulseAudio, const juce::String& startupConfig = {});
    ~PrivateSoundServer();

    Kind getKind() const noexcept { return kind; }
    static const char* nameOf (Kind kind) { return kind == Kind::pipeWire ? "PipeWire" : "PulseAudio"; }

    /** Empty when the server answers; otherwise why it could not start (the test then skips). */
    const juce::String& getStartError() const noexcept { return startError; }

    /** Runs pactl with the arguments against this server; its output, or an empty text on failure. */
    juce::String pactl (const juce::StringArray& arguments, bool* succeeded = nullptr) const;

    /** Loads a module; false on failure. */
    bool loadModule (const juce::StringArray& moduleAndArguments) const;

    /** A source that records nothing, described as given. */
    bool addSource (const juce::String& name, const juce::String& description) const;

    /** An output that plays nowhere (its monitor becomes a source "Monitor of ..."), described as given. */
    bool addSink (const juce::String& name, const juce::String& description) const;

    /** A source that records what the sink `master` plays, described as given (the virtual cable's recording side). */
    bool addRemappedMonitor (const juce::String& name, const juce::String& master, const juce::String& description) const;

    /** The server's default source as pactl reports it. */
    juce::String defaultSource() const;

    /** Loads a module and returns its index; -1 on failure. */
    int load (const juce::StringArray& moduleAndArguments) const;

    /** Unloads a module by its index; false on failure. */
    bool unload (int moduleIndex) const;

    /** Runs one command line through the shell exactly as a user would type it (against this server); the
        module indices it printed, one per line. Empty when the command failed. */
    juce::Array<int> runAsUser (const juce::String& commandLine) const;

    /** Makes the cable with the README's commands as a user would; the module indices (two), empty on failure. */
    juce::Array<int> loadReadmeCable (const juce::File& readme) const;

    /** The `pactl load-module` lines of the README's section on the virtual cable. */
    static juce::StringArray readmeCableCommands (const juce::File& readme);

    /** Starts "CABLE Output" (vellora_cable_output) again as the README tells users: its module unloaded and loaded
        again with its own arguments. False when there is none or the server refused. */
    bool restartCableOutput() const;

    /** A desktop's PulseAudio runs its threads at real-time priority (SCHED_RR 5 through RealtimeKit); the private one
        is started without. This raises the threads of the server's processes as the desktop would, where the machine
        allows it (PipeWire raises its own); false when it does not. */
    bool raiseAsRealtimeKitWould() const;

private:
    pid_t spawn (const std::vector<std::string>& args, const std::vector<std::string>& env, const juce::File& logFile);
    bool waitForAnswer (const juce::File& socket, const juce::String& what);
    void startPulseAudio (const juce::File& runtime, const juce::File& home, const juce::File& socket,
                          const juce::String& script);
    void startPipeWire (const juce::File& runtime, const juce::File& home, const juce::String& dropIn);

    Kind kind;
    juce::File folder;
    std::vector<pid_t> pids; // started in this order, stopped in the reverse
    // The variables this server replaced, with the values they had (none when they were unset).
    std::vector<std::pair<std::string, std::optional<std::string>>> replacedEnvironment;
    juce::String startError;

    JUCE_DECLARE_NON_COPYABLE (PrivateSoundServer)
};

} // namespace vlp
