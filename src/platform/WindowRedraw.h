#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vlp
{

/** Stops or restarts the framework's redraw timer of a window's peer: while stopped, the window wakes nobody;
    repaints asked for meanwhile are drawn once it runs again. The framework may restart it by itself when the
    window is moved or resized. Message thread. */
void setWindowRedrawRunning (juce::ComponentPeer& peer, bool shouldRun);

/** True while the peer's redraw timer runs. */
bool isWindowRedrawRunning (juce::ComponentPeer& peer);

} // namespace vlp
