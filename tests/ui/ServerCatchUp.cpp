// The framework's own X11 classes (its display connection) are visible only with this switch; kept out of the other
// support files, since Xlib's header defines names such as None and Bool as macros (GoogleTest's own headers come
// first for that reason).
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "UiTestSupport.h"

#include "platform/DisplayConnection.h"
#include "platform/WindowRedraw.h"
#include "support/MessagePump.h"

namespace vlp::ui::test
{

bool waitUntilTheServerCaughtUp (juce::ComponentPeer& peer, int timeoutMs)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return true;

    // After the round trip every event the X server sent for the earlier requests sits in Xlib's queue, where the
    // framework's loop, which waits for the connection to become readable, does not look: it is woken for them, and
    // again whenever the queue fills meanwhile (the redraw timer's look for finished copies reads every event that
    // has arrived into it, the wake-up among them). The queue once empty, they have all been handled.
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xSync (display, False);
    }
    const auto queueTaken = [&]
    {
        bool empty = false;
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            empty = XQLength (display) == 0;
        }
        if (! empty)
            DisplayConnection::deliverQueuedEvents (peer.getNativeHandle());
        return empty;
    };
    bool taken = false;
    return vlp::test::runMessagesUntil ([&]
                                        {
                                            taken = taken || queueTaken();
                                            return taken && ! hasRedrawPending (peer);
                                        },
                                        timeoutMs);
}

} // namespace vlp::ui::test
