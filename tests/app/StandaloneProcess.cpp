// The windows of these tests are real top-level windows, as in the program: the framework treats the process as a
// stand-alone application (X11 thread support and its own X error handlers, which keep a request for a window
// manager's property on a bare X server from ending the process). The factory is never called.

#include <juce_events/juce_events.h>

namespace
{
    [[maybe_unused]] const bool standalone = []
    {
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
        return true;
    }();
} // namespace
