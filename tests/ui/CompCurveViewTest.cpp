/*
 * Renders the compressor curve view into images and looks for the expected colours at the pixels
 * where the curve, marker and live dot belong. The fixture repeats the view's mapping from dB to
 * pixels for one fixed size and computes the expected output with the same gain functions from the
 * compressor's header, so each test changes `view`, renders it and samples the image. The pixel
 * helpers hold only for that size.
 */
#include "UiTestSupport.h"

#include "dsp/Compressor.h"
#include "ui/Theme.h"
#include "ui/widgets/CompCurveView.h"

namespace vlp::ui
{
namespace
{
    using namespace vlp::ui::test;

    /** The view at the dynamics page's side width: plot (24, 18, 182, 182). */
    class CompCurveViewTest : public InterfaceTest
    {
    protected:
        void SetUp() override
        {
            InterfaceTest::SetUp();
            view.setSize (230, 230);
        }

        // Spreads -60 to 0 dB over x 24 to 206, so -30 dB lands at 115. Inputs are not clamped.
        static float xOf (float in) { return 24.0f + (in + 60.0f) * 182.0f / 60.0f; }
        // Runs downwards: 0 dB is at y 18, -30 dB at 109 and -60 dB at 200. Outputs beyond the
        // range are held at the plot's edges.
        static float yOf (float out) { return 200.0f - (juce::jlimit (-60.0f, 0.0f, out) + 60.0f) * 182.0f / 60.0f; }

        float outputOf (float in) const
        {
            const auto& s = view.settings;
            // Automatic makeup replaces the entered makeup; the two are not added.
            return compressorGainComputer (in, s.thresholdDb, s.ratio, s.kneeDb) + (s.autoMakeup ? autoMakeupDb (s) : s.makeupDb);
        }

        /** Pixels near the colour within 2 px of where the curve should pass for this input. */
        int curvePixels (const juce::Image& image, float in, juce::Colour colour) const
        {
            // The 5 x 5 square and the colour tolerance of 40 absorb the truncation to whole
            // pixels and the blended edges of the line.
            return countPixels (image, { (int) xOf (in) - 2, (int) yOf (outputOf (in)) - 2, 5, 5 }, colour, 40);
        }

        CompCurveView view;
    };
} // namespace

TEST_F (CompCurveViewTest, SquarePlotSitsCentredInTheView)
{
    // The side is the smaller of w - 48 and h - 32, never below 0, centred in the space left by
    // margins of 24 at the sides, 10 above and 22 below. For 400 x 230 that is min(352, 198) =
    // 198, with x = 24 + (352 - 198) / 2 = 101.
    const struct
    {
        int w, h;
        juce::Rectangle<float> plot;
    } cases[] = {
        { 230, 230, { 24.0f, 18.0f, 182.0f, 182.0f } },
        { 400, 230, { 101.0f, 10.0f, 198.0f, 198.0f } },
        { 230, 400, { 24.0f, 103.0f, 182.0f, 182.0f } },
        { 40, 20, { 24.0f, 10.0f, 0.0f, 0.0f } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (CompCurveView::plotArea (c.w, c.h), c.plot) << c.w << " x " << c.h;
}

TEST_F (CompCurveViewTest, CurveFollowsTheGainComputerWithMakeupThresholdMarkerAndAxisLabel)
{
    auto image = render (view);
    savePngForInspection (image, "comp-curve");
    for (float in : { -55.0f, -40.0f, -22.0f, -10.0f, -1.0f })
        EXPECT_GT (curvePixels (image, in, Theme::accent), 0) << in;

    // Threshold marker at -22 dB, above the curve.
    EXPECT_TRUE (colourIs (image.getPixelAt ((int) xOf (-22.0f), 40), over (Theme::warning.withAlpha (0.6f), Theme::background)));
    // The unity line, muted, where the curve is far from it.
    EXPECT_GT (countPixels (image, { (int) xOf (-6.0f) - 2, (int) yOf (-6.0f) - 2, 5, 5 }, Theme::textMuted, 40), 0);
    // A strip just below the plot, whose bottom edge is at y 200.
    EXPECT_GT (countPixels (image, { 24, 201, 182, 12 }, Theme::textMuted, 40), 0); // "Eingang (dB)"

    // A disabled compressor keeps its curve but draws it muted, so the same spot must lose one
    // colour and gain the other.
    view.settings.enabled = false;
    image = render (view);
    EXPECT_EQ (curvePixels (image, -40.0f, Theme::accent), 0);
    EXPECT_GT (curvePixels (image, -40.0f, Theme::textMuted), 0);
}

TEST_F (CompCurveViewTest, AutomaticMakeupLiftsTheCurveAndIgnoresTheEnteredMakeup)
{
    view.settings.autoMakeup = true;
    view.settings.makeupDb = 20.0f;
    const auto withEntered = render (view);
    savePngForInspection (withEntered, "comp-curve-auto-makeup");

    view.settings.makeupDb = -5.0f;
    const auto withOther = render (view);
    EXPECT_EQ (countPixelsNot (withEntered, withEntered.getBounds(), juce::Colours::transparentBlack, 0),
               countPixelsNot (withOther, withOther.getBounds(), juce::Colours::transparentBlack, 0));
    // ASSERT stops at the first differing pixel instead of reporting up to 52,900 of them.
    for (int y = 0; y < 230; ++y)
        for (int x = 0; x < 230; ++x)
            ASSERT_EQ (withEntered.getPixelAt (x, y), withOther.getPixelAt (x, y)) << x << ", " << y;

    ASSERT_GT (autoMakeupDb (view.settings), 0.5f);
    EXPECT_GT (curvePixels (withOther, -50.0f, Theme::accent), 0); // at -50 + autoMakeupDb
}

TEST_F (CompCurveViewTest, LiveDotShowsAboveMinus60AndStaysInsideTheTopEdge)
{
    // The limit is exclusive: a level of exactly -60 shows no dot.
    const struct
    {
        const char* what;
        float level, makeup;
        bool shown;
    } cases[] = {
        { "no signal", -90.0f, 3.0f, false },
        { "exactly -60", -60.0f, 3.0f, false },
        { "speaking", -30.0f, 3.0f, true },
        { "output above 0 dB", -2.0f, 24.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        view.inputLevelDb = c.level;
        view.settings.makeupDb = c.makeup;
        const auto image = render (view);
        const auto whites = countPixels (image, image.getBounds(), CompCurveView::liveDotColour(), 3);
        if (! c.shown)
        {
            EXPECT_EQ (whites, 0);
            continue;
        }
        EXPECT_GE (whites, 20);
        // An output above 0 dB pins the dot's centre to the plot's top edge, y 18.
        const auto centreY = outputOf (c.level) > 0.0f ? 18.0f : yOf (outputOf (c.level));
        EXPECT_TRUE (colourIs (image.getPixelAt ((int) xOf (c.level), (int) centreY), CompCurveView::liveDotColour(), 3));
    }
}

TEST_F (CompCurveViewTest, TheLiveDotStandsOutFromThePlotInBothPalettes)
{
    // The dot sits on the curve inside the plot: its core reaches 3:1 against the plot's background.
    for (const auto dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        setTheme (dark, Theme::transparent);
        view.inputLevelDb = -30.0f;
        const auto image = render (view, Theme::card);
        savePngForInspection (image, juce::String ("comp-curve-dot-") + (dark ? "dark" : "light"));

        const juce::Point<int> centre ((int) xOf (-30.0f), (int) yOf (outputOf (-30.0f)));
        EXPECT_GE (contrastRatio (image.getPixelAt (centre.x, centre.y), Theme::background), 3.0f)
            << image.getPixelAt (centre.x, centre.y).toDisplayString (false);

    }
    // The palette is shared by the whole program, so it is set back for the tests that follow.
    initTheme();
}

TEST_F (CompCurveViewTest, TinyViewsDrawWithoutFault)
{
    // None of these sizes leaves room for a plot: 48 x 32 gives a side of exactly 0, the others
    // would be negative. The level of -10 dB puts the live dot in play as well, and the test
    // passes if drawing simply completes.
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (30, 30), juce::Point<int> (48, 32) })
    {
        view.setSize (size.x, size.y);
        view.inputLevelDb = -10.0f;
        render (view);
    }
}

} // namespace vlp::ui
