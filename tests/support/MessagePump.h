#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// The message loop's single step (the platform's queue).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace vlp::test
{

/** Dispatches every message that is pending now. */
inline void dispatchPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

/** Dispatches messages until the condition holds or the time is up; returns the condition. */
inline bool runMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition() && juce::Time::getMillisecondCounter() < end)
    {
        dispatchPendingMessages();
        if (! condition())
            juce::Thread::sleep (5);
    }
    return condition();
}

/** Dispatches messages for the given time. */
inline void runMessagesFor (int milliseconds)
{
    runMessagesUntil ([] { return false; }, milliseconds);
}

} // namespace vlp::test
