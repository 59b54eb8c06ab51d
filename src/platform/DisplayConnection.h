#pragma once

#include <functional>

namespace vlp
{

/**
    The framework's connection to the X server. When the X server goes away (the usual way a desktop session
    ends at log-out), Xlib ends the process from inside its error handling unless told otherwise: every object
    then dies in the middle of its work and nothing is saved. After `keepProcessWhenLost` a broken connection
    only calls the callback (on the message thread, from inside the framework's event handling) and the program
    ends through its own way out; the framework stops its message loop by itself.
*/
namespace DisplayConnection
{
    /** Turns Xlib's exit off for the framework's display connection; onLost runs once when it breaks. Does
        nothing without an X display. Message thread. */
    void keepProcessWhenLost (std::function<void()> onLost);

    /** True once the framework's display connection broke. */
    bool isLost();

    /** Events that Xlib read while answering a request sit in its queue, unseen by the framework's loop, which
        waits for the connection to become readable: when there are any, this makes the connection readable (a
        message to the framework's window `nativeWindow`, which it ignores) so that the loop delivers them now.
        Costs nothing when the queue is empty. Message thread. */
    void deliverQueuedEvents (void* nativeWindow);

    /** Asks the window manager to show the framework's window (its native handle, not yet mapped) minimised when
        it is mapped, instead of showing it and minimising it afterwards. Message thread. */
    void startIconic (void* nativeWindow);

    /** False when the framework's window (its native handle) is gone at the X server: another program destroyed
        it (`xdotool windowclose`), while the framework, which is not told, keeps its peer. True without an X
        display or connection, where nothing can be told. A round trip to the X server. Message thread. */
    bool windowExists (void* nativeWindow);

    /** Calls onDestroyed from the message loop once the X server reports the framework's window (its native handle)
        destroyed, which the framework lets pass unnoticed; also when the framework destroys it itself, so the
        callback asks windowExists of the window it cares about. Watching a window again replaces its callback, an
        empty callback ends the watch. Does nothing without an X display. Message thread. */
    void watchDestroyed (void* nativeWindow, std::function<void()> onDestroyed);
} // namespace DisplayConnection

} // namespace vlp
