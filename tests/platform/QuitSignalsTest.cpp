#include "platform/QuitSignals.h"

#include "support/MessagePump.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <csignal>

namespace vlp
{

namespace
{
    extern "C" void ownHandler (int) {}

    void (*currentHandler (int signal)) (int)
    {
        struct sigaction action {};
        ::sigaction (signal, nullptr, &action);
        return action.sa_handler;
    }

    bool runUntil (const std::function<bool()>& condition) { return test::runMessagesUntil (condition); }
} // namespace

TEST (QuitSignals, TermAndIntReachTheMessageThreadAndTheOldHandlersComeBack)
{
    juce::MessageManager::getInstance();
    ::signal (SIGTERM, ownHandler);
    ::signal (SIGINT, ownHandler);

    int requests = 0;
    juce::Thread::ThreadID calledOn = nullptr;
    ASSERT_TRUE (QuitSignals::install ([&]
                                       {
                                           ++requests;
                                           calledOn = juce::Thread::getCurrentThreadId();
                                       }));

    ::raise (SIGTERM);
    ASSERT_TRUE (runUntil ([&] { return requests == 1; }));
    EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
    EXPECT_EQ (calledOn, juce::Thread::getCurrentThreadId());

    ::raise (SIGINT);
    EXPECT_TRUE (runUntil ([&] { return requests == 2; }));

    QuitSignals::remove();
    EXPECT_EQ (currentHandler (SIGTERM), &ownHandler);
    EXPECT_EQ (currentHandler (SIGINT), &ownHandler);

    ::signal (SIGTERM, SIG_DFL);
    ::signal (SIGINT, SIG_DFL);
}

TEST (QuitSignals, ARequestOnItsWayIsDroppedWhenRemoved)
{
    juce::MessageManager::getInstance();
    int requests = 0;
    ASSERT_TRUE (QuitSignals::install ([&] { ++requests; }));

    ::raise (SIGTERM);
    juce::Thread::sleep (100); // the watcher thread posts the call meanwhile
    QuitSignals::remove();

    test::runMessagesFor (100);
    EXPECT_EQ (requests, 0);
}

} // namespace vlp
