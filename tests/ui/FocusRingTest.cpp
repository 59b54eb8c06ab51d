#include "UiTestSupport.h"

#include "support/MessagePump.h"
#include "ui/FocusRing.h"
#include "ui/Theme.h"

namespace vlp::ui
{
using namespace vlp::ui::test;

namespace
{
    /** A window with a header above a scrolling page, as the main window has, and one button on the page. */
    class FocusRingTest : public InterfaceTest
    {
    protected:
        static constexpr int kHeaderHeight = 57;

        void SetUp() override
        {
            InterfaceTest::SetUp();
            window.setSize (400, 300);
            header.setBounds (0, 0, 400, kHeaderHeight);
            viewport.setBounds (0, kHeaderHeight, 400, 300 - kHeaderHeight);
            content.setSize (390, 1000);
            button.setBounds (20, 200, 160, 32);
            content.addAndMakeVisible (button);
            other.setBounds (200, 200, 160, 32);
            content.addAndMakeVisible (other);
            viewport.setViewedComponent (&content, false);
            window.addAndMakeVisible (header);
            window.addAndMakeVisible (viewport);
            ring = std::make_unique<FocusRing> (window, nullptr);
            window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
            window.setVisible (true);
        }

        void TearDown() override
        {
            ring.reset();
            window.removeFromDesktop();
            InterfaceTest::TearDown();
        }

        /** The keyboard's focus on the button: the window must hold the X server's focus first. */
        bool focusButton()
        {
            return vlp::test::runMessagesUntil ([this]
                                                {
                                                    if (! (window.getPeer()->isFocused() && button.hasKeyboardFocus (false)))
                                                    {
                                                        window.getPeer()->grabFocus();
                                                        button.grabKeyboardFocus();
                                                        return false;
                                                    }
                                                    return ring->getTarget() == &button;
                                                });
        }

        juce::Component window, header, content;
        juce::Viewport viewport;
        juce::TextButton button { "Speichern" }, other { "Laden" };
        std::unique_ptr<FocusRing> ring;
    };
} // namespace

TEST_F (FocusRingTest, TheRingOfAControlScrolledUnderTheHeaderStaysOffTheHeader)
{
    ASSERT_TRUE (focusButton());

    const struct
    {
        const char* what;
        int scroll;    // px the page is scrolled
        bool visible;  // whether any of the ring shows
    } cases[] = {
        { "the whole control on the page", 0, true },
        { "the control half under the header", 200 + 16, true },
        { "the control wholly under the header", 200 + 60, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        viewport.setViewPosition (0, c.scroll);

        EXPECT_EQ (ring->isVisible(), c.visible);
        if (! c.visible)
            continue;

        EXPECT_GE (ring->getY(), kHeaderHeight);
        const auto picture = window.createComponentSnapshot (window.getLocalBounds());
        EXPECT_EQ (countPixels (picture, header.getBounds(), Theme::accent, 40), 0);

        // Below the header the ring is drawn: its left side beside the control.
        const auto control = window.getLocalArea (&button, button.getLocalBounds());
        const int y = juce::jmax (control.getCentreY(), kHeaderHeight + 4);
        EXPECT_GT (countPixels (picture, { control.getX() - FocusRing::kGapPx - 2, y, 2, 2 }, Theme::accent, 40), 0);
    }
}

TEST_F (FocusRingTest, AQuickClickGivesNoRingEvenWhenItsButtonIsUpBeforeTheFocusIsTold)
{
    ASSERT_TRUE (focusButton());

    // A tap on a touchpad (or a click by a tool) presses and releases the button in one batch of X events: both are
    // handled before the framework tells its listeners of the focus the press moved.
    auto* peer = window.getPeer();
    const auto onOther = window.getLocalArea (&other, other.getLocalBounds()).getCentre().toFloat();
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    const auto pressed = juce::ModifierKeys().withFlags (juce::ModifierKeys::leftButtonModifier);
    auto time = juce::Time::currentTimeMillis();
    juce::ModifierKeys::currentModifiers = pressed;
    peer->handleMouseEvent (mouse, onOther, pressed, 0.0f, 0.0f, time);
    juce::ModifierKeys::currentModifiers = {};
    peer->handleMouseEvent (mouse, onOther, {}, 0.0f, 0.0f, time + 1);
    vlp::test::runMessagesFor (100);
    EXPECT_TRUE (other.hasKeyboardFocus (false));
    EXPECT_EQ (ring->getTarget(), nullptr);
    EXPECT_FALSE (ring->isVisible());

    // The keyboard moves the focus on while the pointer rests where it clicked: the ring is back.
    button.grabKeyboardFocus();
    EXPECT_TRUE (vlp::test::runMessagesUntil ([this] { return ring->getTarget() == &button && ring->isVisible(); }));

    // And back to the control under the pointer, by the keyboard, long after its click: a ring there too.
    other.grabKeyboardFocus();
    EXPECT_TRUE (vlp::test::runMessagesUntil ([this] { return ring->getTarget() == &other && ring->isVisible(); }));
}

} // namespace vlp::ui
