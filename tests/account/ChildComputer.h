#pragma once

#include "account/SyncComputer.h"
#include "state/AppStateFixture.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vlp::test
{

/**
    A second computer in a child process: this test binary again, running only SyncComputerChild.ServesCommands on
    folders of its own below the root given here. The folders are process-wide, so two computers cannot share one
    process. Commands go to the child as lines of JSON on one pipe, answers come back on another.
*/
class ChildComputer
{
public:
    static constexpr const char* kChildTest = "SyncComputerChild.ServesCommands";
    static constexpr int kCommandFd = 3, kAnswerFd = 4;

    ChildComputer (const juce::File& rootFolder, const juce::String& serverUrl)
    {
        int toChild[2] = { -1, -1 }, fromChild[2] = { -1, -1 };
        if (::pipe (toChild) != 0 || ::pipe (fromChild) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, toChild[0], kCommandFd);
        posix_spawn_file_actions_adddup2 (&actions, fromChild[1], kAnswerFd);
        for (int fd : { toChild[0], toChild[1], fromChild[0], fromChild[1] })
            posix_spawn_file_actions_addclose (&actions, fd);

        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
        const auto filter = std::string ("--gtest_filter=") + kChildTest;
        ::setenv ("VLP_SYNC_CHILD_ROOT", rootFolder.getFullPathName().toRawUTF8(), 1);
        ::setenv ("VLP_SYNC_CHILD_URL", serverUrl.toRawUTF8(), 1);
        char* argv[] = { const_cast<char*> (self.c_str()), const_cast<char*> (filter.c_str()), nullptr };
        if (posix_spawn (&pid, self.c_str(), &actions, nullptr, argv, environ) != 0)
            pid = -1;
        ::unsetenv ("VLP_SYNC_CHILD_ROOT");
        ::unsetenv ("VLP_SYNC_CHILD_URL");
        posix_spawn_file_actions_destroy (&actions);

        ::close (toChild[0]);
        ::close (fromChild[1]);
        commands = toChild[1];
        answers = fromChild[0];
    }

    ~ChildComputer()
    {
        if (pid > 0)
        {
            call (command ("quit"));
            ::close (commands);
            int status = 0;
            for (int waited = 0; waited < 300 && ::waitpid (pid, &status, WNOHANG) == 0; ++waited)
                ::usleep (100000);
            if (::waitpid (pid, &status, WNOHANG) == 0)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
            }
        }
        ::close (answers);
    }

    bool isRunning() const noexcept { return pid > 0; }

    /** Sends one command without waiting for its answer (call waits for it); false when it could not be sent. */
    bool send (const juce::var& commandObject)
    {
        const auto line = JsonText::toOneLine (commandObject) + "\n";
        return ::write (commands, line.toRawUTF8(), line.getNumBytesAsUTF8()) == (ssize_t)line.getNumBytesAsUTF8();
    }

    /** Kills the child at once with SIGKILL, as a user kills a window that does not answer, and reaps it. */
    void kill()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
        pid = -1;
        ::close (commands);
    }

    /** Sends one command and waits (at most 90 s) for its answer; void when the child did not answer. */
    juce::var call (const juce::var& commandObject)
    {
        if (! send (commandObject))
            return {};

        std::string text;
        for (;;)
        {
            pollfd watch { answers, POLLIN, 0 };
            if (::poll (&watch, 1, 90000) <= 0)
                return {};
            char c = 0;
            if (::read (answers, &c, 1) != 1)
                return {};
            if (c == '\n')
                break;
            text.push_back (c);
        }
        return juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int)text.size()));
    }

    /** The child's side: serves commands from the pipe on this computer until "quit". */
    static void serve (SyncComputer& computer)
    {
        std::string text;
        char c = 0;
        while (::read (kCommandFd, &c, 1) == 1)
        {
            if (c != '\n')
            {
                text.push_back (c);
                continue;
            }
            const auto request = juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int)text.size()));
            text.clear();
            const bool quit = request["do"].toString() == "quit";
            const auto answer = JsonText::toOneLine (quit ? jsonObject ({}) : computer.execute (request)) + "\n";
            if (::write (kAnswerFd, answer.toRawUTF8(), answer.getNumBytesAsUTF8()) < 0 || quit)
                return;
        }
    }

private:
    pid_t pid = -1;
    int commands = -1, answers = -1;
};

} // namespace vlp::test
