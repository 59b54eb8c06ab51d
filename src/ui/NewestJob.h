#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

namespace vlp::ui
{

/**
    Runs slow work of a component (an analysis, an offline render) on a self-deleting worker thread and hands the
    result back on the message thread, only to the newest job and only while the component lives.

    The work gets nothing but the copies it captured, so the component may change or go away meanwhile. Each start
    takes the next job number; a result whose number is no longer the newest (a later start, or cancel) is dropped,
    as is one whose component was deleted (weak reference). Start, cancel and delivery: message thread only.
*/
class NewestJob
{
public:
    NewestJob() = default;
    ~NewestJob() { cancel(); }

    /** Starts work() on a new thread; done (result) runs later on the message thread if the owner still lives and no
        job was started or cancelled since. Returns the job's number. */
    template <typename Result>
    int start (juce::Component& owner, std::function<Result()> work, std::function<void (Result&)> done)
    {
        const int number = ++newest->value;
        juce::Component::SafePointer<juce::Component> weakOwner (&owner);
        auto token = newest;
        running().fetch_add (1);

        const bool launched = juce::Thread::launch (
            [weakOwner, token, number, work = std::move (work), done = std::move (done)]() mutable
            {
                auto result = std::make_shared<Result> (work());
                juce::MessageManager::callAsync (
                    [weakOwner, token, number, result, done = std::move (done)]
                    {
                        if (weakOwner != nullptr && token->value == number)
                            done (*result);
                    });
                running().fetch_sub (1);
            });

        if (! launched)
            running().fetch_sub (1);
        return number;
    }

    /** Drops the result of every job started so far. */
    void cancel() noexcept { ++newest->value; }

    /** The number of the newest job (0 before the first). */
    int newestNumber() const noexcept { return newest->value; }

    /** Workers of every NewestJob that have not finished yet (their results may still be posted). */
    static std::atomic<int>& running() noexcept
    {
        static std::atomic<int> count { 0 };
        return count;
    }

private:
    struct Counter
    {
        int value = 0; // message thread only
    };

    std::shared_ptr<Counter> newest = std::make_shared<Counter>();

    JUCE_DECLARE_NON_COPYABLE (NewestJob)
};

} // namespace vlp::ui
