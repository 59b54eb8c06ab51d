// The framework's own X11 classes (its display connection) are visible only with this switch.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "DisplayConnection.h"

#include <atomic>
#include <map>

namespace vlp::DisplayConnection
{

namespace
{
    std::atomic<bool> lost { false };
    std::function<void()>* lostCallback = nullptr; // held for the process's life, never destroyed at exit

    // The windows whose destruction is watched, and the framework's own way of taking the next event, which the
    // watch wraps. Message thread (the framework reads events there only).
    using DestroyWatches = std::map<::Window, std::function<void()>>;
    DestroyWatches* destroyWatches = nullptr; // held for the process's life, never destroyed at exit
    juce::X11Symbols::XNextEvent frameworksNextEvent = nullptr;

    int nextEventWatchingDestroyed (::Display* display, XEvent* event)
    {
        const auto result = frameworksNextEvent (display, event);
        if (event->type == DestroyNotify && destroyWatches != nullptr)
            if (const auto watch = destroyWatches->find (event->xdestroywindow.window); watch != destroyWatches->end())
            {
                // Called once the framework has let go of its lock on the display and handled the event.
                juce::MessageManager::callAsync (std::move (watch->second));
                destroyWatches->erase (watch);
            }
        return result;
    }

    void onConnectionLost (::Display*, void*)
    {
        // Xlib returns to its caller instead of ending the process; the display is then unusable and every later
        // call on it returns at once. The framework's own handler, called just before, has stopped its loop.
        if (lost.exchange (true))
            return;
        if (lostCallback != nullptr && *lostCallback)
            (*lostCallback)();
    }
} // namespace

void keepProcessWhenLost (std::function<void()> onLost)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr || system->getDisplay() == nullptr)
        return;

    if (lostCallback == nullptr)
        lostCallback = new std::function<void()>();
    *lostCallback = std::move (onLost);
    XSetIOErrorExitHandler (system->getDisplay(), &onConnectionLost, nullptr);
}

bool isLost() { return lost.load(); }

void deliverQueuedEvents (void* nativeWindow)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr || system->getDisplay() == nullptr || nativeWindow == nullptr || isLost())
        return;

    auto* display = system->getDisplay();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (XQLength (display) == 0)
        return;

    // A message of a kind the framework ignores, sent to our own window: its arrival wakes the loop.
    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (nativeWindow);
    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = window;
    wake.xclient.message_type = XInternAtom (display, "_VELLORA_WAKE", False);
    wake.xclient.format = 32;
    XSendEvent (display, window, False, NoEventMask, &wake);
    XFlush (display);
}

void startIconic (void* nativeWindow)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr || system->getDisplay() == nullptr || nativeWindow == nullptr || isLost())
        return;

    auto* display = system->getDisplay();
    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (nativeWindow);
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (auto* hints = XAllocWMHints())
    {
        hints->flags = InputHint | StateHint;
        hints->input = True;
        hints->initial_state = IconicState;
        XSetWMHints (display, window, hints);
        XFree (hints);
    }
}

bool windowExists (void* nativeWindow)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr || system->getDisplay() == nullptr || nativeWindow == nullptr || isLost())
        return true;

    // The framework ignores the protocol error that the question about a window that is gone brings.
    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (nativeWindow);
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    return XGetWindowAttributes (system->getDisplay(), window, &attributes) != 0;
}

void watchDestroyed (void* nativeWindow, std::function<void()> onDestroyed)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr || system->getDisplay() == nullptr || nativeWindow == nullptr)
        return;

    if (destroyWatches == nullptr)
        destroyWatches = new DestroyWatches();
    auto* symbols = juce::X11Symbols::getInstance();
    if (symbols->xNextEvent != &nextEventWatchingDestroyed)
    {
        frameworksNextEvent = symbols->xNextEvent;
        symbols->xNextEvent = &nextEventWatchingDestroyed;
    }

    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (nativeWindow);
    if (onDestroyed)
        (*destroyWatches)[window] = std::move (onDestroyed);
    else
        destroyWatches->erase (window);
}

} // namespace vlp::DisplayConnection
