#include "PrivateSoundServer.h"

#include <csignal>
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
    constexpr int kStartWaitMs = 15000;

    juce::String quotedDescription (const juce::String& description)
    {
        // Quoted twice so that the server keeps the blank inside the description.
        return "'device.description=\"" + description + "\"'";
    }
} // namespace

PrivateSoundServer::PrivateSoundServer()
    : folder (vlp::test::makeTempFolder ("vlp-sound-server"))
{
    const auto runtime = folder.getChildFile ("run");
    const auto home = folder.getChildFile ("home");
    const auto socket = folder.getChildFile ("native");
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
        const char* old = std::getenv (name);
        replacedEnvironment.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);
        ::setenv (name, value.toRawUTF8(), 1);
    }

    const auto program = juce::File ("/usr/bin/pulseaudio");
    if (! program.existsAsFile())
    {
        startError = "pulseaudio is not installed (package pulseaudio)";
        return;
    }

    // The server runs with a home and runtime folder of its own (so that it neither reads the user's
    // configuration nor meets another server), no D-Bus, no real-time requests.
    std::vector<std::string> args { program.getFullPathName().toStdString(),
                                    "-n",
                                    "--daemonize=no",
                                    "--exit-idle-time=-1",
                                    "--disable-shm=yes",
                                    "--realtime=no",
                                    "--high-priority=no",
                                    "--use-pid-file=no",
                                    "--log-target=file:" + folder.getChildFile ("server.log").getFullPathName().toStdString(),
                                    "-L",
                                    "module-native-protocol-unix auth-anonymous=1 socket="
                                        + socket.getFullPathName().toStdString() };
    std::vector<std::string> env { "HOME=" + home.getFullPathName().toStdString(),
                                   "XDG_RUNTIME_DIR=" + runtime.getFullPathName().toStdString(),
                                   "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName().toStdString(),
                                   "PATH=/usr/bin:/bin",
                                   "DBUS_SESSION_BUS_ADDRESS=disabled:" };
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    if (::posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
    {
        pid = -1;
        startError = "cannot start pulseaudio";
        return;
    }

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) kStartWaitMs;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            startError = "pulseaudio ended at once: "
                         + folder.getChildFile ("server.log").loadFileAsString().trim().getLastCharacters (600);
            return;
        }
        bool answered = false;
        if (socket.exists())
            pactl ({ "info" }, &answered);
        if (answered)
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    startError = "pulseaudio did not answer within " + juce::String (kStartWaitMs) + " ms: "
                 + folder.getChildFile ("server.log").loadFileAsString().trim().getLastCharacters (600);
}

PrivateSoundServer::~PrivateSoundServer()
{
    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        int status = 0;
        ::waitpid (pid, &status, 0);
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

juce::String PrivateSoundServer::pactl (const juce::StringArray& arguments, bool* succeeded) const
{
    juce::StringArray command { "pactl" };
    command.addArray (arguments);

    juce::ChildProcess process;
    bool ok = process.start (command, juce::ChildProcess::wantStdOut);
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
    return loadModule ({ "module-remap-source", "source_name=" + name, "master=" + master + ".monitor",
                         "source_properties=" + quotedDescription (description) });
}

juce::String PrivateSoundServer::defaultSource() const
{
    return pactl ({ "get-default-source" });
}

int PrivateSoundServer::load (const juce::StringArray& moduleAndArguments) const
{
    juce::StringArray arguments { "load-module" };
    arguments.addArray (moduleAndArguments);
    bool ok = false;
    const auto output = pactl (arguments, &ok);
    return ok && output.containsOnly ("0123456789") && output.isNotEmpty() ? output.getIntValue() : -1;
}

bool PrivateSoundServer::unload (int moduleIndex) const
{
    bool ok = false;
    pactl ({ "unload-module", juce::String (moduleIndex) }, &ok);
    return ok;
}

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

juce::StringArray PrivateSoundServer::readmeCableCommands (const juce::File& readme)
{
    juce::StringArray commands;
    bool inSection = false;
    for (auto& line : juce::StringArray::fromLines (readme.loadFileAsString()))
    {
        if (line.startsWith ("## "))
            inSection = line.containsIgnoreCase ("virtual cable");
        else if (inSection && line.trim().startsWith ("pactl load-module"))
            commands.add (line.trim());
    }
    return commands;
}

} // namespace vlp
