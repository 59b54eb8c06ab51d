// The window's redraw step as the X server shows its result. The framework's X11 classes (its display connection)
// are visible only with this switch; GoogleTest's headers come first, since Xlib's defines names such as None and
// Bool as macros.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "UiTestSupport.h"

#include "platform/WindowRedraw.h"
#include "support/MessagePump.h"

#include <functional>

namespace vlp::ui::test
{
namespace
{
    const auto kOld = juce::Colours::red;     // what the window showed before
    const auto kCleared = juce::Colours::black; // a cleared area, as a window without transparency shows it

    /** Paints what the test hands it, or nothing. */
    struct Painted final : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            if (draw)
                draw (g);
        }
        std::function<void (juce::Graphics&)> draw;
    };

    /** The window's pixels as the X server holds them, read on the framework's own connection (after every copy
        it sent). */
    juce::Image windowPixels (juce::ComponentPeer& peer)
    {
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        const auto size = peer.getBounds();
        juce::Image pixels (juce::Image::RGB, size.getWidth(), size.getHeight(), true);
        juce::XWindowSystemUtilities::ScopedXLock lock;
        auto* image = juce::X11Symbols::getInstance()->xGetImage (display, (::Drawable) peer.getNativeHandle(), 0, 0,
                                                                  (unsigned int) size.getWidth(),
                                                                  (unsigned int) size.getHeight(), AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};
        for (int y = 0; y < size.getHeight(); ++y)
            for (int x = 0; x < size.getWidth(); ++x)
            {
                const auto pixel = XGetPixel (image, x, y);
                pixels.setPixelAt (x, y, juce::Colour ((juce::uint8) (pixel >> 16), (juce::uint8) (pixel >> 8),
                                                       (juce::uint8) pixel));
            }
        juce::X11Symbols::getInstance()->xDestroyImage (image);
        return pixels;
    }

    /** How a window's repaints are drawn. */
    enum class Drawing
    {
        pendingRepaints, // drawPendingRepaints, as the main window's refresh does
        ownRedrawTimer,  // the redraw timer after drawOpaqueAreasUncleared
        frameworksTimer, // the framework's own redraw timer, as for tooltips, menus and dialogs
        frameworksStep   // the framework's own step, called directly
    };

    /** A window with one child, along the bottom of the screen where no other test's window goes; each test has a
        place of its own there, since the tests may run at once on one X server and the pixels of a window another
        covers are not kept. */
    class WindowRedrawTest : public ::testing::Test
    {
    protected:
        static constexpr int kWidth = 240, kHeight = 160;

        void SetUp() override
        {
            child.setBounds (kChild);
            window.addAndMakeVisible (child);
        }

        void TearDown() override { window.removeFromDesktop(); }

        void open (Drawing drawing, int place)
        {
            const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
            ASSERT_NE (display, nullptr);
            const auto corner = display->totalArea.getBottomRight()
                                - juce::Point<int> ((kWidth + 20) * (place + 1), kHeight + 20);
            window.setBounds (corner.x, corner.y, kWidth, kHeight);

            window.removeFromDesktop();
            window.addToDesktop (0);
            window.setVisible (true);
            peer = window.getPeer();
            ASSERT_NE (peer, nullptr);
            if (drawing == Drawing::ownRedrawTimer)
                drawOpaqueAreasUncleared (*peer);
            ASSERT_TRUE (waitUntilTheServerCaughtUp (*peer)); // the first exposure drawn
        }

        /** Repaints the areas of the window and draws them as told; the X server has them afterwards. */
        void draw (const juce::RectangleList<int>& areas, Drawing drawing)
        {
            // The X server's reports of the copies done so far are taken in: nothing holds the next picture up.
            {
                juce::XWindowSystemUtilities::ScopedXLock lock;
                juce::X11Symbols::getInstance()->xSync (juce::XWindowSystem::getInstance()->getDisplay(), False);
            }
            drawPendingRepaints (*peer); // nothing to draw yet
            for (const auto& area : areas)
                window.repaint (area);
            if (drawing == Drawing::pendingRepaints)
                drawPendingRepaints (*peer);
            else if (drawing == Drawing::frameworksStep)
                peer->performAnyPendingRepaintsNow();
            else
                vlp::test::runMessagesUntil ([this] { return ! hasRedrawPending (*peer); });
            ASSERT_FALSE (hasRedrawPending (*peer));
        }

        const juce::Rectangle<int> kChild { 40, 30, 120, 80 };
        Painted window, child;
        juce::ComponentPeer* peer = nullptr;
        int variant = 0; // of the scene painted
    };

    /** Something to see in every pixel: an opaque ground, blended shapes and text. */
    void paintScene (juce::Graphics& g, juce::Rectangle<int> bounds, int variant)
    {
        g.fillAll (juce::Colour::fromHSV (0.1f * (float) variant, 0.5f, 0.8f, 1.0f));
        g.setGradientFill (juce::ColourGradient (juce::Colours::blue.withAlpha (0.7f), 0.0f, 0.0f,
                                                 juce::Colours::yellow.withAlpha (0.2f), (float) bounds.getWidth(),
                                                 (float) bounds.getHeight(), false));
        g.fillEllipse (bounds.toFloat().reduced (10.0f + (float) variant, 8.0f));
        g.setColour (juce::Colours::white.withAlpha (0.6f));
        g.drawText ("Pegel " + juce::String (variant), bounds.reduced (4), juce::Justification::centred);
    }
} // namespace

TEST_F (WindowRedrawTest, AnOpaqueWindowShowsTheSamePixelsWhetherItsAreasWereClearedFirstOrNot)
{
    // The same areas drawn after the window's picture held something else: by the framework's own step, which clears
    // them first, and without the clear. The window shows the same pixels, drawn whole and in areas one by one (one
    // inside the child, one across its edge, one at the window's edge).
    window.setOpaque (true);
    window.draw = [this] (juce::Graphics& g) { paintScene (g, window.getLocalBounds(), variant); };
    child.draw = [this] (juce::Graphics& g) { paintScene (g, child.getLocalBounds(), variant + 3); };
    open (Drawing::pendingRepaints, 0);

    juce::RectangleList<int> parts;
    parts.add ({ 60, 40, 30, 20 });
    parts.add ({ 20, 90, 80, 50 });
    parts.add ({ 200, 0, 40, 160 });
    const juce::RectangleList<int> whole (window.getLocalBounds());
    const auto drawAfterOther = [this] (const juce::RectangleList<int>& areas, int shown, Drawing drawing)
    {
        variant = 7;
        draw (window.getLocalBounds(), Drawing::frameworksStep);
        variant = shown;
        draw (areas, drawing);
        return windowPixels (*peer);
    };
    for (const auto& areas : { whole, parts })
        for (int shown = 0; shown < 3; ++shown)
        {
            SCOPED_TRACE (areas.getNumRectangles());
            SCOPED_TRACE (shown);
            const auto cleared = drawAfterOther (areas, shown, Drawing::frameworksStep);
            const auto uncleared = drawAfterOther (areas, shown, Drawing::pendingRepaints);
            ASSERT_TRUE (cleared.isValid() && uncleared.isValid());
            int differing = 0;
            for (const auto& area : areas)
                for (int y = area.getY(); y < area.getBottom(); ++y)
                    for (int x = area.getX(); x < area.getRight(); ++x)
                        differing += uncleared.getPixelAt (x, y) != cleared.getPixelAt (x, y) ? 1 : 0;
            EXPECT_EQ (differing, 0);
        }
}

TEST_F (WindowRedrawTest, AnAreaIsClearedBeforePaintingUnlessTheWindowsComponentIsOpaque)
{
    // The window first shows red everywhere; then its components paint nothing, and one area is drawn again. Where
    // the window's component is opaque the area is not cleared, and the red stays (the component's paint would
    // have covered it). Every other window (the framework makes a semi-transparent one of each component that is
    // not opaque, whatever its children) is cleared as the framework does, or the old picture would show through
    // what paints nothing or only part of an area; so is every window the framework's own timer draws.
    const juce::Rectangle<int> inChild { 60, 40, 40, 30 };
    const struct
    {
        const char* what;
        bool windowOpaque, childOpaque;
        juce::Rectangle<int> area;
        bool keptByOwnStep; // the framework's own step clears every area
    } cases[] = {
        { "the window is opaque", true, false, { 10, 10, 50, 40 }, true },
        { "the window is opaque, across its child", true, false, { 20, 20, 80, 40 }, true },
        { "a semi-transparent window with an opaque child over the area", false, true, inChild, false },
        { "nothing opaque", false, false, inChild, false },
    };
    for (const auto drawing : { Drawing::pendingRepaints, Drawing::ownRedrawTimer, Drawing::frameworksTimer })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            SCOPED_TRACE ((int) drawing);
            window.setOpaque (c.windowOpaque);
            child.setOpaque (c.childOpaque);
            open (drawing, 1);

            window.draw = child.draw = [] (juce::Graphics& g) { g.fillAll (kOld); };
            draw (window.getLocalBounds(), drawing);
            window.draw = child.draw = nullptr;
            draw (c.area, drawing);

            const bool kept = c.keptByOwnStep && drawing != Drawing::frameworksTimer;
            const auto pixels = windowPixels (*peer);
            ASSERT_TRUE (pixels.isValid());
            const auto expected = kept ? kOld : kCleared;
            EXPECT_TRUE (colourIs (pixels.getPixelAt (c.area.getCentreX(), c.area.getCentreY()), expected, 0));
            EXPECT_TRUE (colourIs (pixels.getPixelAt (c.area.getX(), c.area.getY()), expected, 0));
            EXPECT_TRUE (colourIs (pixels.getPixelAt (c.area.getX() - 1, c.area.getY()), kOld, 0)); // not drawn again
        }
}

} // namespace vlp::ui::test
