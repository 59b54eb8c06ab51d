/*
 * Raises real signals in the test process and checks that the installed callback runs on the
 * message thread, that removal brings back the earlier handlers, and that a request still queued
 * at removal is dropped. The callback can only arrive while the test pumps messages.
 */
#include "platform/QuitSignals.h"

#include "support/MessagePump.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <csignal>

namespace vlp
{

namespace
{
    // Does nothing; the test only needs its address to recognise it later.
    extern "C" void ownHandler (int) {}

    void (*currentHandler (int signal)) (int)
    {
        // With a null new action, sigaction only reads the current handler.
        struct sigaction action {};
        ::sigaction (signal, nullptr, &action);
        return action.sa_handler;
    }

    bool runUntil (const std::function<bool()>& condition) { return test::runMessagesUntil (condition); }
} // namespace

TEST (QuitSignals, TermIntAndHangUpReachTheMessageThreadAndTheOldHandlersComeBack)
{
    // SIGTERM: log-out or kill; SIGINT: Ctrl+C; SIGHUP: the terminal or session that started the program ended.
    const int signals[] = { SIGTERM, SIGINT, SIGHUP };

    juce::MessageManager::getInstance();
    // A handler other than the default is set first, so restoring it can be told apart from a
    // plain reset.
    for (const int signal : signals)
        ::signal (signal, ownHandler);

    int requests = 0;
    juce::Thread::ThreadID calledOn = nullptr;
    ASSERT_TRUE (QuitSignals::install ([&]
                                       {
                                           ++requests;
                                           calledOn = juce::Thread::getCurrentThreadId();
                                       }));

    int expected = 0;
    for (const int signal : signals)
    {
        SCOPED_TRACE (signal);
        ::raise (signal);
        ++expected;
        // The exact count shows that one signal gives one call.
        ASSERT_TRUE (runUntil ([&] { return requests == expected; }));
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        EXPECT_EQ (calledOn, juce::Thread::getCurrentThreadId());
    }

    QuitSignals::remove();
    for (const int signal : signals)
    {
        EXPECT_EQ (currentHandler (signal), &ownHandler) << signal;
        ::signal (signal, SIG_DFL);
    }
}

TEST (QuitSignals, ARequestOnItsWayIsDroppedWhenRemoved)
{
    juce::MessageManager::getInstance();
    int requests = 0;
    ASSERT_TRUE (QuitSignals::install ([&] { ++requests; }));

    ::raise (SIGTERM);
    // No messages are pumped during the sleep, so the posted call stays queued until remove()
    // runs.
    juce::Thread::sleep (100); // the watcher thread posts the call meanwhile
    QuitSignals::remove();

    test::runMessagesFor (100);
    EXPECT_EQ (requests, 0);
}

} // namespace vlp
