#include "XdgOpener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vlp
{

XdgOpener::XdgOpener (juce::String programToStart) : program (std::move (programToStart)) {}

bool XdgOpener::launch (const juce::String& target)
{
    // A path that begins with "-" would read as an option: only absolute paths and addresses get here.
    if (target.isEmpty() || target.startsWithChar ('-'))
        return false;

    return startProgram ({ program, target });
}

bool XdgOpener::startProgram (const juce::StringArray& arguments)
{
    if (arguments.isEmpty() || arguments[0].isEmpty())
        return false;

    std::vector<std::string> texts;
    for (const auto& argument : arguments)
        texts.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back (text.data());
    argv.push_back (nullptr);

    // The program must not inherit a signal mask or handlers the program set for its own threads.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init (&attributes) != 0)
        return false;

    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int result = posix_spawnp (&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy (&attributes);

    if (result != 0)
        return false;

    // Its exit is collected here so that no zombie stays behind.
    std::thread ([pid] { ::waitpid (pid, nullptr, 0); }).detach();
    return true;
}

} // namespace vlp
