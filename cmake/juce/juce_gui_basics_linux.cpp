// JUCE's interface module, compiled as it is, with one switch the framework keeps to itself: its window's redraw
// timer. Each window's peer wakes at the screen's refresh rate (100 times a second where the screen names none)
// for as long as the window exists, even minimised, to hand out repaints that nobody asked for. The program
// stops it while nobody sees the window (src/platform/WindowRedraw.h).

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
} // namespace vlp
