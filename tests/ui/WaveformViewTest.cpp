/*
 * Checks how WaveformView reduces samples to columns, answers the mouse and paints its two lanes.
 * The column tests call makeColumns directly. The others share a fixture whose view is 1216 wide,
 * so a margin of 8 on each side leaves 1200 pixels, and a position is (x - 8) / 1200, limited to
 * 0..1. Seeks are collected in a list, while selection, anchor and playhead are read from the
 * view's public fields. The drawing tests render the view and probe single pixels or count colours
 * in an area.
 */
#include "UiTestSupport.h"

#include "support/Signals.h"
#include "ui/Theme.h"
#include "ui/widgets/WaveformView.h"

#include <cmath>

namespace vlp::ui
{
namespace
{
    using namespace vlp::ui::test;
    using Column = WaveformView::Column;

    std::vector<float> ramp (int n, float from, float step)
    {
        std::vector<float> v ((size_t) n);
        for (int i = 0; i < n; ++i)
            v[(size_t) i] = from + step * (float) i;
        return v;
    }

    class WaveformViewTest : public InterfaceTest
    {
    protected:
        void SetUp() override
        {
            InterfaceTest::SetUp();
            view.setSize (1216, 200); // inner width 1200
            view.onSeek = [this] (double t) { seeks.push_back (t); };
        }

        // Only x matters to these tests, so the height is fixed for both helpers.
        void press (float x) { view.mouseDown (mouseAt (view, { x, 50.0f })); }
        void drag (float x) { view.mouseDrag (mouseAt (view, { x, 50.0f })); }

        WaveformView view;
        std::vector<double> seeks;
    };
} // namespace

TEST (WaveformColumns, EveryColumnCoversAtLeastOneSampleAndStartsFromZero)
{
    // Empty: 1200 zero columns.
    const auto empty = WaveformView::makeColumns ({});
    ASSERT_EQ (empty.size(), 1200u);
    for (const auto& c : empty)
        ASSERT_EQ (c, (Column { 0.0f, 0.0f }));

    // 600 samples: every sample fills two neighbouring columns.
    const auto short600 = ramp (600, 0.001f, 0.001f);
    const auto columns600 = WaveformView::makeColumns (short600);
    ASSERT_EQ (columns600.size(), 1200u);
    // The ramp is positive throughout, so the low side of each column stays at the zero it starts
    // from.
    for (size_t k = 0; k < 600; ++k)
    {
        ASSERT_EQ (columns600[2 * k], (Column { 0.0f, short600[k] })) << k;
        ASSERT_EQ (columns600[2 * k + 1], (Column { 0.0f, short600[k] })) << k;
    }

    // 2400 samples of alternating sign: two per column, min and max of the pair.
    std::vector<float> alternating (2400);
    // The amplitude grows with each pair, so no two columns are alike and a column that took its
    // neighbour's samples would fail. Pair 0 is about (-0.0004, 0.0002), pair 1199 is (-0.5,
    // 0.25).
    for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = (i % 2 == 0 ? -0.5f : 0.25f) * (float) (1 + i / 2) / 1200.0f;
    const auto columns2400 = WaveformView::makeColumns (alternating);
    for (size_t k = 0; k < 1200; ++k)
        ASSERT_EQ (columns2400[k], (Column { alternating[2 * k], alternating[2 * k + 1] })) << k;

    // Lengths that do not divide: still every sample in some column, no column past the end.
    for (int n : { 1, 7, 1199, 1201, 48000 * 3 + 17 })
    {
        SCOPED_TRACE (n);
        // The extra millisecond gives some samples more than n, so the resize cuts to the exact
        // length and does not pad with zeros.
        auto samples = vlp::test::whiteNoise (-12.0, n / 48000.0 + 0.001, 3);
        samples.resize ((size_t) n);
        const auto columns = WaveformView::makeColumns (samples);
        ASSERT_EQ (columns.size(), 1200u);
        // The extremes start from zero as the columns do; otherwise a single positive sample would
        // give a lowest value that no column can hold.
        float lowest = 0.0f, highest = 0.0f;
        for (auto s : samples)
        {
            lowest = std::min (lowest, s);
            highest = std::max (highest, s);
        }
        float columnLow = 0.0f, columnHigh = 0.0f;
        for (const auto& [low, high] : columns)
        {
            ASSERT_LE (low, 0.0f);
            ASSERT_GE (high, 0.0f);
            columnLow = std::min (columnLow, low);
            columnHigh = std::max (columnHigh, high);
        }
        // Exact equality is meant here: a column holds sample values as they are, so a skipped
        // peak shows up as a difference.
        EXPECT_EQ (columnLow, lowest);
        EXPECT_EQ (columnHigh, highest);
        // The last sample is in the last column.
        EXPECT_LE (columns.back().first, std::min (0.0f, samples.back()));
        EXPECT_GE (columns.back().second, std::max (0.0f, samples.back()));
    }
}

TEST_F (WaveformViewTest, PressSeeksAcrossTheInnerWidthAndClearsTheSelection)
{
    // For example, x 308 gives 300 / 1200 = 0.25, while -40 and 5000 lie outside the inner width
    // and are held at its ends.
    const struct
    {
        float x;
        double t;
    } cases[] = { { 8.0f, 0.0 }, { 1208.0f, 1.0 }, { 608.0f, 0.5 }, { -40.0f, 0.0 }, { 5000.0f, 1.0 }, { 308.0f, 0.25 } };

    for (const auto& c : cases)
    {
        // A selection is set before each press, so that the zeros expected below prove it was
        // cleared.
        view.selectionStart = 0.2;
        view.selectionEnd = 0.4;
        seeks.clear();
        press (c.x);
        ASSERT_EQ (seeks.size(), 1u);
        EXPECT_DOUBLE_EQ (seeks[0], c.t) << c.x;
        EXPECT_DOUBLE_EQ (view.anchor, c.t);
        EXPECT_EQ (view.selectionStart, 0.0);
        EXPECT_EQ (view.selectionEnd, 0.0);
        EXPECT_EQ (view.position, 0.0); // the playhead moves only when the owner writes it
    }

    view.onSeek = nullptr;
    press (100.0f); // an unset callback is skipped
}

TEST_F (WaveformViewTest, DragSelectsFromThePressPointEitherWay)
{
    press (608.0f);
    drag (908.0f);
    EXPECT_DOUBLE_EQ (view.selectionStart, 0.5);
    EXPECT_DOUBLE_EQ (view.selectionEnd, 0.75);

    // No new press comes before this, so the anchor is still 0.5. The pointer is now left of it at
    // 0.25, and the two ends swap roles to keep start below end.
    drag (308.0f); // back past the press point
    EXPECT_DOUBLE_EQ (view.selectionStart, 0.25);
    EXPECT_DOUBLE_EQ (view.selectionEnd, 0.5);
    EXPECT_LT (view.selectionStart, view.selectionEnd);
    EXPECT_EQ (seeks.size(), 1u); // a drag does not seek
}

TEST_F (WaveformViewTest, ViewWithoutInnerWidthIgnoresTheMouse)
{
    // After the margins these widths leave 0, -6 and -16 pixels. At width 16 a press at x 8 would
    // compute 0 / 0.
    for (int width : { 16, 10, 0 })
    {
        SCOPED_TRACE (width);
        view.setSize (width, 100);
        view.anchor = 0.3;
        view.selectionStart = 0.1;
        view.selectionEnd = 0.2;
        press (8.0f);
        drag (12.0f);
        EXPECT_TRUE (seeks.empty()); // never NaN, never anything
        EXPECT_EQ (view.anchor, 0.3);
        EXPECT_EQ (view.selectionStart, 0.1);
        EXPECT_EQ (view.selectionEnd, 0.2);
        // Nothing is asserted about the picture; painting only has to get through at these widths.
        render (view);
    }
}

TEST_F (WaveformViewTest, SetDataResetsSelectionAndPlayheadButNotAnchorOrLane)
{
    press (308.0f);
    drag (608.0f);
    view.position = 0.7;
    view.activeLane = 0;

    // The preceding lines gave each field a value that differs from its reset value, or is known,
    // so the checks tell a reset from an untouched field.
    view.setData (vlp::test::sine (440.0, 0.5, 0.5), {});
    EXPECT_EQ (view.selectionStart, 0.0);
    EXPECT_EQ (view.selectionEnd, 0.0);
    EXPECT_EQ (view.position, 0.0);
    EXPECT_DOUBLE_EQ (view.anchor, 0.25);
    EXPECT_EQ (view.activeLane, 0);
    EXPECT_EQ (view.columnsA.size(), 1200u);
    EXPECT_EQ (view.columnsB, WaveformView::makeColumns ({}));
}

TEST_F (WaveformViewTest, DrawsBothLanesThePlayheadAndTheSelectionWhereTheyBelong)
{
    // 1216 x 200: lanes (8, 10, 1200, 88) and (8, 102, 1200, 88).
    view.setData (vlp::test::sine (50.0, 1.0, 1.0), std::vector<float> (48000, 0.25f));
    view.activeLane = 0;
    view.position = 0.5;
    press (308.0f);
    drag (608.0f);

    auto image = render (view);
    savePngForInspection (image, "waveform-a-active");

    // Full scale fills lane A from top to bottom in the second accent; lane B's constant 0.25 is a band above its
    // centre line, muted.
    const auto laneAColour = over (Theme::accent.withAlpha (0.15f), Theme::accentSecondary);
    // Rows 11 and 96 lie one pixel inside lane A's top and bottom, and x 100 to 199 is left of the
    // selection, so the colour is untinted.
    EXPECT_GT (countPixels (image, { 100, 11, 100, 1 }, Theme::accentSecondary, 8), 0);
    EXPECT_GT (countPixels (image, { 100, 96, 100, 1 }, Theme::accentSecondary, 8), 0);
    EXPECT_GT (countPixels (image, { 400, 50, 100, 1 }, laneAColour, 12), 0); // under the selection
    EXPECT_EQ (countPixels (image, { 8, 102, 1200, 88 }, Theme::accent, 8), 0);
    const int laneBMid = 102 + 44;
    // A value of 0.25 reaches a quarter of the 44-pixel half lane, 11 pixels above the centre.
    // Five pixels up is therefore inside the band and twenty is outside.
    EXPECT_TRUE (colourIs (image.getPixelAt (1000, laneBMid - 5), Theme::textMuted, 8));
    EXPECT_TRUE (colourIs (image.getPixelAt (1000, laneBMid - 20), Theme::background, 8));

    // Playhead: white, 1 px at x 608 from y 6 to 194.
    EXPECT_TRUE (colourIs (image.getPixelAt (608, 6), juce::Colours::white, 4));
    EXPECT_TRUE (colourIs (image.getPixelAt (608, 193), juce::Colours::white, 4));
    EXPECT_FALSE (colourIs (image.getPixelAt (608, 195), juce::Colours::white, 4));
    EXPECT_FALSE (colourIs (image.getPixelAt (609, 100), juce::Colours::white, 4));

    // Selection from x 308 to 608, over the whole lane height.
    const auto shadedBackground = over (Theme::accent.withAlpha (0.15f), Theme::background);
    // This row is above lane B's band, so only the selection tint lies over the background.
    EXPECT_TRUE (colourIs (image.getPixelAt (450, laneBMid - 20), shadedBackground, 4));
    EXPECT_TRUE (colourIs (image.getPixelAt (700, laneBMid - 20), Theme::background, 4));

    // B active: lane B in the accent, lane A muted.
    view.activeLane = 1;
    image = render (view);
    savePngForInspection (image, "waveform-b-active");
    EXPECT_TRUE (colourIs (image.getPixelAt (1000, laneBMid - 5), Theme::accent, 8));
    EXPECT_GT (countPixels (image, { 700, 11, 100, 1 }, Theme::textMuted, 8), 0);
}

TEST_F (WaveformViewTest, EmptyTakeShowsCentreLineAndLabelAndAFlatViewHidesThePlayhead)
{
    view.setData ({}, {});
    view.activeLane = 0;
    auto image = render (view);
    savePngForInspection (image, "waveform-empty");
    // Zero columns are one pixel high: a line along the centre, nothing above or below it but the label.
    EXPECT_TRUE (colourIs (image.getPixelAt (600, 10 + 44), Theme::accentSecondary, 4));
    EXPECT_EQ (countPixels (image, { 9, 10 + 44, 1199, 1 }, Theme::accentSecondary, 8), 1199); // the playhead at 8
    // Starting at x 200 leaves out the label. The rows end just short of the centre line, so its
    // edge cannot disturb the count.
    EXPECT_EQ (countPixelsNot (image, { 200, 10, 1000, 43 }, Theme::background, 2), 0);
    EXPECT_EQ (countPixelsNot (image, { 200, 10 + 45, 1000, 43 }, Theme::background, 2), 0);
    EXPECT_GT (countPixels (image, { 12, 14, 120, 14 }, Theme::textSecondary, 40), 0); // "A  Original"

    // The playhead runs from y 6 to 6 above the bottom. Heights 12 and 8 leave it no pixel, and 13
    // leaves exactly one.
    for (int height : { 12, 8 })
    {
        view.setSize (400, height);
        view.position = 0.5;
        image = render (view, Theme::background);
        EXPECT_EQ (countPixels (image, image.getBounds(), juce::Colours::white, 4), 0) << height;
    }
    view.setSize (400, 13);
    image = render (view);
    EXPECT_GT (countPixels (image, image.getBounds(), juce::Colours::white, 4), 0);
}

} // namespace vlp::ui
