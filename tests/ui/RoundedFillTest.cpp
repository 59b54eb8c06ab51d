/*
 * Compares fillRoundedRectangleWhereRedrawn with JUCE's own fillRoundedRectangle, pixel by pixel,
 * for a set of bar shapes, clip regions and display scales. Each combination is drawn twice by one
 * lambda under the same transform, clip and fill, so the fill call is the only difference between
 * the two pictures. The framework's picture serves as the reference, and small rounding
 * differences are accepted.
 */
#include "UiTestSupport.h"

#include "ui/Theme.h"
#include "ui/widgets/RoundedFill.h"

namespace vlp::ui
{
using namespace vlp::ui::test;

namespace
{
    class RoundedFillTest : public InterfaceTest
    {
    };

    /** The largest difference of one colour channel between two pictures of the same size. */
    int largestDifference (const juce::Image& a, const juce::Image& b)
    {
        int largest = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                // The channels are bytes, but their difference is computed as int, so it can be
                // negative and abs gives the true distance.
                for (const auto d : { p.getRed() - q.getRed(), p.getGreen() - q.getGreen(), p.getBlue() - q.getBlue(),
                                      p.getAlpha() - q.getAlpha() })
                    largest = juce::jmax (largest, std::abs (d));
            }
        return largest;
    }
} // namespace

TEST_F (RoundedFillTest, DrawsWhatTheFrameworksRoundedRectangleDrawsInEveryAreaToRedraw)
{
    // Bars as the meters draw them (fractional ends, a gradient or a plain colour), painted through a component's
    // offset into areas to redraw that reach the rounded ends, the straight stretch, both or none. Each picture is
    // compared with the framework's own fillRoundedRectangle in the same areas, over a background that shows any
    // pixel drawn twice or missed.
    struct Shape
    {
        const char* what;
        juce::Rectangle<float> area;
        float corner;
        bool gradient;
    };
    // The numbers pick the edge cases. 57.3 + 200.7 ends exactly on row 258, while 2 + 77.65 ends
    // within a row. A height of 4.9 is less than two corners of 3, so no straight part remains,
    // and a corner of 3 is more than half of a width of 5.
    const Shape shapes[] = {
        { "a level bar's fill, top between rows", { 23.0f, 57.3f, 18.0f, 200.7f }, 3.0f, true },
        { "a level bar's fill, top on a row", { 23.0f, 120.0f, 18.0f, 138.0f }, 3.0f, true },
        { "a bar's background", { 23.0f, 10.0f, 18.0f, 248.0f }, 3.0f, false },
        { "a reduction bar's fill, bottom between rows", { 15.0f, 2.0f, 18.0f, 77.65f }, 3.0f, false },
        { "fractional columns", { 10.4f, 20.2f, 17.3f, 90.45f }, 3.0f, true },
        { "the clip indicator", { 23.0f, 0.0f, 18.0f, 6.0f }, 2.0f, false },
        { "too short for a straight stretch", { 23.0f, 100.6f, 18.0f, 4.9f }, 3.0f, true },
        { "corner wider than half the bar", { 30.0f, 40.25f, 5.0f, 60.0f }, 3.0f, false },
    };

    struct Redraw
    {
        const char* what;
        juce::RectangleList<int> areas; // in the component's coordinates
    };
    // The bottom row is exclusive: rows (52, 66) covers 52 to 65, over the component's width of
    // 64.
    const auto rows = [] (int top, int bottom) { return juce::Rectangle<int> (0, top, 64, bottom - top); };
    juce::RectangleList<int> twoStretches (rows (50, 64));
    twoStretches.add (rows (100, 111));
    const Redraw redraws[] = {
        { "everything", juce::RectangleList<int> (rows (0, 270)) },
        { "a stretch around row 60", juce::RectangleList<int> (rows (52, 66)) },
        { "a stretch in the middle", juce::RectangleList<int> (rows (140, 151)) },
        { "the bottom rows", juce::RectangleList<int> (rows (250, 270)) },
        { "two stretches", twoStretches },
        { "the bar's columns alone", juce::RectangleList<int> (juce::Rectangle<int> (22, 0, 20, 270)) },
        { "beside the bar", juce::RectangleList<int> (juce::Rectangle<int> (45, 0, 19, 270)) },
    };

    const juce::Point<int> offset (37, 91); // where the component sits in the window
    for (const auto& shape : shapes)
        for (const auto& redraw : redraws)
            for (const auto scale : { 1.0f, 2.0f })
            {
                SCOPED_TRACE (juce::String (shape.what) + ", " + redraw.what + ", scale " + juce::String (scale));
                const auto draw = [&] (bool own)
                {
                    // Large enough for scale 2: the component's far corner lands at (37 + 64) * 2
                    // = 202 and (91 + 270) * 2 = 722. The pixels start out undefined, so the
                    // background is filled in before drawing.
                    juce::Image image (juce::Image::ARGB, 240, 800, false);
                    image.clear (image.getBounds(), juce::Colour (0xff203040));
                    juce::Graphics g (image);
                    // The scale comes before the origin, so the offset is scaled too: at scale 2
                    // the component starts at (74, 182). The clip follows last because its areas
                    // are in the component's coordinates.
                    g.addTransform (juce::AffineTransform::scale (scale));
                    g.setOrigin (offset);
                    g.reduceClipRegion (redraw.areas);
                    if (shape.gradient)
                    {
                        // The gradient is fixed to rows 8 to 258 whatever the shape, as on a meter
                        // whose fill moves: the stop at 0.12 lies at row 38, the one at 0.3 at row
                        // 83.
                        juce::ColourGradient gradient (Theme::danger, 0.0f, 8.0f, Theme::good, 0.0f, 258.0f, false);
                        gradient.addColour (0.12, Theme::warning);
                        gradient.addColour (0.3, Theme::good);
                        g.setGradientFill (gradient);
                    }
                    else
                    {
                        g.setColour (Theme::gainReduction);
                    }
                    if (own)
                        fillRoundedRectangleWhereRedrawn (g, shape.area, shape.corner);
                    else
                        g.fillRoundedRectangle (shape.area, shape.corner);
                    return image;
                };
                const auto framework = draw (false), own = draw (true);
                // Two levels of 255 leave room for rounding where edge pixels are blended.
                EXPECT_LE (largestDifference (framework, own), 2);
            }
}

} // namespace vlp::ui
