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

/** Starts the peer's redraw timer if it sleeps, without asking for a repaint. Message thread. */
void wakeWindowRedraw (juce::ComponentPeer& peer);

/** Draws the areas the peer was asked to repaint now, in one picture, as the redraw timer's next tick would; when the
    X server has not yet reported the last picture copied, it is asked once and waited for (if it still has not, the
    areas stay pending). Where the window's component is opaque (and so paints every pixel it covers), the areas are
    not cleared before they are painted; the windows of other components are semi-transparent ones and are always
    cleared. Only for windows whose opaque components keep that promise. The copies are sent to the X server before
    it returns. Message thread. */
void drawPendingRepaints (juce::ComponentPeer& peer);

/** From now on the peer's redraw timer draws as drawPendingRepaints does, without clearing what an opaque component
    paints over; until then (and for every other window: tooltips, menus, dialogs) it draws as the framework does.
    Message thread. */
void drawOpaqueAreasUncleared (juce::ComponentPeer& peer);

/** True while areas the peer was asked to repaint have not been drawn yet. Message thread. */
bool hasRedrawPending (juce::ComponentPeer& peer);

/** While watched, the peer sends the watcher's handleCommandMessage (0) whenever the X server reports an area of
    the window exposed, just before it asks for that area to be repainted. Remove the watcher before either goes.
    Message thread. */
void setExposureWatch (juce::ComponentPeer& peer, juce::Component* watcher, bool shouldWatch);

/** The desktop's mouse watch: while any text editor (or tooltip window) exists, the framework asks the X server for
    the mouse position ten times a second, to tell its global mouse listeners of moves outside its windows. None of
    the program's listeners needs those; stopped, it restarts by itself at the next mouse event in a window.
    Message thread. */
void setMouseWatchRunning (bool shouldRun);
bool isMouseWatchRunning();

} // namespace vlp
