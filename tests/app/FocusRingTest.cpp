#include "ui/UiTestSupport.h"

#include "support/MessagePump.h"
#include "ui/FocusRing.h"
#include "ui/Theme.h"
#include "ui/widgets/Knob.h"

namespace vlp::ui
{
using namespace vlp::ui::test;

namespace
{
    /** A window that counts the times it lost or regained the X server's focus. These tests run alone with the
        application's (they need the X focus, which other tests' windows would take); still, another window may
        take it and give it back, as another program on a desktop may, which hands the keyboard's focus back to
        the control that had it. A step during which that happened is done again, as a user would. */
    class FocusCountingWindow : public juce::Component
    {
    public:
        int peerFocusChanges = 0;

    private:
        void focusOfChildComponentChanged (FocusChangeType cause) override
        {
            // The framework takes the focus from the whole window with a click's cause when its peer loses the X
            // focus (a control that gives the focus away leaves the peer focused), and gives it back directly.
            auto* peer = getPeer();
            const bool peerFocused = peer != nullptr && peer->isFocused();
            if (hasKeyboardFocus (true) ? cause == focusChangedDirectly
                                        : (cause == focusChangedByMouseClick || ! peerFocused))
                ++peerFocusChanges;
        }
    };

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

        /** The keyboard's focus on a control, and the ring there: the window must hold the X server's focus first;
            it is asked for again until the control has it. */
        bool focusOn (juce::Component& control)
        {
            return vlp::test::runMessagesUntil ([this, &control]
                                                {
                                                    if (! (window.getPeer()->isFocused() && control.hasKeyboardFocus (false)))
                                                    {
                                                        window.getPeer()->grabFocus();
                                                        control.grabKeyboardFocus();
                                                        return false;
                                                    }
                                                    return ring->getTarget() == &control && ring->isVisible();
                                                });
        }

        bool focusButton() { return focusOn (button); }

        /** The window holds the X focus, and what the X server told of it meanwhile was taken in: a step may begin.
            Returns the window's count of focus changes to compare with after the step. */
        int settleFocus()
        {
            auto* peer = window.getPeer();
            for (int attempt = 0; attempt < 20; ++attempt)
            {
                vlp::test::runMessagesUntil ([peer]
                                             {
                                                 if (! peer->isFocused())
                                                     peer->grabFocus(); // as the window manager gives it
                                                 return peer->isFocused();
                                             });
                const int changes = window.peerFocusChanges;
                vlp::test::runMessagesFor (30);
                if (peer->isFocused() && window.peerFocusChanges == changes)
                    break;
            }
            return window.peerFocusChanges;
        }

        FocusCountingWindow window;
        juce::Component header, content;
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
    // A tap on a touchpad (or a click by a tool) presses and releases the button in one batch of X events: both are
    // handled before the framework tells its listeners of the focus the press moved. A tap during which the window
    // lost the X focus is tapped again.
    auto* peer = window.getPeer();
    const auto onOther = window.getLocalArea (&other, other.getLocalBounds()).getCentre().toFloat();
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    const auto pressed = juce::ModifierKeys().withFlags (juce::ModifierKeys::leftButtonModifier);
    auto time = juce::Time::currentTimeMillis();
    bool tapped = false;
    for (int attempt = 0; attempt < 10 && ! tapped; ++attempt)
    {
        ASSERT_TRUE (focusButton());
        const int changes = settleFocus();
        if (! button.hasKeyboardFocus (false))
            continue;
        juce::ModifierKeys::currentModifiers = pressed;
        peer->handleMouseEvent (mouse, onOther, pressed, 0.0f, 0.0f, time += 500);
        juce::ModifierKeys::currentModifiers = {};
        peer->handleMouseEvent (mouse, onOther, {}, 0.0f, 0.0f, time + 1);
        vlp::test::runMessagesFor (100);
        tapped = other.hasKeyboardFocus (false) && window.peerFocusChanges == changes;
    }
    ASSERT_TRUE (tapped);
    EXPECT_EQ (ring->getTarget(), nullptr);
    EXPECT_FALSE (ring->isVisible());

    // The keyboard moves the focus on while the pointer rests where it clicked: the ring is back.
    EXPECT_TRUE (focusOn (button));

    // And back to the control under the pointer, by the keyboard, long after its click: a ring there too.
    EXPECT_TRUE (focusOn (other));
}

TEST_F (FocusRingTest, TheWindowGettingTheFocusBackShowsTheRingAsTheControlGotTheFocusBefore)
{
    // The user goes to another program and back (or the framework tells of the same focus twice): the control that
    // had the focus gets it back without a click or a key, and shows its ring as it did before.
    auto* peer = window.getPeer();
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    const auto pressed = juce::ModifierKeys().withFlags (juce::ModifierKeys::leftButtonModifier);
    auto time = juce::Time::currentTimeMillis();

    const struct
    {
        const char* what;
        bool clicked; // else the keyboard moved the focus there
    } cases[] = { { "a clicked button", true }, { "a button the keyboard went to", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bool done = false;
        for (int attempt = 0; attempt < 10 && ! done; ++attempt)
        {
            ASSERT_TRUE (focusOn (button));
            if (c.clicked)
            {
                const auto onOther = window.getLocalArea (&other, other.getLocalBounds()).getCentre().toFloat();
                juce::ModifierKeys::currentModifiers = pressed;
                peer->handleMouseEvent (mouse, onOther, pressed, 0.0f, 0.0f, time += 500);
                juce::ModifierKeys::currentModifiers = {};
                peer->handleMouseEvent (mouse, onOther, {}, 0.0f, 0.0f, time += 40);
                vlp::test::runMessagesFor (100);
                if (! other.hasKeyboardFocus (false) || ring->getTarget() != nullptr)
                    continue; // the X focus went elsewhere meanwhile: clicked again
            }
            else if (! focusOn (other))
            {
                continue;
            }

            const int changes = settleFocus();
            peer->handleFocusLoss();
            vlp::test::runMessagesFor (50);
            const bool ringWent = ring->getTarget() == nullptr;
            peer->handleFocusGain();
            vlp::test::runMessagesFor (100);
            if (! ringWent || ! other.hasKeyboardFocus (false) || window.peerFocusChanges != changes + 2)
                continue; // the X server's focus moved as well, or its news came between the two
            EXPECT_EQ (ring->getTarget(), c.clicked ? nullptr : &other);
            EXPECT_EQ (ring->isVisible(), ! c.clicked);
            done = true;
        }
        EXPECT_TRUE (done);
    }
}

TEST_F (FocusRingTest, AClickedKnobShowsItsRingAndTakesTheWheelUntilAClickElsewhere)
{
    // A knob on the page beside the buttons, clicked, rested on and clicked away from with the mouse as the desktop
    // delivers it; the ring is looked for in the window's picture, left of the knob.
    Knob knob (juce::String::fromUTF8 ("Präsenz"), 0.0, 100.0, 1.0, {}, 50.0, 0);
    knob.setBounds (20, 40, 100, 120);
    content.addAndMakeVisible (knob);
    knob.slider.setValue (50.0, juce::dontSendNotification);

    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (vlp::test::runMessagesUntil ([peer]
                                              {
                                                  if (! peer->isFocused())
                                                      peer->grabFocus(); // as the window manager gives it
                                                  return peer->isFocused();
                                              }));
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    auto time = juce::Time::currentTimeMillis();
    // A click gives the window the X focus back, as a click-to-focus window manager does; it tells whether the
    // window kept that focus through the click, and (where asked) whether the knob had the keyboard's focus before.
    const auto press = [&] (juce::Point<float> at, bool knobFocusedBefore = false)
    {
        const int changes = settleFocus();
        if (knobFocusedBefore && ! knob.slider.hasKeyboardFocus (true))
            return false;
        const auto pressed = juce::ModifierKeys().withFlags (juce::ModifierKeys::leftButtonModifier);
        peer->handleMouseEvent (mouse, at, {}, 0.0f, 0.0f, time += 500); // moved there first
        juce::ModifierKeys::currentModifiers = pressed;
        peer->handleMouseEvent (mouse, at, pressed, 0.0f, 0.0f, time += 20);
        juce::ModifierKeys::currentModifiers = {};
        peer->handleMouseEvent (mouse, at, {}, 0.0f, 0.0f, time += 40);
        vlp::test::runMessagesFor (100);
        return window.peerFocusChanges == changes && peer->isFocused();
    };
    const auto wheel = [&] (juce::Point<float> at, int events)
    {
        for (int i = 0; i < events; ++i)
            peer->handleMouseWheel (mouse, at, time += 16, wheelBy (-0.15f));
        time += 1000; // the movement ends
        vlp::test::runMessagesFor (50);
        viewport.setViewPosition (0, 0); // back where the page was, if it scrolled
    };
    const auto control = [&] { return window.getLocalArea (&knob.slider, knob.slider.getLocalBounds()); };
    const auto ringPixels = [&] (const char* name)
    {
        const auto picture = window.createComponentSnapshot (window.getLocalBounds());
        savePngForInspection (picture, name);
        return countPixels (picture, { control().getX() - FocusRing::kGapPx - 2, control().getCentreY(), 2, 8 },
                            Theme::accent, 40);
    };
    const auto onKnob = control().getCentre().toFloat();
    const auto background = window.getLocalArea (&content, juce::Rectangle<int> (300, 100, 4, 4)).getCentre().toFloat();

    // Resting on the knob, never clicked: the wheel leaves it alone, no ring.
    peer->handleMouseEvent (mouse, onKnob, {}, 0.0f, 0.0f, time);
    time += 2000;
    wheel (onKnob, 10);
    EXPECT_EQ (knob.slider.getValue(), 50.0);
    EXPECT_FALSE (knob.slider.hasKeyboardFocus (true));
    EXPECT_EQ (ringPixels ("knob-rested-on"), 0);

    // Clicked: the focus and its ring, and the wheel turns it.
    bool clicked = false;
    for (int attempt = 0; attempt < 10 && ! clicked; ++attempt)
    {
        press (onKnob);
        if (! knob.slider.hasKeyboardFocus (true))
            continue;
        const bool ringShown =
            vlp::test::runMessagesUntil ([&] { return ring->getTarget() == &knob.slider && ring->isVisible(); });
        const auto pixels = ringPixels ("knob-clicked");
        const auto before = knob.slider.getValue();
        wheel (onKnob, 10);
        if (! knob.slider.hasKeyboardFocus (true))
            continue;
        EXPECT_TRUE (ringShown);
        EXPECT_GT (pixels, 4);
        EXPECT_LT (knob.slider.getValue(), before);
        clicked = true;
    }
    ASSERT_TRUE (clicked) << "a click never gave the knob the focus";
    const auto turned = knob.slider.getValue();

    // A click on the page's background, where nothing takes the focus: the knob lets it go, ring and wheel with it.
    // (A window that lost the X focus gives it back to the knob when it regains it: that click is made again, on
    // the knob first.)
    bool keptFocus = press (background, true);
    for (int attempt = 0; attempt < 10 && ! keptFocus; ++attempt)
        keptFocus = press (onKnob) && press (background, true);
    ASSERT_TRUE (keptFocus) << "the window never kept the X server's focus through a click";
    EXPECT_FALSE (knob.slider.hasKeyboardFocus (true));
    EXPECT_TRUE (vlp::test::runMessagesUntil ([&] { return ! ring->isVisible(); }));
    EXPECT_EQ (ringPixels ("knob-clicked-away-from"), 0);
    wheel (onKnob, 10);
    EXPECT_EQ (knob.slider.getValue(), turned);

    // Clicked again, then a click on a button: the button has the focus.
    bool moved = false;
    for (int attempt = 0; attempt < 10 && ! moved; ++attempt)
    {
        press (onKnob);
        if (! knob.slider.hasKeyboardFocus (true))
            continue;
        press (window.getLocalArea (&other, other.getLocalBounds()).getCentre().toFloat());
        moved = other.hasKeyboardFocus (false);
    }
    EXPECT_TRUE (moved) << "the click on the button left the focus elsewhere";
    wheel (onKnob, 10);
    EXPECT_EQ (knob.slider.getValue(), turned);
}

} // namespace vlp::ui
