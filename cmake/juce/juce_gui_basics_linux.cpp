// JUCE's interface module, compiled as it is, with the switches the framework keeps to itself: its window's redraw
// timer and its desktop's mouse watch. Each window's peer wakes at the screen's refresh rate (100 times a second
// where the screen names none) for as long as the window exists, even minimised, to hand out repaints that nobody
// asked for; and every text editor keeps the desktop asking the X server for the mouse position ten times a second.
// The program lets both sleep while they have nothing to do (src/platform/WindowRedraw.h). Its main window is drawn
// by a copy of the framework's redraw step that does not clear what an opaque component paints over anyway.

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

/** What the redraw step below needs of a peer and of its repaint manager. */
struct LinuxRepaintParts
{
    RectangleList<int>& regionsNeedingRepaint; // physical pixels of the window
    Image& image;                              // the picture the regions are drawn into, then copied to the window
    uint32& lastTimeImageUsed;                 // the manager lets the picture go 3 s after this
    bool isSemiTransparentWindow;
    bool useARGBImagesForRendering;
    ::Window window;
    double scale;                              // physical pixels per component pixel
};

bool hasRepaintManager (LinuxComponentPeer&);
LinuxRepaintParts repaintPartsOf (LinuxComponentPeer&);

template <auto repainter, auto regions, auto image, auto lastUsed, auto semiTransparent, auto argb, auto window, auto scale>
struct LinuxRepaintPartsAccess
{
    friend bool hasRepaintManager (LinuxComponentPeer& peer) { return (peer.*repainter) != nullptr; }
    friend LinuxRepaintParts repaintPartsOf (LinuxComponentPeer& peer)
    {
        return { (*(peer.*repainter)).*regions, (*(peer.*repainter)).*image, (*(peer.*repainter)).*lastUsed,
                 (*(peer.*repainter)).*semiTransparent, (*(peer.*repainter)).*argb, peer.*window, peer.*scale };
    }
};

template struct LinuxRepaintPartsAccess<&LinuxComponentPeer::repainter,
                                        &LinuxComponentPeer::LinuxRepaintManager::regionsNeedingRepaint,
                                        &LinuxComponentPeer::LinuxRepaintManager::image,
                                        &LinuxComponentPeer::LinuxRepaintManager::lastTimeImageUsed,
                                        &LinuxComponentPeer::LinuxRepaintManager::isSemiTransparentWindow,
                                        &LinuxComponentPeer::LinuxRepaintManager::useARGBImagesForRendering,
                                        &LinuxComponentPeer::windowH,
                                        &LinuxComponentPeer::currentScaleFactor>;

/** The function the peer's redraw timer calls at each tick, and a way to tell its vertical-blank listeners. */
std::function<void()>& redrawTickOf (LinuxComponentPeer&);
void callVBlankListeners (LinuxComponentPeer&);

template <auto manager, auto callback, auto listeners>
struct LinuxRedrawTickAccess
{
    friend std::function<void()>& redrawTickOf (LinuxComponentPeer& peer) { return (peer.*manager).*callback; }
    friend void callVBlankListeners (LinuxComponentPeer& peer)
    {
        (peer.*listeners).call ([] (ComponentPeer::VBlankListener& l) { l.onVBlank(); });
    }
};

template struct LinuxRedrawTickAccess<&LinuxComponentPeer::vBlankManager,
                                      &LinuxComponentPeer::LinuxVBlankManager::callback,
                                      &ComponentPeer::vBlankListeners>;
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

namespace
{
    /** True when the window's component paints every pixel of the window: an opaque component, drawn as it is (no
        transform, no effect, no transparency, at the window's size). The framework makes the window of a component
        that is not opaque a semi-transparent one, whatever the component's children. */
    bool paintsEveryPixel (juce::LinuxComponentPeer& peer)
    {
        const auto& component = peer.getComponent();
        return component.isOpaque() && ! component.isTransformed() && component.getAlpha() >= 1.0f
               && component.getComponentEffect() == nullptr && peer.getBounds().getWidth() == component.getWidth()
               && peer.getBounds().getHeight() == component.getHeight();
    }

    /** The framework's redraw step (LinuxRepaintManager::performAnyPendingRepaintsNow), except that the areas are not
        cleared first where the window's opaque component paints every pixel anyway, and that the copies are sent to the X server at once
        rather than at its next request. Every area is drawn into one picture through one context; nothing is drawn
        while the X server has not reported the last copies done. */
    void drawPendingAreas (juce::LinuxComponentPeer& peer)
    {
        auto* windowSystem = juce::XWindowSystem::getInstance();
        auto parts = juce::repaintPartsOf (peer);
        if (windowSystem->getNumPaintsPendingForWindow (parts.window) > 0)
            return;

        // The areas are taken out of the manager's list (which keeps collecting what painting asks for) and, once
        // drawn, their list's room is handed back to it: no list is allocated per picture.
        juce::RectangleList<int> areas;
        areas.swapWith (parts.regionsNeedingRepaint);
        const auto totalArea = areas.getBounds();

        if (! totalArea.isEmpty())
        {
            auto& image = parts.image;
            const bool wasImageNull = image.isNull();
            if (wasImageNull || image.getWidth() < totalArea.getWidth() || image.getHeight() < totalArea.getHeight())
            {
                image = windowSystem->createImage (parts.isSemiTransparentWindow, totalArea.getWidth(),
                                                   totalArea.getHeight(), parts.useARGBImagesForRendering);
                if (wasImageNull)
                {
                    // As the framework does: the first picture moves the window where the X server would
                    // otherwise report it at a default place (see LinuxRepaintManager).
                    auto& component = peer.getComponent();
                    peer.forceSetBounds (juce::ScalingHelpers::scaledScreenPosToUnscaled (component, component.getBoundsInParent()),
                                         peer.isFullScreen());
                }
            }

            const auto origin = totalArea.getPosition();
            areas.offsetAll (-origin);
            if (windowSystem->canUseARGBImages() && (parts.isSemiTransparentWindow || ! paintsEveryPixel (peer)))
                for (const auto& area : areas)
                    image.clear (area);

            {
                auto context = peer.getComponent().getLookAndFeel().createGraphicsContext (image, -origin, areas);
                context->addTransform (juce::AffineTransform::scale ((float) parts.scale));
                peer.handlePaint (*context);
            }

            for (const auto& area : areas)
                windowSystem->blitToWindow (parts.window, image, area + origin, totalArea);

            if (auto* display = windowSystem->getDisplay())
            {
                juce::XWindowSystemUtilities::ScopedXLock xLock;
                juce::X11Symbols::getInstance()->xFlush (display);
            }
        }

        areas.clear();
        if (parts.regionsNeedingRepaint.isEmpty())
            areas.swapWith (parts.regionsNeedingRepaint);
        parts.lastTimeImageUsed = juce::Time::getApproximateMillisecondCounter();
    }

    /** The framework's tick of the redraw timer (LinuxRepaintManager::dispatchDeferredRepaints) with the step
        above. */
    void dispatchPendingAreas (juce::LinuxComponentPeer& peer)
    {
        if (! juce::hasRepaintManager (peer))
            return;

        auto* windowSystem = juce::XWindowSystem::getInstance();
        auto parts = juce::repaintPartsOf (peer);
        windowSystem->processPendingPaintsForWindow (parts.window);
        if (windowSystem->getNumPaintsPendingForWindow (parts.window) > 0)
            return;

        if (! parts.regionsNeedingRepaint.isEmpty())
            drawPendingAreas (peer);
        else if (juce::Time::getApproximateMillisecondCounter() > parts.lastTimeImageUsed + 3000)
            parts.image = juce::Image();
    }
} // namespace

void drawOpaqueAreasUncleared (juce::ComponentPeer& peer)
{
    auto* linuxPeer = linuxPeerOf (peer);
    if (linuxPeer == nullptr)
        return;

    // The tick as the peer's own (LinuxComponentPeer::onVBlank), with the step above. A listener may hand the tick
    // over again while it runs (the function, and what it holds, replaced): after them it uses its own copy only.
    juce::redrawTickOf (*linuxPeer) = [linuxPeer]
    {
        auto* const tickingPeer = linuxPeer;
        juce::callVBlankListeners (*tickingPeer);
        dispatchPendingAreas (*tickingPeer);
    };
}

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

    dispatchPendingAreas (*linuxPeer);
    if (juce::hasRegionsToRepaint (*linuxPeer))
    {
        if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
        {
            juce::XWindowSystemUtilities::ScopedXLock xLock;
            juce::X11Symbols::getInstance()->xSync (display, False);
        }
        dispatchPendingAreas (*linuxPeer);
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
