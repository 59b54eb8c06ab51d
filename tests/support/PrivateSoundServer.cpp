/*
 * Runs a PulseAudio or PipeWire server in a temporary folder of its own and points this process's
 * sound variables at it until the object is destroyed. The constructor prepares the folders, swaps
 * the environment and starts the daemons through spawn, which records their pids; waitForAnswer
 * then polls until pactl gets a reply. A failed start leaves its reason in startError. The
 * remaining methods mostly drive the running server through pactl, which finds it by the variables
 * the constructor set. The destructor ends the daemons, restores the environment and deletes the
 * folder, in that order.
 */
#include "PrivateSoundServer.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include "TempFolder.h"

extern char** environ;

namespace vlp
{

namespace
{
    // Bounds one wait, not the whole start: startPipeWire waits up to three times in turn, for the
    // bus, for PipeWire's socket and for the pulse server's answer.
    constexpr int kStartWaitMs = 15000;

    // For the description My Cable the result is 'device.description="My Cable"'. Nothing is
    // escaped, so the description itself must hold neither kind of quote.
    juce::String quotedDescription (const juce::String& description)
    {
        // Quoted twice so that the server keeps the blank inside the description.
        return "'device.description=\"" + description + "\"'";
    }
} // namespace

PrivateSoundServer::PrivateSoundServer (Kind serverKind, const juce::String& startupConfig)
    : kind (serverKind), folder (vlp::test::makeTempFolder ("vlp-sound-server"))
{
    const auto runtime = folder.getChildFile ("run");
    const auto home = folder.getChildFile ("home");
    // pipewire-pulse picks its socket path itself, pulse/native below XDG_RUNTIME_DIR, so this has
    // to match it. PulseAudio is told the path as a module argument.
    const auto socket = kind == Kind::pipeWire ? runtime.getChildFile ("pulse").getChildFile ("native")
                                               : folder.getChildFile ("native");
    // Returning here comes before the environment is touched and before a process is started, so
    // the destructor has only the folder to remove.
    if (! runtime.createDirectory() || ! home.createDirectory())
    {
        startError = "cannot create the server's folders in " + folder.getFullPathName();
        return;
    }
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);

    // Every sound client of this process (libpulse and the pactl runs below) talks to this server only, and
    // keeps its runtime files in the server's folder rather than in the user's.
    const std::pair<const char*, juce::String> environment[] = {
        {"XDG_RUNTIME_DIR", runtime.getFullPathName()},
        {"PULSE_SERVER", "unix:" + socket.getFullPathName()},
        {"PULSE_COOKIE", home.getChildFile ("client-cookie").getFullPathName()},
    };
    for (const auto& [name, value] : environment)
    {
        // The old value is copied before setenv replaces it. A variable that was not set is kept
        // as nullopt, so that the destructor unsets it again instead of leaving it empty.
        const char* old = std::getenv (name);
        replacedEnvironment.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);
        ::setenv (name, value.toRawUTF8(), 1);
    }

    if (kind == Kind::pipeWire)
        startPipeWire (runtime, home, startupConfig);
    else
        startPulseAudio (runtime, home, socket, startupConfig);
}

// Starts one program with exactly the given environment, nothing inherited from this process, and
// returns its pid or -1. args[0] must be a full path, because posix_spawn does not search PATH. A
// started child goes into pids, which waitForAnswer watches and the destructor ends.
pid_t PrivateSoundServer::spawn (const std::vector<std::string>& args, const std::vector<std::string>& env,
                                 const juce::File& logFile)
{
    // posix_spawn wants writable, null-terminated pointer arrays. The pointers lead into these
    // copies, which must not change or go away before the call.
    std::vector<std::string> a (args), e (env);
    std::vector<char*> argv, envp;
    for (auto& x : a)
        argv.push_back (x.data());
    argv.push_back (nullptr);
    for (auto& x : e)
        envp.push_back (x.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // A default File means no redirection. Otherwise stdout and stderr both go to the log, opened
    // for appending because the PipeWire daemons share one file.
    if (logFile != juce::File())
    {
        posix_spawn_file_actions_addopen (&actions, 1, logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    }
    pid_t child = -1;
    const bool started = ::posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy (&actions);
    if (! started)
        return -1;
    pids.push_back (child);
    return child;
}

// Succeeds once pactl info gets a reply; a socket file alone does not prove that the server is
// serving. On failure startError holds the reason and the last 600 characters of the log.
bool PrivateSoundServer::waitForAnswer (const juce::File& socket, const juce::String& what)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) kStartWaitMs;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        for (auto child : pids)
        {
            int status = 0;
            // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended.
            if (::waitpid (child, &status, WNOHANG) == child)
            {
                // The child is reaped now, so its pid must leave the list, or the destructor would
                // signal a number the system may have given to another process. The erase
                // invalidates the loop's iterators, which is why the method returns without
                // another round.
                pids.erase (std::find (pids.begin(), pids.end(), child));
                startError = what + " ended at once: "
                             + folder.getChildFile ("server.log").loadFileAsString().trim().getLastCharacters (600);
                return false;
            }
        }
        bool answered = false;
        if (socket.exists())
            pactl ({ "info" }, &answered);
        if (answered)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    startError = what + " did not answer within " + juce::String (kStartWaitMs) + " ms: "
                 + folder.getChildFile ("server.log").loadFileAsString().trim().getLastCharacters (600);
    return false;
}

void PrivateSoundServer::startPulseAudio (const juce::File& runtime, const juce::File& home, const juce::File& socket,
                                          const juce::String& script)
{
    const auto program = juce::File ("/usr/bin/pulseaudio");
    if (! program.existsAsFile())
    {
        startError = "pulseaudio is not installed (package pulseaudio)";
        return;
    }

    // The server runs with a home and runtime folder of its own (so that it neither reads the user's
    // configuration nor meets another server), no D-Bus, no real-time requests.
    const auto nativeProtocol = "module-native-protocol-unix auth-anonymous=1 socket=" + socket.getFullPathName().toStdString();
    // With -n the default startup script is skipped, so the server loads just what is named here.
    // --daemonize=no keeps the spawned pid that of the server itself, which waitForAnswer and the
    // destructor rely on, and the idle time of -1 keeps it running without clients.
    std::vector<std::string> args { program.getFullPathName().toStdString(),
                                    "-n",
                                    "--daemonize=no",
                                    "--exit-idle-time=-1",
                                    "--disable-shm=yes",
                                    "--realtime=no",
                                    "--high-priority=no",
                                    "--use-pid-file=no",
                                    "--log-target=file:" + folder.getChildFile ("server.log").getFullPathName().toStdString() };
    if (script.isNotEmpty())
    {
        // The protocol module goes in ahead of the test's lines, so a script has to bring only its
        // own devices.
        const auto file = folder.getChildFile ("startup.pa");
        file.replaceWithText ("load-module " + juce::String (nativeProtocol) + "\n" + script + "\n");
        args.push_back ("-F");
        args.push_back (file.getFullPathName().toStdString());
    }
    else
    {
        args.push_back ("-L");
        args.push_back (nativeProtocol);
    }
    const std::vector<std::string> env { "HOME=" + home.getFullPathName().toStdString(),
                                         "XDG_RUNTIME_DIR=" + runtime.getFullPathName().toStdString(),
                                         "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName().toStdString(),
                                         "PATH=/usr/bin:/bin",
                                         "DBUS_SESSION_BUS_ADDRESS=disabled:" };
    if (spawn (args, env, {}) < 0)
    {
        startError = "cannot start pulseaudio";
        return;
    }
    waitForAnswer (socket, "pulseaudio");
}

void PrivateSoundServer::startPipeWire (const juce::File& runtime, const juce::File& home, const juce::String& dropIn)
{
    // All four programs are checked before the first is started, so a missing one leaves nothing
    // running.
    for (auto* program : { "/usr/bin/pipewire", "/usr/bin/pipewire-pulse", "/usr/bin/wireplumber", "/usr/bin/dbus-daemon" })
        if (! juce::File (program).existsAsFile())
        {
            startError = juce::String (program) + " is not installed (scripts/setup.sh installs it)";
            return;
        }

    const auto config = home.getChildFile (".config");
    // Written before the daemons start, since they read their configuration at startup;
    // XDG_CONFIG_HOME below leads them to this folder.
    if (dropIn.isNotEmpty())
    {
        const auto file = config.getChildFile ("pipewire/pipewire-pulse.conf.d/test.conf");
        file.getParentDirectory().createDirectory();
        file.replaceWithText (dropIn);
    }

    // The server, its session manager and its pulse server on a session bus of their own; they read neither the
    // user's configuration nor the user's state.
    const auto bus = runtime.getChildFile ("bus");
    const std::vector<std::string> env { "HOME=" + home.getFullPathName().toStdString(),
                                         "XDG_RUNTIME_DIR=" + runtime.getFullPathName().toStdString(),
                                         "XDG_CONFIG_HOME=" + config.getFullPathName().toStdString(),
                                         "XDG_STATE_HOME=" + home.getChildFile (".state").getFullPathName().toStdString(),
                                         "PATH=/usr/bin:/bin",
                                         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus.getFullPathName().toStdString() };
    const auto log = folder.getChildFile ("server.log");
    const auto waitFor = [] (const juce::File& file)
    {
        // 15000 / 20 gives 750 rounds of 20 ms, about 15 seconds. The check after the loop still
        // accepts a file that appeared during the last pause.
        for (int i = 0; i < kStartWaitMs / 20 && ! file.exists(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        return file.exists();
    };

    // The result of spawn is not looked at: a daemon that could not be started shows up as a bus
    // file that never appears. --nofork keeps the recorded pid valid.
    spawn ({ "/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
             "--address=unix:path=" + bus.getFullPathName().toStdString() }, env, log);
    if (! waitFor (bus))
    {
        startError = "dbus-daemon did not start";
        return;
    }
    spawn ({ "/usr/bin/pipewire" }, env, log);
    // The pulse server connects to PipeWire once: it starts after PipeWire's socket is there.
    if (! waitFor (runtime.getChildFile ("pipewire-0")))
    {
        startError = "pipewire did not start: " + log.loadFileAsString().getLastCharacters (600);
        return;
    }
    spawn ({ "/usr/bin/wireplumber" }, env, log);
    spawn ({ "/usr/bin/pipewire-pulse" }, env, log);
    if (! waitForAnswer (runtime.getChildFile ("pulse").getChildFile ("native"), "pipewire-pulse"))
        return;

    // The session manager makes its fallback output shortly after it starts; the test's own devices come after it.
    for (int i = 0; i < 100 && ! pactl ({ "list", "short", "sinks" }).contains ("auto_null"); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
}

PrivateSoundServer::~PrivateSoundServer()
{
    // Last started, first ended, so that PipeWire's clients go before PipeWire and the bus goes
    // last. Waiting for each child also means that none of them still uses the folder when it is
    // deleted.
    for (auto it = pids.rbegin(); it != pids.rend(); ++it)
    {
        ::kill (*it, SIGTERM);
        int status = 0;
        ::waitpid (*it, &status, 0);
    }
    for (const auto& [name, old] : replacedEnvironment)
    {
        if (old.has_value())
            ::setenv (name.c_str(), old->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }
    folder.deleteRecursively();
}

// Gives every present thread of the PulseAudio server round-robin real-time priority 5. The system
// must permit this to the test process; false means that at least one thread was not raised or
// that no server is running. For PipeWire it does nothing and returns true.
bool PrivateSoundServer::raiseAsRealtimeKitWould() const
{
    if (kind != Kind::pulseAudio)
        return true;

    bool all = ! pids.empty();
    // Linux lists each thread of a process as a folder under /proc/<pid>/task, named by the thread
    // id that sched_setscheduler takes.
    for (const auto pid : pids)
        for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
        {
            sched_param param{};
            param.sched_priority = 5;
            // The call stands left of the &&, so the remaining threads are still raised after one
            // has failed.
            all = sched_setscheduler (task.getFileName().getIntValue(), SCHED_RR, &param) == 0 && all;
        }
    return all;
}

// Runs pactl without a shell, so each array element arrives as one argument, blanks included. The
// result is empty both on failure and when a successful command prints nothing; succeeded tells
// the two apart.
juce::String PrivateSoundServer::pactl (const juce::StringArray& arguments, bool* succeeded) const
{
    juce::StringArray command { "pactl" };
    command.addArray (arguments);

    juce::ChildProcess process;
    bool ok = process.start (command, juce::ChildProcess::wantStdOut);
    // Reading to the end comes before waiting for the exit, since a child blocked on a full pipe
    // would never finish.
    auto output = ok ? process.readAllProcessOutput() : juce::String();
    ok = ok && process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
    if (succeeded != nullptr)
        *succeeded = ok;
    return ok ? output.trim() : juce::String();
}

bool PrivateSoundServer::loadModule (const juce::StringArray& moduleAndArguments) const
{
    juce::StringArray arguments { "load-module" };
    arguments.addArray (moduleAndArguments);
    bool ok = false;
    pactl (arguments, &ok);
    return ok;
}

bool PrivateSoundServer::addSource (const juce::String& name, const juce::String& description) const
{
    // This module takes its description directly, not as a property list.
    return loadModule ({ "module-null-source", "source_name=" + name, "description='" + description + "'" });
}

bool PrivateSoundServer::addSink (const juce::String& name, const juce::String& description) const
{
    return loadModule ({ "module-null-sink", "sink_name=" + name, "sink_properties=" + quotedDescription (description) });
}

bool PrivateSoundServer::addRemappedMonitor (const juce::String& name, const juce::String& master,
                                             const juce::String& description) const
{
    // A sink's monitor is a source named after it, so for the master cable the module reads from
    // cable.monitor.
    return loadModule ({ "module-remap-source", "source_name=" + name, "master=" + master + ".monitor",
                         "source_properties=" + quotedDescription (description) });
}

juce::String PrivateSoundServer::defaultSource() const
{
    return pactl ({ "get-default-source" });
}

// Like loadModule, but returns the index pactl prints, which unload takes. Failure is -1 because 0
// is a possible index.
int PrivateSoundServer::load (const juce::StringArray& moduleAndArguments) const
{
    juce::StringArray arguments { "load-module" };
    arguments.addArray (moduleAndArguments);
    bool ok = false;
    const auto output = pactl (arguments, &ok);
    // containsOnly is true for an empty string too, hence the separate test for it.
    return ok && output.containsOnly ("0123456789") && output.isNotEmpty() ? output.getIntValue() : -1;
}

bool PrivateSoundServer::unload (int moduleIndex) const
{
    bool ok = false;
    pactl ({ "unload-module", juce::String (moduleIndex) }, &ok);
    return ok;
}

// Goes through bash so that quotes in the line are treated as in a user's terminal. Output lines
// made up of digits alone are taken as module indices: 24 and 25 on two lines give both numbers,
// other text is skipped. A failed command gives an empty array.
juce::Array<int> PrivateSoundServer::runAsUser (const juce::String& commandLine) const
{
    juce::ChildProcess process;
    juce::Array<int> indices;
    if (! process.start (juce::StringArray { "bash", "-c", commandLine }, juce::ChildProcess::wantStdOut))
        return indices;
    const auto output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (10000) || process.getExitCode() != 0)
        return indices;
    for (auto& line : juce::StringArray::fromLines (output.trim()))
        if (line.trim().isNotEmpty() && line.trim().containsOnly ("0123456789"))
            indices.add (line.trim().getIntValue());
    return indices;
}

juce::Array<int> PrivateSoundServer::loadReadmeCable (const juce::File& readme) const
{
    juce::Array<int> modules;
    const auto commands = readmeCableCommands (readme);
    for (auto& command : commands)
        modules.addArray (runAsUser (command));
    // Exactly two commands and two indices count as success. In any other case the result is
    // empty, though a module that did load stays until the server ends.
    return commands.size() == 2 && modules.size() == 2 ? modules : juce::Array<int>();
}

// Unloads the cable's remapped source and loads it again with the same arguments, as the server
// itself lists them. False when there is no such module or either step fails.
bool PrivateSoundServer::restartCableOutput() const
{
    for (const auto& line : juce::StringArray::fromLines (pactl ({ "list", "short", "modules" })))
    {
        // Each line holds index, module name and arguments, parted by tabs. Splitting at tabs
        // alone keeps the blanks and quotes within the arguments, so fields[2] can go back to
        // pactl unchanged.
        const auto fields = juce::StringArray::fromTokens (line, "\t", "");
        if (fields.size() < 3 || fields[1] != "module-remap-source" || ! fields[2].contains ("source_name=vellora_cable_output"))
            continue;
        // The old module goes first to free the source's name, and if it cannot be unloaded no
        // second one is loaded. The new module's index may differ from the old.
        return unload (fields[0].getIntValue()) && load ({ fields[1], fields[2] }) >= 0;
    }
    return false;
}

// Collects the pactl load-module lines below the heading about the virtual cable, trimmed and in
// file order. Each command has to fit on one line. An unreadable file yields an empty list.
juce::StringArray PrivateSoundServer::readmeCableCommands (const juce::File& readme)
{
    juce::StringArray commands;
    bool inSection = false;
    for (auto& line : juce::StringArray::fromLines (readme.loadFileAsString()))
    {
        // Every second-level heading decides anew, so the section ends at the next one. A ###
        // heading does not match, as its third character is not a blank, and stays inside the
        // section.
        if (line.startsWith ("## "))
            inSection = line.containsIgnoreCase ("virtual cable");
        else if (inSection && line.trim().startsWith ("pactl load-module"))
            commands.add (line.trim());
    }
    return commands;
}

} // namespace vlp
