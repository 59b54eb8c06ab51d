#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace vlp
{

/**
    One running program per user: the first start claims it, a later start hands its command-line arguments to
    the running program and ends. The running program gets them on the message thread.
*/
class SingleInstance
{
public:
    /** Receives a later start's arguments (without the program path), on the message thread. */
    using Handler = std::function<void (const juce::StringArray& arguments)>;

    virtual ~SingleInstance() = default;

    /** True when this process is now the running program of this user; false when another one runs already.
        A claim that cannot be made soundly (the lock is not a file of this user's own, or no private folder can
        be had for it) is lost too, with getRefusal saying why: two programs must never run side by side. */
    virtual bool claim() = 0;

    /** After a lost claim: why this start must not run at all (a German text naming the path at fault), for
        instance a lock that another user could hold; empty when the claim was lost to a running program. */
    virtual juce::String getRefusal() const { return {}; }

    /** After a lost claim: hands the arguments to the running program. True when it confirmed them. */
    virtual bool handOver (const juce::StringArray& arguments) = 0;

    /** After a hand-over that failed: why this start must not run (a German text), when there is more to say than
        that the running program does not answer; empty otherwise. */
    virtual juce::String getHandOverFailure() const { return {}; }

    /** After a won claim: from now on each later start's arguments reach the handler on the message thread, until
        stopListening or destruction. */
    virtual void startListening (Handler handler) = 0;

    /** Stops receiving; arguments already on their way to the message thread are dropped. */
    virtual void stopListening() = 0;

    /** The instance check of this system for the program "Vellora Pro": a per-user lock and a local socket in
        $XDG_RUNTIME_DIR (or a private folder in /tmp when that is not set), and another pair in the program's folder
        of the home, so that starts with different runtime folders on one home never run side by side. */
    static std::unique_ptr<SingleInstance> createForUser();
};

} // namespace vlp
