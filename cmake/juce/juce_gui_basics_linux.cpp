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
} // namespace juce

namespace vlp
{
void setWindowRedrawRunning (juce::ComponentPeer& peer, bool shouldRun)
{
    auto* linuxPeer = dynamic_cast<juce::LinuxComponentPeer*> (&peer);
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
    auto* linuxPeer = dynamic_cast<juce::LinuxComponentPeer*> (&peer);
    return linuxPeer != nullptr && juce::redrawTimerOf (*linuxPeer).isTimerRunning();
}

void wakeWindowRedraw (juce::ComponentPeer& peer)
{
    if (auto* linuxPeer = dynamic_cast<juce::LinuxComponentPeer*> (&peer))
        if (! juce::redrawTimerOf (*linuxPeer).isTimerRunning())
            juce::restartRedrawTimer (*linuxPeer);
}

bool hasRedrawPending (juce::ComponentPeer& peer)
{
    auto* linuxPeer = dynamic_cast<juce::LinuxComponentPeer*> (&peer);
    return linuxPeer != nullptr && juce::hasRegionsToRepaint (*linuxPeer);
}

void setExposureWatch (juce::ComponentPeer& peer, juce::Component* watcher, bool shouldWatch)
{
    // The peer tells its OpenGL contexts of every exposed area through such a component's command 0.
    if (auto* linuxPeer = dynamic_cast<juce::LinuxComponentPeer*> (&peer))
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
