/*
 * Draws a tone balance view and an improvement view into images and checks single pixels or small
 * boxes of them against the theme's colours. Each rendering test gives its view data and a size,
 * renders it, then samples places where a curve, a shade or a bar must or must not show. For the
 * tone balance those places come from the view's own static scale functions, for the improvement
 * view they are fixed numbers that hold at the size set in the test. Translucent paint is compared
 * with the same colour blended over the card. The bar geometry is also checked as plain numbers,
 * without rendering.
 */
#include "UiTestSupport.h"

#include "ui/Theme.h"
#include "ui/widgets/ImprovementView.h"
#include "ui/widgets/ToneBalanceView.h"

#include <cmath>
#include <limits>

namespace vlp::ui
{
namespace
{
    using namespace vlp::ui::test;

    // 9000 and 10000 lie on either side of 9200 Hz, where the curves end for an 8000 Hz bandwidth,
    // so the narrow bandwidth test can tell the last drawn band from the first omitted one.
    const std::vector<float> bandCentres = { 100, 200, 400, 800, 1600, 3200, 6400, 9000, 10000, 12500 };

    /** A tone balance at 800 x 300: plot (44, 36, 742, 234), bottom 270. */
    class ToneBalanceViewTest : public InterfaceTest
    {
    protected:
        void SetUp() override
        {
            InterfaceTest::SetUp();
            view.setSize (800, 300);
        }

        // Repeats each level once per band, so the four lists have equal length, without which the
        // view draws no curves.
        void setFlat (float beforeDb, float targetDb, float afterDb, float bandwidth)
        {
            const auto n = bandCentres.size();
            view.setData (bandCentres, std::vector<float> (n, beforeDb), std::vector<float> (n, targetDb),
                          std::vector<float> (n, afterDb), bandwidth);
        }

        // The size here must stay the one given in SetUp, or every sampled position misses the
        // drawing.
        juce::Rectangle<float> plot() const { return ToneBalanceView::plotArea (800, 300); }
        // Positions are cut to whole pixels, so a curve can lie a pixel off; the checks search
        // boxes a few pixels wide around them.
        int x (float hz) const { return (int) ToneBalanceView::xOf (hz, plot()); }
        int y (float db) const { return (int) ToneBalanceView::yOf (db, plot()); }

        static juce::Colour beforeColour() { return Theme::textMuted.brighter (0.2f); }

        ToneBalanceView view;
    };
} // namespace

TEST_F (ToneBalanceViewTest, ListsOfUnequalLengthShowOnlyTheCard)
{
    const auto n = bandCentres.size();
    const std::vector<float> full (n, 0.0f), shorter (n - 1, 0.0f), longer (n + 1, 0.0f);
    const struct
    {
        const char* what;
        std::vector<float> frequencies, before, target, after;
    } cases[] = {
        { "nothing yet", {}, {}, {}, {} },
        { "before shorter", bandCentres, shorter, full, full },
        { "target longer", bandCentres, full, longer, full },
        { "after empty", bandCentres, full, full, {} },
    };

    // The bandwidth of 8000 Hz would shade part of a drawn plot, so a count of zero also shows
    // that the shading is left out along with the curves and the legend.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        view.setData (c.frequencies, c.before, c.target, c.after, 8000.0f);
        const auto image = render (view);
        EXPECT_EQ (countPixelsNot (image, image.getBounds().reduced (8), Theme::card, 2), 0);
    }

    // The counter-check: equal lists in the same view must draw plenty, so the zeros above cannot
    // come from a view that stays blank.
    setFlat (-6.0f, 0.0f, 3.0f, 20000.0f);
    const auto image = render (view);
    EXPECT_GT (countPixelsNot (image, image.getBounds().reduced (8), Theme::card, 2), 1000);
}

TEST_F (ToneBalanceViewTest, DrawsTheThreeCurvesTheirLegendAndTheLevelLines)
{
    // The three levels lie far enough apart, and off the -12 dB line, that a box around one curve
    // does not catch another.
    setFlat (-15.0f, 0.0f, 3.0f, 20000.0f);
    const auto image = render (view);
    savePngForInspection (image, "tone-balance-full");

    EXPECT_GT (countPixels (image, { x (1000.0f) - 2, y (3.0f) - 2, 5, 5 }, Theme::accent, 30), 0);
    EXPECT_GT (countPixels (image, { x (1000.0f) - 2, y (-15.0f) - 2, 5, 5 }, beforeColour(), 30), 0);

    // The target is dashed along the 0 dB line: dashes and gaps.
    const auto dashed = countPixels (image, { x (200.0f), y (0.0f) - 1, x (3200.0f) - x (200.0f), 3 },
                                     Theme::textSecondary, 40);
    EXPECT_GT (dashed, 0);
    // The box is three rows high, so a solid line filling it would count 3 times its width;
    // staying below three quarters of that proves the gaps.
    EXPECT_LT (dashed, 3 * (x (3200.0f) - x (200.0f)) * 3 / 4);

    // -12 dB line, faint, and its label at the left edge.
    EXPECT_TRUE (colourIs (image.getPixelAt (x (300.0f), y (-12.0f)), over (Theme::border.withAlpha (0.4f), Theme::card)));
    // The box spans x 6 to 40 and so ends before the plot's left edge at 44: the line itself
    // cannot count as its label.
    EXPECT_GT (countPixels (image, { 6, y (-12.0f) - 7, 34, 14 }, Theme::textMuted, 40), 0);

    // Legend along the top: the swatches follow the measured text widths.
    EXPECT_TRUE (colourIs (image.getPixelAt (20, 13), beforeColour()));
    // Each legend entry starts 38 px plus the rounded-up text width after the one before. A text
    // 120.3 px wide would put the second entry at 14 + 121 + 38 = 173 and its sample at 180. The
    // strings must match the drawn captions, or the later samples miss their swatches.
    const auto first = (int) std::ceil (uiFont (12.0f).getStringWidthFloat ("Dein Mikrofon vorher"));
    const int second = 14 + first + 38;
    EXPECT_TRUE (colourIs (image.getPixelAt (second + 7, 13), Theme::textSecondary));
    const auto third = second + (int) std::ceil (uiFont (12.0f).getStringWidthFloat ("Studio-Ziel")) + 38;
    EXPECT_TRUE (colourIs (image.getPixelAt (third + 7, 13), Theme::accent));
}

TEST_F (ToneBalanceViewTest, NarrowBandwidthShadesThePlotAboveItAndEndsTheCurvesAtTheLastReachableBand)
{
    setFlat (-15.0f, 0.0f, 3.0f, 8000.0f); // curves reach up to 1.15 × 8000 = 9200 Hz
    auto image = render (view);
    savePngForInspection (image, "tone-balance-8k");

    const auto shaded = over (Theme::textMuted.withAlpha (0.12f), Theme::card);
    EXPECT_TRUE (colourIs (image.getPixelAt (x (8000.0f) + 3, 170), shaded, 3));
    EXPECT_TRUE (colourIs (image.getPixelAt ((int) plot().getRight() - 2, 170), shaded, 3));
    EXPECT_TRUE (colourIs (image.getPixelAt (x (8000.0f) - 3, 170), Theme::card, 3));

    const auto plotArea = plot().toNearestInt();
    EXPECT_GT (countPixels (image, { x (6400.0f), y (3.0f) - 3, x (9000.0f) - x (6400.0f), 7 }, Theme::accent, 30), 0);
    // Starts 3 px right of the last reachable band, to leave room for the thickness of the line's
    // end.
    EXPECT_EQ (countPixels (image, plotArea.withLeft (x (9000.0f) + 3), Theme::accent, 30), 0);
    EXPECT_EQ (countPixels (image, plotArea.withLeft (x (9000.0f) + 3), beforeColour(), 20), 0);

    // A full bandwidth shades nothing and draws the curves to the last band inside the axis.
    setFlat (-15.0f, 0.0f, 3.0f, 20000.0f);
    image = render (view);
    EXPECT_TRUE (colourIs (image.getPixelAt ((int) plot().getRight() - 2, 170), Theme::card, 3));
    EXPECT_GT (countPixels (image, { x (10000.0f), y (3.0f) - 3, x (12500.0f) - x (10000.0f), 7 }, Theme::accent, 30), 0);

    // No bandwidth measured shades the whole plot but never left of it.
    setFlat (-15.0f, 0.0f, 3.0f, 0.0f);
    // The plot begins at x 44, so the samples are at 46, inside the shade, and at 40, outside it.
    image = render (view);
    EXPECT_TRUE (colourIs (image.getPixelAt ((int) plot().getX() + 2, 170), shaded, 3));
    EXPECT_TRUE (colourIs (image.getPixelAt ((int) plot().getX() - 4, 170), Theme::card, 3));
}

TEST_F (ToneBalanceViewTest, BandsOutsideTheAxisAreLeftOut)
{
    // The outer bands get levels far from 3 dB, so a line drawn towards them would leave the flat
    // stretch between 1000 and 2000 Hz.
    view.setData ({ 50.0f, 1000.0f, 2000.0f, 20000.0f }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 12.0f, 3.0f, 3.0f, -24.0f },
                  20000.0f);
    const auto image = render (view);
    // The boxes start at y 36, below the legend, whose accent swatch would otherwise be counted.
    EXPECT_EQ (countPixels (image, { 0, 36, (int) plot().getX() - 2, 240 }, Theme::accent, 30), 0);
    EXPECT_EQ (countPixels (image, { x (2000.0f) + 4, 36, 800 - x (2000.0f) - 4, 240 }, Theme::accent, 30), 0);
    EXPECT_GT (countPixels (image, { x (1000.0f), y (3.0f) - 2, x (2000.0f) - x (1000.0f), 5 }, Theme::accent, 30), 0);
}

TEST (ImprovementBars, ColumnsFollowTheWidthAndVanishWhenThereIsNoRoom)
{
    // The numbers follow barX = min (230, width / 3) + 22 and barWidth = width - barX - 150: 600
    // gives 200 + 22 = 222 and 600 - 222 - 150 = 228. A negative width is returned as it is and
    // means that there is no room for bars.
    const struct
    {
        int width, barX, barWidth;
    } cases[] = { { 900, 252, 498 }, { 690, 252, 288 }, { 600, 222, 228 }, { 300, 122, 28 }, { 200, 88, -38 }, { 0, 22, -172 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (ImprovementView::barX (c.width), c.barX) << c.width;
        EXPECT_EQ (ImprovementView::barWidth (c.width), c.barWidth) << c.width;
    }
}

namespace
{
    class ImprovementViewTest : public InterfaceTest
    {
    protected:
        void SetUp() override
        {
            InterfaceTest::SetUp();
            // The last two numbers are the filled fractions before and after; between them the
            // rows cover empty, full, half and not-a-number.
            view.rows = { { "Rauschen", "-52 dB", "-71 dB", 0.0f, 1.0f },
                          { "Lautheit", "-30 LUFS", "-18 LUFS", 0.5f, std::numeric_limits<float>::quiet_NaN() } };
        }
        ImprovementView view;
    };
} // namespace

TEST_F (ImprovementViewTest, BarsFillTheirFractionWithAtLeastSixPixels)
{
    view.setSize (900, 160); // bars from x 252, 498 wide; rows at y 51 and 97
    const auto image = render (view);
    savePngForInspection (image, "improvement");

    const auto track = over (Theme::border.withAlpha (0.35f), Theme::card);
    // Row 0, before (y 33): fraction 0 still shows 6 px.
    EXPECT_TRUE (colourIs (image.getPixelAt (255, 39), Theme::textMuted, 8));
    // The smallest fill ends at 252 + 6 = 258, between the samples at 255 and 262.
    EXPECT_TRUE (colourIs (image.getPixelAt (262, 39), track, 8));
    // Row 0, after (y 51): the whole track.
    EXPECT_TRUE (colourIs (image.getPixelAt (260, 57), Theme::accent, 8));
    EXPECT_TRUE (colourIs (image.getPixelAt (740, 57), Theme::accent, 8));
    // Row 1, before (y 79): half; after (y 97): a broken fraction counts as none.
    EXPECT_TRUE (colourIs (image.getPixelAt (252 + 240, 85), Theme::textMuted, 8));
    // Half of 498 is 249, so the fill ends at x 501: 492 is filled, 512 is bare track.
    EXPECT_TRUE (colourIs (image.getPixelAt (252 + 260, 85), track, 8));
    EXPECT_TRUE (colourIs (image.getPixelAt (255, 103), Theme::accent, 8));
    EXPECT_TRUE (colourIs (image.getPixelAt (262, 103), track, 8));
    // The values right of the bars, labels left.
    EXPECT_GT (countPixels (image, { 760, 48, 140, 18 }, Theme::text, 60), 0);
    EXPECT_GT (countPixels (image, { 14, 30, 230, 36 }, Theme::textSecondary, 60), 0);
}

TEST_F (ImprovementViewTest, NarrowLayoutShowsLabelsWithoutBars)
{
    // All four widths give a negative bar width, 200 for one 200 - 88 - 150 = -38. Below 160 px no
    // label is demanded, just a rendering without accent pixels.
    for (int width : { 200, 160, 100, 0 })
    {
        SCOPED_TRACE (width);
        view.setSize (width, 160);
        const auto image = render (view);
        EXPECT_EQ (countPixels (image, image.getBounds(), Theme::accent, 8), 0);
        if (width >= 160)
        {
            EXPECT_GT (countPixels (image, { 14, 30, width / 3, 36 }, Theme::textSecondary, 60), 0);
        }
    }

    // 300 px: a short track that still holds the smallest fill.
    view.setSize (300, 160);
    const auto image = render (view);
    // The track runs from x 122 to 150, and the full bar of row 0 is sampled 2 px inside either
    // end.
    EXPECT_TRUE (colourIs (image.getPixelAt (124, 57), Theme::accent, 8));
    EXPECT_TRUE (colourIs (image.getPixelAt (148, 57), Theme::accent, 8));
}

} // namespace vlp::ui
