// JUCE's interface module, compiled as it is, with the switches the framework keeps to itself: its window's redraw
// timer and its desktop's mouse watch. Each window's peer wakes at the screen's refresh rate (100 times a second
// where the screen names none) for as long as the window exists, even minimised, to hand out repaints that nobody
// asked for; and every text editor keeps the desktop asking the X server for the mouse position ten times a second.
// The program lets both sleep while they have nothing to do (src/platform/WindowRedraw.h).

#include <juce_gui_basics/juce_gui_basics.cpp>

#include "../../src/platform/WindowRedraw.h"

namespace juce
{
// The peer's members are private: an explicit instantiation may name them, and a friend defined in it hands
// them out.
juce::Timer& redrawTimerOf (LinuxComponentPeer&);
void restartRedrawTimer (LinuxComponentPeer&);

template <auto timer, auto restart>
struct LinuxPeerRedrawAccess
{
    friend juce::Timer& redrawTimerOf (LinuxComponentPeer& peer) { return peer.*timer; }
    friend void restartRedrawTimer (LinuxComponentPeer& peer) { (peer.*restart)(); }
};

template struct LinuxPeerRedrawAccess<&LinuxComponentPeer::vBlankManager, &LinuxComponentPeer::updateVBlankTimer>;

bool hasRegionsToRepaint (LinuxComponentPeer&);
void restartMouseWatch (Desktop&);

template <auto repainter, auto regions, auto resetTimer>
struct LinuxRepaintAccess
{
    friend bool hasRegionsToRepaint (LinuxComponentPeer& peer)
    {
        return (peer.*repainter) != nullptr && ! ((*(peer.*repainter)).*regions).isEmpty();
    }
    friend void restartMouseWatch (Desktop& desktop) { (desktop.*resetTimer)(); }
};

template struct LinuxRepaintAccess<&LinuxComponentPeer::repainter,
                                   &LinuxComponentPeer::LinuxRepaintManager::regionsNeedingRepaint,
                                   &Desktop::resetTimer>;

void dispatchDeferredRepaintsOf (LinuxComponentPeer&);

template <auto repainter>
struct LinuxDeferredRepaintAccess
{
    friend void dispatchDeferredRepaintsOf (LinuxComponentPeer& peer)
    {
        if ((peer.*repainter) != nullptr)
            (peer.*repainter)->dispatchDeferredRepaints();
    }
};

template struct LinuxDeferredRepaintAccess<&LinuxComponentPeer::repainter>;
} // namespace juce

namespace vlp
{
namespace
{
    /** The peer as the framework's Linux peer, or null. Asked at each tick of the redraw timer and at each repaint:
        the answer for the last peer asked is kept, since a cast across the peer's several bases costs more than the
        rest of the tick (every peer the framework makes on Linux is one, so an address reused by a new peer gives
        the same answer). */
    juce::LinuxComponentPeer* linuxPeerOf (juce::ComponentPeer& peer)
    {
        static juce::ComponentPeer* lastAsked = nullptr;
        static juce::LinuxComponentPeer* lastAnswer = nullptr;
        if (&peer != lastAsked)
        {
            lastAsked = &peer;
            lastAnswer = dynamic_cast<juce::LinuxComponentPeer*> (&peer);
        }
        return lastAnswer;
    }
} // namespace

void setWindowRedrawRunning (juce::ComponentPeer& peer, bool shouldRun)
{
    auto* linuxPeer = linuxPeerOf (peer);
    if (linuxPeer == nullptr)
        return;

    if (shouldRun)
    {
        // Whatever was asked to repaint meanwhile is drawn at the first tick.
        juce::restartRedrawTimer (*linuxPeer);
        linuxPeer->repaint (linuxPeer->getComponent().getLocalBounds());
    }
    else
    {
        juce::redrawTimerOf (*linuxPeer).stopTimer();
    }
}

bool isWindowRedrawRunning (juce::ComponentPeer& peer)
{
    auto* linuxPeer = linuxPeerOf (peer);
    return linuxPeer != nullptr && juce::redrawTimerOf (*linuxPeer).isTimerRunning();
}

void wakeWindowRedraw (juce::ComponentPeer& peer)
{
    if (auto* linuxPeer = linuxPeerOf (peer))
        if (! juce::redrawTimerOf (*linuxPeer).isTimerRunning())
            juce::restartRedrawTimer (*linuxPeer);
}

bool hasRedrawPending (juce::ComponentPeer& peer)
{
    auto* linuxPeer = linuxPeerOf (peer);
    return linuxPeer != nullptr && juce::hasRegionsToRepaint (*linuxPeer);
}

void drawPendingRepaints (juce::ComponentPeer& peer)
{
    // What the redraw timer's tick does: the X server's reports of finished copies are taken first, and while it
    // still copies the last picture nothing is drawn. On a busy machine the X server may not have reported the copy
    // of a picture drawn a refresh ago: it is waited for once (a round trip), rather than waking the redraw timer.
    auto* linuxPeer = linuxPeerOf (peer);
    if (linuxPeer == nullptr)
        return;

    juce::dispatchDeferredRepaintsOf (*linuxPeer);
    if (juce::hasRegionsToRepaint (*linuxPeer))
    {
        if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
        {
            juce::XWindowSystemUtilities::ScopedXLock xLock;
            juce::X11Symbols::getInstance()->xSync (display, False);
        }
        juce::dispatchDeferredRepaintsOf (*linuxPeer);
    }
}

void setExposureWatch (juce::ComponentPeer& peer, juce::Component* watcher, bool shouldWatch)
{
    // The peer tells its OpenGL contexts of every exposed area through such a component's command 0.
    if (auto* linuxPeer = linuxPeerOf (peer))
    {
        if (shouldWatch)
            linuxPeer->addOpenGLRepaintListener (watcher);
        else
            linuxPeer->removeOpenGLRepaintListener (watcher);
    }
}

void setMouseWatchRunning (bool shouldRun)
{
    auto& desktop = juce::Desktop::getInstance();
    if (shouldRun)
        juce::restartMouseWatch (desktop);
    else
        ((juce::Timer&) desktop).stopTimer(); // a private base: only a cast of this form reaches it
}

bool isMouseWatchRunning()
{
    return ((juce::Timer&) juce::Desktop::getInstance()).isTimerRunning();
}
} // namespace vlp
