#include "UiTestSupport.h"

#include "platform/WindowRedraw.h"
#include "support/MessagePump.h"
#include "support/Signals.h"
#include "ui/SpectrumAnalyzer.h"
#include "ui/Theme.h"
#include "ui/widgets/FrequencyPlot.h"
#include "ui/widgets/SpectrumView.h"

#include <cmath>

namespace vlp::ui
{
namespace
{
    using namespace vlp::ui::test;

    class SpectrumViewTest : public InterfaceTest
    {
    protected:
        /** The analyser after one analysis of a full-scale tone at a bin centre, in both spectra. */
        void feedTone (int bin, float amplitude = 1.0f)
        {
            const auto tone = vlp::test::sine (bin * 48000.0 / SpectrumAnalyzer::kSize, amplitude, 0.1);
            analyser.analyse (tone.data(), analyser.processedDb);
            analyser.analyse (tone.data(), analyser.unprocessedDb);
        }

        /** The topmost row inside the area with pixels near the colour, and the first and last x of them in it. */
        struct TopRow
        {
            int y = -1, firstX = -1, lastX = -1;
        };
        static TopRow topmostPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour,
                                     int tolerance)
        {
            TopRow row;
            for (int y = area.getY(); y < area.getBottom() && row.y < 0; ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    if (closeTo (image.getPixelAt (x, y), colour, tolerance))
                    {
                        row.y = y;
                        row.firstX = row.firstX < 0 ? x : row.firstX;
                        row.lastX = x;
                    }
            return row;
        }

        SpectrumAnalyzer analyser;
    };
} // namespace

TEST (FrequencyAxis, MapsTheLogarithmicAxisBothWaysAndClampsOutsideThePlot)
{
    const juce::Rectangle<float> plot (36.0f, 10.0f, 1128.0f, 356.0f);
    const struct
    {
        const char* what;
        double x, hz;
    } toFrequency[] = {
        { "left edge", 36.0, 20.0 },
        { "left of the plot", -50.0, 20.0 },
        { "middle", 36.0 + 564.0, 20.0 * std::sqrt (1000.0) },
        { "a third in: 200 Hz", 36.0 + 376.0, 200.0 },
        { "right edge", 1164.0, 20000.0 },
        { "right of the plot", 5000.0, 20000.0 },
    };
    for (const auto& c : toFrequency)
        EXPECT_NEAR (frequencyFromX (c.x, plot), c.hz, c.hz * 1.0e-5) << c.what;

    EXPECT_EQ (xFromFrequency (10.0, plot), xFromFrequency (20.0, plot));
    EXPECT_FLOAT_EQ (xFromFrequency (20.0, plot), 36.0f);
    EXPECT_FLOAT_EQ (xFromFrequency (40000.0, plot), 1164.0f);
    for (double hz : { 31.5, 440.0, 1000.0, 7777.0 })
        EXPECT_NEAR (frequencyFromX (xFromFrequency (hz, plot), plot), hz, hz * 1.0e-4);

    // A plot without width has no position: everything reads the bottom of the axis instead of NaN.
    EXPECT_EQ (frequencyFromX (36.0, plot.withWidth (0.0f)), 20.0);
}

TEST (SpectrumCurvePoints, ColumnsKeptFromCallToCallFollowEveryChangeOfPlotBinWidthAndSpectrumSize)
{
    // One list of columns kept across plots, sample rates and spectrum sizes, as a view keeps it while it is resized
    // and the microphone changes: each curve must be the one worked out afresh for its own plot.
    juce::Random random (47);
    const auto levels = [&] (size_t bins)
    {
        std::vector<float> spectrum (bins);
        for (auto& level : spectrum)
            level = -100.0f + 95.0f * random.nextFloat();
        return spectrum;
    };
    const struct
    {
        const char* what;
        juce::Rectangle<float> plot;
        double rateHz;
        size_t bins;
    } cases[] = {
        { "dashboard plot at 48 kHz", { 36.0f, 10.0f, 1128.0f, 366.0f }, 48000.0, 2049 },
        { "the same plot at 44.1 kHz", { 36.0f, 10.0f, 1128.0f, 366.0f }, 44100.0, 2049 },
        { "narrower", { 36.0f, 10.0f, 261.0f, 266.0f }, 44100.0, 2049 },
        { "moved right", { 90.0f, 10.0f, 261.0f, 266.0f }, 44100.0, 2049 },
        { "fewer bins", { 90.0f, 10.0f, 261.0f, 266.0f }, 44100.0, 513 },
        { "back to the first", { 36.0f, 10.0f, 1128.0f, 366.0f }, 48000.0, 2049 },
        { "one pixel wide", { 36.0f, 10.0f, 1.0f, 100.0f }, 96000.0, 2049 },
    };
    SpectrumColumns kept;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto spectrum = levels (c.bins);
        const auto binHz = c.rateHz / SpectrumAnalyzer::kSize;
        std::vector<juce::Point<float>> fresh, fromKept;
        spectrumCurvePoints (spectrum, binHz, c.plot, -90.0f, 0.0f, fresh);
        spectrumCurvePoints (spectrum, binHz, c.plot, -90.0f, 0.0f, fromKept, kept);
        ASSERT_EQ (fromKept.size(), fresh.size());
        EXPECT_EQ (fresh.size(), (size_t) c.plot.getWidth() / 2 + 1);
        for (size_t i = 0; i < fresh.size(); ++i)
            ASSERT_EQ (fromKept[i], fresh[i]) << "point " << i;
    }
}

TEST_F (SpectrumViewTest, PeakOfARenderedToneSitsAtItsFrequency)
{
    SpectrumView view (&analyser);
    view.setSize (1200, 400);
    const auto plot = SpectrumView::plotArea (1200, 400);
    EXPECT_EQ (plot, juce::Rectangle<float> (36.0f, 10.0f, 1128.0f, 366.0f));

    // The legend sits top right; the peaks are looked for left of it.
    const auto searchArea = juce::Rectangle<int> (36, 0, (int) plot.getRight() - 150 - 36, 400);
    for (int bin : { 9, 85, 400, 600 })
    {
        SCOPED_TRACE ("bin " + juce::String (bin));
        analyser.processedDb.clear();
        analyser.unprocessedDb.clear();
        view.showUnprocessed = false;
        feedTone (bin, 0.5f); // -6 dB, below the top of the plot

        const auto image = render (view);
        savePngForInspection (image, "spectrum-bin-" + juce::String (bin));
        const auto top = topmostPixels (image, searchArea, Theme::accent, 60);
        const auto hz = bin * 48000.0 / SpectrumAnalyzer::kSize;

        // At low frequencies one bin spans several 2 px columns, so the top is a short plateau; the tone's x lies
        // on it within 2 px. Higher up a column holds many bins and the plateau shrinks to the peak itself.
        const auto x = xFromFrequency (hz, plot);
        EXPECT_GE (x, top.firstX - 2.0f);
        EXPECT_LE (x, top.lastX + 2.0f);
        EXPECT_LE (top.lastX - top.firstX, bin < 50 ? 30 : 4);
        EXPECT_NEAR (top.y, plot.getBottom() - (84.0f / 90.0f) * plot.getHeight(), 2.0); // -6 dB on -90..0
    }
}

TEST_F (SpectrumViewTest, DrawsTheUnprocessedLineMutedOnlyWhenAskedAndTheProcessedOneFilled)
{
    SpectrumView view (&analyser);
    view.setSize (1200, 400);
    const auto plot = SpectrumView::plotArea (1200, 400);
    feedTone (85);

    // The unprocessed curve of a quieter take lies under the processed one: make it louder elsewhere.
    const auto other = vlp::test::sine (300 * 48000.0 / SpectrumAnalyzer::kSize, 1.0, 0.1);
    analyser.analyse (other.data(), analyser.unprocessedDb);
    const auto peakX = (int) xFromFrequency (300 * 48000.0 / SpectrumAnalyzer::kSize, plot);
    const juce::Rectangle<int> aroundOtherPeak (peakX - 3, 8, 7, 10);
    const auto legendOriginal = juce::Rectangle<int> ((int) plot.getRight() - 70, 12, 66, 14);

    auto image = render (view);
    savePngForInspection (image, "spectrum-both");
    EXPECT_GT (countPixels (image, aroundOtherPeak, Theme::textMuted, 30), 0);
    EXPECT_GT (countPixelsNot (image, legendOriginal, Theme::background, 30), 0);

    // The fill fades from the top of the plot to its bottom below the processed peak.
    const auto processedX = (int) xFromFrequency (85 * 48000.0 / SpectrumAnalyzer::kSize, plot);
    const auto nearTop = image.getPixelAt (processedX, 40);
    const auto nearBottom = image.getPixelAt (processedX, (int) plot.getBottom() - 4);
    EXPECT_GT (std::abs (nearTop.getBlue() - Theme::background.getBlue())
                   + std::abs (nearTop.getRed() - Theme::background.getRed()),
               std::abs (nearBottom.getBlue() - Theme::background.getBlue())
                   + std::abs (nearBottom.getRed() - Theme::background.getRed()));

    view.showUnprocessed = false;
    image = render (view);
    EXPECT_EQ (countPixels (image, aroundOtherPeak, Theme::textMuted, 30), 0);
    EXPECT_EQ (countPixelsNot (image, legendOriginal, Theme::background, 4), 0);
}

TEST_F (SpectrumViewTest, TheCachedPlotLooksAsTheCurvesDrawnByTheFrameworkInBothPalettes)
{
    // The plot as the shared curve functions draw it straight into a context: background, grid lines, the muted line,
    // the gradient fill and the accent line, then the legend. The view's own picture must look the same.
    const auto reference = [] (SpectrumView& view, const SpectrumAnalyzer& spectra)
    {
        auto image = render (view, Theme::card);
        juce::Graphics g (image);
        const auto area = SpectrumView::plotArea (view.getWidth(), view.getHeight());
        g.reduceClipRegion (area.getSmallestIntegerContainer());
        g.fillAll (Theme::background);
        drawFrequencyGrid (g, area, SpectrumView::kMinDb, SpectrumView::kMaxDb, SpectrumView::kStepDb, GridParts::lines);
        const auto binHz = spectra.sampleRate / SpectrumAnalyzer::kSize;
        if (view.showUnprocessed)
            drawSpectrumCurve (g, spectra.unprocessedDb, binHz, area, SpectrumView::kMinDb, SpectrumView::kMaxDb,
                               Theme::textMuted, false);
        drawSpectrumCurve (g, spectra.processedDb, binHz, area, SpectrumView::kMinDb, SpectrumView::kMaxDb,
                           Theme::accent, true);
        return image;
    };
    const auto legendArea = [] (int width)
    { return juce::Rectangle<int> ((int) SpectrumView::plotArea (width, 300).getRight() - 150, 12, 146, 14); };

    const auto speech = vlp::test::mix (vlp::test::germanSpeech (vlp::test::defaultSentence()),
                                        vlp::test::brownNoise (-50.0, 3.0, 7));
    const struct
    {
        const char* what;
        int width;          // odd widths end the fill's outline with a slope down to the plot's corner
        bool unprocessed;
        bool dark;
    } cases[] = { { "speech over noise, both lines, dark", 900, true, true },
                  { "speech over noise, processed only, light", 901, false, false },
                  { "speech over noise, both lines, narrow, light", 333, true, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setTheme (c.dark, Theme::accent);
        SpectrumAnalyzer spectra;
        for (size_t start = 0; start + 2000 + SpectrumAnalyzer::kSize < speech.size(); start += 24000)
        {
            spectra.analyse (speech.data() + start, spectra.unprocessedDb);
            spectra.analyse (speech.data() + start + 2000, spectra.processedDb);
        }

        SpectrumView view (&spectra);
        view.showUnprocessed = c.unprocessed;
        view.setSize (c.width, 300);
        view.curvesChanged();
        const auto shown = render (view, Theme::card);
        const auto expected = reference (view, spectra);
        savePngForInspection (shown, juce::String ("spectrum-picture-") + juce::String (c.width));
        savePngForInspection (expected, juce::String ("spectrum-framework-") + juce::String (c.width));

        // The picture strokes the lines with a raster of its own: the same outline (bands, mitres, blunt corners),
        // each pixel's share of it estimated from its centre's distance to it, where the framework integrates the
        // share. Edges then differ by a few levels, single pixels at corners and where two bands meet by up to a
        // third of the contrast (a 1.4 px line at one pixel per point: the eye cannot tell), and no more pixels than
        // a few per hundred columns. A line or fill a pixel off differs in every column by most of the contrast.
        int worst = 0, overFew = 0, overTenth = 0;
        const auto legend = legendArea (c.width);
        for (int y = 0; y < shown.getHeight(); ++y)
            for (int x = 0; x < shown.getWidth(); ++x)
            {
                if (legend.contains (x, y))
                    continue; // the same text either way, drawn after the curves
                const auto a = shown.getPixelAt (x, y), b = expected.getPixelAt (x, y);
                const auto d = juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                           std::abs (a.getBlue() - b.getBlue()));
                worst = juce::jmax (worst, d);
                overFew += d > 6 ? 1 : 0;
                overTenth += d > 24 ? 1 : 0;
            }
        const auto plot = SpectrumView::plotArea (c.width, 300);
        const auto plotPixels = plot.getWidth() * plot.getHeight();
        EXPECT_LE (worst, 85);
        EXPECT_LE ((float) overFew, 0.01f * plotPixels);
        EXPECT_LE ((float) overTenth, 0.002f * plotPixels);
    }
}

TEST_F (SpectrumViewTest, BeforeTheFirstUpdateOnlyBackgroundGridAndLegendAreDrawn)
{
    SpectrumView view (&analyser);
    view.setSize (1200, 400);
    const auto plot = SpectrumView::plotArea (1200, 400);
    const auto image = render (view);
    savePngForInspection (image, "spectrum-empty");

    // Between the grid lines nothing but background.
    const auto x100 = (int) xFromFrequency (100.0, plot), x200 = (int) xFromFrequency (200.0, plot);
    const auto y0 = (int) plot.getY(), y15 = (int) (plot.getY() + plot.getHeight() / 6.0f);
    EXPECT_EQ (countPixelsNot (image, { x100 + 2, y0 + 2, x200 - x100 - 4, y15 - y0 - 4 }, Theme::background, 2), 0);
    EXPECT_TRUE (colourIs (image.getPixelAt (x100, (int) plot.getCentreY() + 3),
                           over (Theme::border.withAlpha (0.6f), Theme::background)));
    EXPECT_TRUE (colourIs (image.getPixelAt (300, y0), Theme::border.brighter (0.2f))); // the 0 dB line
    EXPECT_TRUE (colourIs (image.getPixelAt (300, y15), over (Theme::border.withAlpha (0.45f), Theme::background)));

    // "1k" under its line, "-90" left of the bottom line, the legend top right.
    const auto x1k = (int) xFromFrequency (1000.0, plot);
    EXPECT_GT (countPixels (image, { x1k - 20, (int) plot.getBottom() + 1, 40, 12 }, Theme::textMuted, 40), 0);
    EXPECT_GT (countPixels (image, { 2, (int) plot.getBottom() - 6, 30, 12 }, Theme::textMuted, 40), 0);
    // The legend's "bearbeitet" is in the accent's own hue (darkened as far as small text needs to read).
    int inAccentHue = 0;
    const juce::Rectangle<int> processedLegend ((int) plot.getRight() - 150, 12, 70, 14);
    for (int y = processedLegend.getY(); y < processedLegend.getBottom(); ++y)
        for (int x = processedLegend.getX(); x < processedLegend.getRight(); ++x)
            if (const auto pixel = image.getPixelAt (x, y);
                pixel.getSaturation() > 0.3f && hueDistance (pixel.getHue(), Theme::accent.getHue()) < 0.03f)
                ++inAccentHue;
    EXPECT_GT (inAccentHue, 10);
}

TEST_F (SpectrumViewTest, TheLegendInTheAccentReadsInBothPalettesWithEveryAccent)
{
    for (const auto& [dark, accent] : everyPaletteAndAccent())
    {
        SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + accent.toDisplayString (true));
        setTheme (dark, accent);
        SpectrumView view (&analyser);
        view.setSize (1200, 400);
        const auto plot = SpectrumView::plotArea (1200, 400);
        // Drawn at twice the size, so that the small legend's strokes show their colour whole somewhere.
        juce::Image image (juce::Image::ARGB, 2400, 800, true);
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (2.0f));
            view.paintEntireComponent (g, false);
        }
        const juce::Rectangle<int> legend ((int) plot.getRight() - 150, 12, 70, 14);
        EXPECT_GE (bestContrast (image, legend * 2, Theme::background), 4.5f);
    }
}

TEST_F (SpectrumViewTest, TinyPlotsDrawLabelsWithoutLinesAndNoViewFails)
{
    feedTone (85);
    const struct
    {
        const char* what;
        int w, h;
    } cases[] = { { "no plot width", 72, 200 }, { "no plot height", 600, 34 }, { "one pixel wide", 73, 200 },
                  { "nothing", 0, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SpectrumView view (&analyser);
        view.setSize (c.w, c.h);
        const auto image = render (view, Theme::background);
        const auto plot = SpectrumView::plotArea (c.w, c.h);
        if (plot.getWidth() == 0.0f && c.h > 0)
        {
            // No grid line along the empty plot's left edge, but the level labels left of it.
            EXPECT_EQ (countPixelsNot (image, { 36, 10, 1, (int) plot.getHeight() }, Theme::background, 8), 0);
            EXPECT_GT (countPixels (image, { 0, 0, 34, c.h }, Theme::textMuted, 40), 0);
        }
    }

    SpectrumView unattached (nullptr);
    unattached.setSize (300, 200);
    render (unattached);
}

TEST_F (SpectrumViewTest, DrawnInScatteredAreasThePlotShowsThereWhatAWholePaintShowsAndNothingElsewhere)
{
    // A window draws only the areas asked for, all in one paint: the plot must fill each of them whole, across its
    // strips and up to its edges, and touch nothing outside them.
    feedTone (85);
    SpectrumView view (&analyser);
    view.setSize (900, 300);
    view.curvesChanged();
    const auto whole = render (view, Theme::card);

    const juce::Colour untouched (0xffff00ff);
    juce::RectangleList<int> areas;
    for (const auto& area : { juce::Rectangle<int> (40, 20, 30, 200), juce::Rectangle<int> (300, 100, 90, 40),
                              juce::Rectangle<int> (500, 10, 5, 250), juce::Rectangle<int> (800, 200, 64, 30),
                              juce::Rectangle<int> (120, 268, 300, 6) })
        areas.add (area);
    juce::Image image (juce::Image::ARGB, 900, 300, true);
    {
        juce::Graphics g (image);
        g.fillAll (untouched);
        g.reduceClipRegion (areas);
        view.paintEntireComponent (g, false);
    }
    int wrongInside = 0, touchedOutside = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 900; ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            if (areas.containsPoint ({ x, y }))
                wrongInside += closeTo (pixel, whole.getPixelAt (x, y), 1) ? 0 : 1;
            else
                touchedOutside += pixel == untouched ? 0 : 1;
        }
    EXPECT_EQ (wrongInside, 0);
    EXPECT_EQ (touchedOutside, 0);
}

TEST_F (SpectrumViewTest, ANewSpectrumDrawsThePlotAloneAndNothingAroundOrBehindIt)
{
    // The view on a window of its own, in front of a page that counts its paints, as the dashboard holds it.
    struct Counting : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            ++paints;
            g.fillAll (Theme::card);
        }
        int paints = 0;
    };
    struct CountingView : SpectrumView
    {
        using SpectrumView::SpectrumView;
        void paint (juce::Graphics& g) override
        {
            ++paints;
            SpectrumView::paint (g);
        }
        int paints = 0;
    };
    Counting page;
    CountingView view (&analyser);
    page.setSize (900, 360);
    view.setBounds (20, 20, 860, 320);
    page.addAndMakeVisible (view);
    page.addToDesktop (0);
    page.setVisible (true);

    // The whole view drawn (as when it is first shown) draws the page behind its corners too, and so does the
    // window's first exposure, whenever the X server gets round to reporting it.
    auto& peer = *page.getPeer();
    const auto drawn = [&] { return page.paints > 0 && view.paints > 0; };
    view.repaint();
    ASSERT_TRUE (vlp::test::runMessagesUntil (drawn));
    ASSERT_TRUE (waitUntilTheServerCaughtUp (peer));

    // A new spectrum: the plot covers its area, so the frame, the axis labels and the page stay as they are.
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (i);
        page.paints = view.paints = 0;
        feedTone (40 + 20 * i);
        view.curvesChanged();
        EXPECT_TRUE (hasRedrawPending (peer)); // the plot's areas
        vlp::test::runMessagesFor (120);
        ASSERT_TRUE (vlp::test::runMessagesUntil ([&] { return ! hasRedrawPending (peer); }));
        EXPECT_EQ (page.paints, 0);
        EXPECT_EQ (view.paints, 0);
    }

    page.removeFromDesktop();
}

TEST_F (SpectrumViewTest, ASpectrumPaintedUnannouncedLeavesNothingBehindWhenTheNextOneIsAnnounced)
{
    // A page whose analyser moved too little to announce its spectra still gets them drawn by any paint of the plot
    // (an exposure, say); the next spectrum announced must then clear those curves as well as the announced ones.
    const auto showTone = [&] (int bin, float amplitude)
    {
        analyser.processedDb.clear();
        analyser.unprocessedDb.clear();
        feedTone (bin, amplitude);
    };
    const struct
    {
        const char* what;
        int announced, unannounced; // bins; the third spectrum is the first again
        bool unprocessed;
    } cases[] = { { "a loud high tone in between", 40, 400, true },
                  { "a loud low tone in between", 400, 12, true },
                  { "processed only", 90, 600, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SpectrumView view (&analyser);
        view.showUnprocessed = c.unprocessed;
        view.setSize (900, 300);
        showTone (c.announced, 0.01f);
        view.curvesChanged();
        render (view, Theme::card);
        showTone (c.unannounced, 1.0f);
        render (view, Theme::card); // drawn without curvesChanged
        showTone (c.announced, 0.01f);
        view.curvesChanged();
        const auto shown = render (view, Theme::card);

        SpectrumView fresh (&analyser);
        fresh.showUnprocessed = c.unprocessed;
        fresh.setSize (900, 300);
        fresh.curvesChanged();
        const auto expected = render (fresh, Theme::card);
        int wrong = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 900; ++x)
                wrong += shown.getPixelAt (x, y) == expected.getPixelAt (x, y) ? 0 : 1;
        EXPECT_EQ (wrong, 0);
    }
}

TEST_F (SpectrumViewTest, ANewSpectrumRedrawsFromTheCurvesDownAndTheScreenShowsTheWholeView)
{
    // The areas the view's plot asks to be redrawn, in the view's coordinates.
    SpectrumView view (&analyser);
    view.setSize (900, 300);
    view.setVisible (true);
    auto* recorder = new RepaintRecorder();
    view.setCachedComponentImage (recorder);
    const auto plot = SpectrumView::plotArea (900, 300).toNearestInt();

    // As a window shows it: each redrawn area copied from a whole paint of the view into the screen.
    auto screen = render (view, Theme::card);
    const struct
    {
        int bin;
        float amplitude;
    } steps[] = { { 40, 1.0f }, { 40, 1.0f }, { 200, 0.3f }, { 12, 0.01f }, { 12, 1.0e-6f }, { 300, 1.0e-6f },
                  { 90, 0.5f }, { 400, 0.05f }, { 400, 1.0e-6f } };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.bin) + " at " + juce::String (step.amplitude));
        feedTone (step.bin, step.amplitude);
        recorder->areas.clear();
        view.curvesChanged();
        const auto whole = render (view, Theme::card);

        juce::Graphics g (screen);
        int redrawn = 0;
        for (const auto& area : recorder->areas)
        {
            EXPECT_TRUE (plot.contains (area)) << area.toString();
            g.drawImage (whole, area.getX(), area.getY(), area.getWidth(), area.getHeight(), area.getX(), area.getY(),
                         area.getWidth(), area.getHeight());
            redrawn += area.getWidth() * area.getHeight();
        }
        juce::RectangleList<int> stale;
        for (int y = 0; y < whole.getHeight(); ++y)
            for (int x = 0; x < whole.getWidth(); ++x)
                if (! closeTo (screen.getPixelAt (x, y), whole.getPixelAt (x, y), 2))
                    stale.add ({ x, y, 1, 1 });
        juce::String near;
        for (const auto& area : recorder->areas)
            if (area.getX() < stale.getBounds().getRight() + 3 && area.getRight() > stale.getBounds().getX() - 3)
                near << area.toString() << "; ";
        EXPECT_TRUE (stale.isEmpty()) << stale.getBounds().toString() << " redrawn " << near;

        // A quiet spectrum after a quiet one leaves most of the plot alone.
        if (step.amplitude < 1.0e-3f && &step != &steps[0] && (&step - 1)->amplitude < 1.0e-3f)
        {
            EXPECT_LT (redrawn, plot.getWidth() * plot.getHeight() / 4);
        }
    }
    view.setCachedComponentImage (nullptr);
}

} // namespace vlp::ui
