/*
 * Checks the base page's sizing, scrolling, parameter refresh and listener lifetime through a
 * small subclass that records what the base calls on it. Resizing a page leads to a layout call,
 * whose returned height helps set the size of the content inside the viewport. Parameter edits go
 * through the shared state, which updates the bound knob and then runs the page's hook. Each test
 * builds its own pages on the state made in the fixture's setup.
 */
#include "state/AppStateFixture.h"
#include "ui/Page.h"

namespace vlp::ui
{
namespace
{
    /** A page with one bound knob whose layout asks for a chosen height, counting what the base calls. */
    class ProbePage : public Page
    {
    public:
        explicit ProbePage (AppState& state) : Page (state)
        {
            // The zero interval leaves the range continuous, so values are not snapped to steps.
            knob.setRange (-90.0, 0.0, 0.0);
            content.addAndMakeVisible (knob);
            bindSlider (bindings, knob, [] (ChainParams& p) -> float& { return p.gate.thresholdDb; });
            bindings.refreshAll();
        }

        // The returned height acts as a minimum: asking for 400 on a page 700 high still gives
        // content 700 high.
        int layoutContent (int width) override
        {
            laidOutWidths.push_back (width);
            knob.setBounds (10, 10, 80, 80);
            return neededHeight;
        }

        void onParamsChanged() override
        {
            // The bound control is already current when the hook runs.
            knobWhenHookRan = knob.getValue();
            ++hookCalls;
        }

        juce::Slider knob { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
        int neededHeight = 400;
        std::vector<int> laidOutWidths;
        // Starts outside the knob's range of -90 to 0, so it can't be mistaken for a value read in
        // the hook.
        double knobWhenHookRan = 1.0;
        int hookCalls = 0;
    };

    class PageTest : public vlp::test::AppStateFixture
    {
    protected:
        void SetUp() override
        {
            createEngineWith ({ "Test Mic" }, { "CABLE Input (Test)" });
            createState();
        }
    };
} // namespace

TEST_F (PageTest, ContentFollowsTheLayoutAtTheViewportWidthLessTheScrollBarButNeverBelow600)
{
    const struct
    {
        const char* what;
        int pageWidth, pageHeight, needed;
        int contentWidth, contentHeight;
        bool verticalBar;
    } cases[] = {
        { "taller than the page: scrolls", 1000, 700, 1500, 990, 1500, true },
        { "shorter than the page: fills it", 1000, 700, 400, 990, 700, false },
        { "narrow page: 600 px content, no horizontal bar", 500, 700, 400, 600, 700, false },
        { "exactly at the minimum", 610, 300, 300, 600, 300, false },
        { "tiny page, nothing to lay out", 8, 5, 0, 600, 5, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProbePage page (*state);
        // Must be set before the resize, because the layout reads it during that call.
        page.neededHeight = c.needed;
        page.setSize (c.pageWidth, c.pageHeight);

        EXPECT_EQ (page.viewport.getBounds(), juce::Rectangle<int> (0, 0, c.pageWidth, c.pageHeight));
        ASSERT_FALSE (page.laidOutWidths.empty());
        // Layout may run more than once per resize, so only the last width counts.
        EXPECT_EQ (page.laidOutWidths.back(), c.contentWidth);
        EXPECT_EQ (page.content.getWidth(), c.contentWidth);
        EXPECT_EQ (page.content.getHeight(), c.contentHeight);
        // The first call only tells whether the bar is allowed; the bar's own visibility tells
        // whether it is showing now.
        EXPECT_EQ (page.viewport.isVerticalScrollBarShown() && page.viewport.getVerticalScrollBar().isVisible(),
                   c.verticalBar);
        EXPECT_FALSE (page.viewport.getHorizontalScrollBar().isVisible());
        EXPECT_EQ (page.viewport.getScrollBarThickness(), Page::kScrollBarThickness);
        EXPECT_EQ (page.viewport.getViewedComponent(), &page.content);
    }
}

TEST_F (PageTest, ScrollPositionSurvivesAResize)
{
    ProbePage page (*state);
    page.neededHeight = 1500;
    page.setSize (1000, 700);
    page.viewport.setViewPosition (0, 420);
    ASSERT_EQ (page.viewport.getViewPositionY(), 420);

    page.setSize (1200, 760);
    EXPECT_EQ (page.viewport.getViewPositionY(), 420);
    EXPECT_EQ (page.content.getWidth(), 1190);

    // A layout that shrinks below the scrolled-to point moves the view only as far as it must.
    page.neededHeight = 900;
    // Content 900 high in a 700 high view can scroll by at most 200, so the offset of 420 is
    // pulled back to 200. The height has to differ from 760 or the width change, since JUCE skips
    // the resize callback for an unchanged size.
    page.setSize (1200, 700);
    EXPECT_EQ (page.viewport.getViewPositionY(), 200);
}

TEST_F (PageTest, HiddenPageFollowsParameterChangesWithItsControlsBeforeItsHook)
{
    ProbePage page (*state);
    page.setVisible (false);

    state->updateParams ([] (ChainParams& p) { p.gate.thresholdDb = -47.0f; });

    // Exact comparison works because -47 has an exact float representation.
    EXPECT_EQ (page.knob.getValue(), -47.0);
    EXPECT_EQ (page.hookCalls, 1);
    EXPECT_EQ (page.knobWhenHookRan, -47.0);
}

TEST_F (PageTest, DestroyedPageHearsNothingAndTheOthersStillDo)
{
    // Registered on either side of the page, so its removal from the middle must disturb neither
    // neighbour.
    vlp::test::RecordingListener before, after;
    state->addListener (&before);
    auto page = std::make_unique<ProbePage> (*state);
    state->addListener (&after);

    page.reset(); // ASan reports any later call into it
    state->updateParams ([] (ChainParams& p) { p.gate.thresholdDb = -40.0f; });

    EXPECT_EQ (before.params, 1);
    EXPECT_EQ (after.params, 1);
    // The listeners are locals and the state outlives this body, so they must be unregistered
    // before they go out of scope.
    state->removeListener (&before);
    state->removeListener (&after);
}

TEST_F (PageTest, NavigateRequestIsEmptyUntilTheOwnerSetsIt)
{
    ProbePage page (*state);
    EXPECT_FALSE (page.navigateRequest);

    int asked = -1;
    page.navigateRequest = [&] (int index) { asked = index; };
    page.navigateRequest (2);
    EXPECT_EQ (asked, 2);
}

} // namespace vlp::ui
