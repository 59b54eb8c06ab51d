#include "UiTestSupport.h"
#include "VisibleText.h"

#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/widgets/ActivationMeter.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/StatusTile.h"

namespace vlp::ui
{
using namespace vlp::ui::test;

namespace
{
    class MetersTest : public InterfaceTest
    {
    };

    /** A repaint reaches the component's cached image: this one counts them and keeps the areas asked for. */
    struct RepaintCounter : juce::CachedComponentImage
    {
        explicit RepaintCounter (juce::Component* owner = nullptr) : component (owner) {}
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            if (component != nullptr)
                areas.add (component->getLocalBounds());
            return ++repaints > 0;
        }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            areas.add (area);
            return ++repaints > 0;
        }
        void releaseResources() override {}
        juce::Component* component;
        int repaints = 0;
        juce::RectangleList<int> areas;
    };

    /** As a window redraws a component: the areas it asked for, all at once, are cleared to the background and
        painted by the component with the areas as its clip. */
    void redrawAreas (juce::Component& component, juce::Image& screen, const juce::RectangleList<int>& areas,
                      juce::Colour background)
    {
        juce::Graphics g (screen);
        g.reduceClipRegion (areas);
        g.fillAll (background);
        component.paintEntireComponent (g, false);
    }

    /** The pixels of `screen` that differ from `whole` by more than two levels. */
    int stalePixels (const juce::Image& screen, const juce::Image& whole)
    {
        int stale = 0;
        for (int y = 0; y < whole.getHeight(); ++y)
            for (int x = 0; x < whole.getWidth(); ++x)
                stale += closeTo (screen.getPixelAt (x, y), whole.getPixelAt (x, y), 2) ? 0 : 1;
        return stale;
    }

    /** A status tile laid out at the given width and shown with a value, its repaints counted. */
    struct CountedTile
    {
        CountedTile (const char* title, int width, const char* value) : tile (title)
        {
            tile.setBounds (0, 0, width, 72);
            tile.setVisible (true);
            tile.setValue (juce::String::fromUTF8 (value), Theme::good);
            tile.setCachedComponentImage (counter);
        }
        ~CountedTile() { tile.setCachedComponentImage (nullptr); }

        StatusTile tile;
        RepaintCounter* counter = new RepaintCounter (&tile); // owned by the tile
    };

} // namespace

TEST_F (MetersTest, LevelMeterFillsFromTheBottomToTheLevel)
{
    LevelMeter meter ({}, LevelMeter::levelMode);
    meter.setBounds (0, 0, 40, 200);
    meter.setLevels (-30.0f, -40.0f);

    // 40 px wide: an 18 px bar from x 11; caption row 16, so the bar runs from y 2 + 8 to 200 - 16 - 2 = 182,
    // 172 px high; -30 dBFS is half-way: y 96. The peak marker sits at -40 dBFS: y 124.67.
    const auto image = render (meter, Theme::card);
    savePngForInspection (image, "level-meter");

    EXPECT_FLOAT_EQ (meter.levelToY (-30.0f, { 11.0f, 10.0f, 18.0f, 172.0f }), 96.0f);
    EXPECT_TRUE (colourIs (image.getPixelAt (20, 90), Theme::background));
    EXPECT_FALSE (closeTo (image.getPixelAt (20, 100), Theme::background, 10));
    EXPECT_TRUE (colourIs (image.getPixelAt (20, 160), Theme::good, 10));
    EXPECT_TRUE (colourIs (image.getPixelAt (20, 124), over (Theme::text.withAlpha (0.8f), Theme::good), 12));
    EXPECT_TRUE (colourIs (image.getPixelAt (5, 100), Theme::card)); // outside the bar
    EXPECT_TRUE (colourIs (image.getPixelAt (20, 3), Theme::border)); // clip indicator, not clipped

    meter.setLevels (0.0f, 0.0f);
    const auto full = render (meter, Theme::card);
    EXPECT_TRUE (colourIs (full.getPixelAt (20, 13), Theme::danger, 20)); // red at the top of the bar
    EXPECT_TRUE (colourIs (full.getPixelAt (20, 3), Theme::danger));       // clipped
}

TEST_F (MetersTest, ClipIndicatorSetsFromMinusPointOneAndOnlyAClickClearsIt)
{
    LevelMeter meter ("Eingang", LevelMeter::levelMode);
    meter.setLevels (-20.0f, -0.11f);
    EXPECT_FALSE (meter.clipped);
    meter.setLevels (-20.0f, -0.1f);
    EXPECT_TRUE (meter.clipped);
    meter.setLevels (-60.0f, -60.0f);
    EXPECT_TRUE (meter.clipped);

    meter.mouseDown (mouseAt (meter, { 5.0f, 5.0f }));
    EXPECT_FALSE (meter.clipped);
}

TEST_F (MetersTest, LevelBallisticsRiseAtOnceFallSlowlyAndHoldThePeak)
{
    LevelMeter meter ({}, LevelMeter::levelMode);
    meter.setLevels (-20.0f, -10.0f);
    EXPECT_FLOAT_EQ (meter.rmsDb, -20.0f);
    meter.setLevels (-40.0f, -13.0f);
    EXPECT_FLOAT_EQ (meter.rmsDb, -26.0f); // 30 % of the way down
    EXPECT_FLOAT_EQ (meter.holdDb, -10.0f);

    // 1.6 s later a peak 3 dB under the held one takes its place.
    meter.holdTimeMs -= 1600.0;
    meter.setLevels (-40.0f, -13.0f);
    EXPECT_FLOAT_EQ (meter.holdDb, -13.0f);

    // A value that is not a number reads as silence and does not stick.
    meter.setLevels (std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN());
    meter.setLevels (-20.0f, -20.0f);
    EXPECT_FLOAT_EQ (meter.rmsDb, -20.0f);

    LevelMeter reduction ({}, LevelMeter::gainReductionMode);
    reduction.setGainReduction (-10.0f);
    EXPECT_FLOAT_EQ (reduction.gainReductionDb, -10.0f);
    reduction.setGainReduction (0.0f);
    EXPECT_FLOAT_EQ (reduction.gainReductionDb, -6.5f); // 35 % of the way back
}

TEST_F (MetersTest, GainReductionFillsFromTheTopAndBeyondTwentyFourDbFillsTheBar)
{
    LevelMeter meter ({}, LevelMeter::gainReductionMode);
    meter.setBounds (0, 0, 40, 200);

    // Bar from y 2, 200 - 16 - 4 = 180 px high.
    meter.setGainReduction (-30.0f);
    auto image = render (meter, Theme::card);
    savePngForInspection (image, "gain-reduction");
    EXPECT_TRUE (colourIs (image.getPixelAt (20, 6), Theme::gainReduction));
    EXPECT_TRUE (colourIs (image.getPixelAt (20, 178), Theme::gainReduction));

    LevelMeter none ({}, LevelMeter::gainReductionMode);
    none.setBounds (0, 0, 40, 200);
    none.setGainReduction (2.0f);
    image = render (none, Theme::card);
    EXPECT_TRUE (colourIs (image.getPixelAt (20, 6), Theme::background));
    EXPECT_TRUE (colourIs (image.getPixelAt (20, 178), Theme::background));
}

TEST_F (MetersTest, GainReductionValueReadsAsTheStageWorks)
{
    // A stage that barely works (a gate that hardly closes) reads 0.0, never "-0.0".
    const struct
    {
        float reductionDb;
        const char* shown;
    } cases[] = { { -0.02f, "0.0" }, { -0.04f, "0.0" }, { 0.0f, "0.0" }, { -0.06f, "-0.1" }, { -3.24f, "-3.2" }, { -12.0f, "-12.0" } };

    // In German with the decimal comma.
    for (const char* language : { "de", "en" })
        for (const auto& c : cases)
        {
            setLanguage (language);
            LevelMeter meter ({}, LevelMeter::gainReductionMode);
            meter.setBounds (0, 0, 30, 200);
            meter.setGainReduction (c.reductionDb);
            const auto texts = test::collectVisibleTexts (meter);
            const auto shown = juce::String (c.shown).replaceCharacter ('.', juce::String (language) == "de" ? ',' : '.');
            setLanguage ("de");
            EXPECT_TRUE (texts.contains (shown)) << language << ": " << c.reductionDb << " dB shows "
                                                 << texts.joinIntoString (" | ").toStdString();
        }
}

TEST_F (MetersTest, ScaleShowsFromFortyFourPixelsWide)
{
    for (const int width : { 40, 44 })
    {
        LevelMeter meter ({}, LevelMeter::levelMode);
        meter.setBounds (0, 0, width, 200);
        const auto image = render (meter);

        // Right of the 18 px bar (which ends at (width + 18) / 2).
        const juce::Rectangle<int> scaleArea ((width + 18) / 2 + 1, 0, width, 200);
        const auto marks = countPixelsNot (image, scaleArea, juce::Colours::transparentBlack, 8);

        if (width < 44)
            EXPECT_EQ (marks, 0) << width;
        else
            EXPECT_GT (marks, 20) << width;
    }
}

TEST_F (MetersTest, WidgetsTooSmallToDrawDrawNothing)
{
    const juce::Rectangle<int> sizes[] = { { 0, 0, 0, 0 }, { 0, 0, 0, 100 }, { 0, 0, 100, 0 }, { 0, 0, 40, 10 },
                                           { 0, 0, 3, 30 }, { 0, 0, 4, 30 } };

    for (const auto& size : sizes)
    {
        for (const int mode : { 0, 1 })
        {
            LevelMeter meter ("Eingang", mode);
            meter.setBounds (size);
            meter.setLevels (-6.0f, 0.0f);
            meter.setGainReduction (-6.0f);
            const auto image = render (meter);
            if (size.getWidth() <= 4 || size.getHeight() <= 20)
            {
                EXPECT_EQ (countPixelsNot (image, image.getBounds(), juce::Colours::transparentBlack, 0), 0)
                    << size.toString() << " mode " << mode;
            }
        }

        ActivationMeter activation;
        activation.setBounds (size);
        activation.setState (-20.0f, -45.0f, true, true);
        const auto image = render (activation);
        if (size.getWidth() <= 4 || size.getHeight() <= 30)
        {
            EXPECT_EQ (countPixelsNot (image, image.getBounds(), juce::Colours::transparentBlack, 0), 0) << size.toString();
        }

        StatusTile tile ("Audio-Engine");
        tile.setBounds (size);
        render (tile);
    }
}

TEST_F (MetersTest, ActivationThresholdFollowsTheMouseInHalfDecibelSteps)
{
    ActivationMeter meter;
    meter.setBounds (0, 0, 404, 74); // track 400 px wide from x 2: 5 px per dB

    std::vector<float> reported;
    int dragEnds = 0;
    meter.onThresholdChanged = [&] (float db) { reported.push_back (db); };
    meter.onDragEnd = [&] { ++dragEnds; };

    struct Case
    {
        float x, expected;
    };
    for (const auto& c : { Case { 1000.0f, 0.0f }, Case { 402.0f, 0.0f }, Case { -50.0f, -80.0f }, Case { 2.0f, -80.0f },
                           Case { 202.0f, -40.0f }, Case { 203.0f, -40.0f }, Case { 204.0f, -39.5f }, Case { 206.0f, -39.0f } })
    {
        meter.mouseDrag (mouseAt (meter, { c.x, 30.0f }));
        EXPECT_FLOAT_EQ (meter.thresholdDb, c.expected) << c.x;
        EXPECT_FLOAT_EQ (reported.back(), c.expected);
        EXPECT_FLOAT_EQ (std::fmod (meter.thresholdDb * 2.0f, 1.0f), 0.0f);
    }

    meter.mouseUp (mouseAt (meter, { 10.0f, 30.0f }));
    EXPECT_EQ (dragEnds, 1);
}

TEST_F (MetersTest, ActivationMeterWithoutTrackIgnoresTheMouse)
{
    ActivationMeter meter;
    meter.setBounds (0, 0, 4, 60); // track width 0
    bool reported = false;
    meter.onThresholdChanged = [&] (float) { reported = true; };

    meter.mouseDown (mouseAt (meter, { 2.0f, 30.0f }));
    EXPECT_FALSE (reported);
    EXPECT_FLOAT_EQ (meter.thresholdDb, -45.0f);
}

TEST_F (MetersTest, ActivationMeterShowsLevelZoneAndThreshold)
{
    ActivationMeter meter;
    meter.setBounds (0, 0, 404, 74); // track 400 x 30 at (2, 8)

    meter.setState (-20.0f, -45.0f, true, true);
    auto image = render (meter, Theme::card);
    savePngForInspection (image, "activation-open");

    const auto thresholdX = 2 + 35 * 5; // -45 dB
    const auto levelX = 2 + 60 * 5;     // -20 dB
    EXPECT_TRUE (colourIs (image.getPixelAt (thresholdX - 40, 15), Theme::good));
    EXPECT_TRUE (colourIs (image.getPixelAt (levelX - 3, 15), Theme::good));
    EXPECT_TRUE (colourIs (image.getPixelAt (levelX + 60, 30), Theme::background)); // past the level, past the zone
    EXPECT_TRUE (colourIs (image.getPixelAt (thresholdX, 25), juce::Colours::white));
    EXPECT_TRUE (colourIs (image.getPixelAt (thresholdX, 6), Theme::accent)); // the handle
    EXPECT_TRUE (colourIs (image.getPixelAt (thresholdX - 20, 9), over (Theme::danger.withAlpha (0.08f), Theme::background), 3));

    // Closed: amber; voice activation off: muted.
    meter.setState (-20.0f, -45.0f, false, true);
    image = render (meter, Theme::card);
    EXPECT_TRUE (colourIs (image.getPixelAt (levelX - 3, 15),
                           over (Theme::warning.withAlpha (0.65f), Theme::background), 4));

    meter.setState (-20.0f, -45.0f, false, false);
    image = render (meter, Theme::card);
    EXPECT_TRUE (colourIs (image.getPixelAt (levelX - 3, 15), Theme::textMuted));
}

TEST_F (MetersTest, ActivationStatusLineHasARowOfItsOwnBelowTheScale)
{
    const struct
    {
        const char* what;
        bool open, enabled;
        std::function<juce::Colour()> bar;
    } cases[] = {
        { "open", true, true, [] { return Theme::good; } },
        { "below the threshold", false, true, [] { return over (Theme::warning.withAlpha (0.65f), Theme::background); } },
        { "voice activation off", false, false, [] { return Theme::textMuted; } },
    };

    ActivationMeter meter;
    meter.setBounds (0, 0, 604, 74); // as on the dashboard: track 600 x 30 at (2, 8), the scale from y 40

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        meter.setState (0.0f, ActivationMeter::kMinDb, c.open, c.enabled); // a full bar, the threshold at its left end
        const auto image = render (meter, Theme::card);
        savePngForInspection (image, juce::String ("activation-status-") + c.what);

        // The bar's inner rows hold the bar's colour alone, and the line stands whole in the row below the scale.
        EXPECT_EQ (countPixelsNot (image, { 20, 13, 570, 20 }, c.bar(), 4), 0);
        const juce::Rectangle<int> statusRow (0, 54, 604, 14);
        EXPECT_GT (countPixelsNot (image, statusRow, Theme::card, 24), 100);
        const auto lineWidth = uiFont (12.0f, true).getStringWidthFloat (meter.getStatusText());
        EXPECT_GE (inkedColumns (image, statusRow, Theme::card), juce::roundToInt (lineWidth * 0.6f));
    }
}

TEST_F (MetersTest, ActivationLevelRisesAtOnceAndFallsByAThirdOfTheGap)
{
    ActivationMeter meter;
    meter.setState (-30.0f, -45.0f, true, true);
    EXPECT_FLOAT_EQ (meter.displayLevelDb, -30.0f);
    meter.setState (-50.0f, -45.0f, false, true);
    EXPECT_FLOAT_EQ (meter.displayLevelDb, -37.0f);
    EXPECT_FLOAT_EQ (meter.levelDb, -50.0f);

    meter.setState (std::numeric_limits<float>::quiet_NaN(), -45.0f, false, true);
    meter.setState (-50.0f, -45.0f, false, true);
    EXPECT_TRUE (std::isfinite (meter.displayLevelDb));
}

TEST_F (MetersTest, AMovingVoiceLevelRedrawsTheActivationBarsEndAloneAndTheScreenShowsTheWholeMeter)
{
    // As a window shows it: each area the meter asks for is copied from a whole paint into the "screen". A new level
    // alone must keep to the track (the scale and the status line never change with it); a new threshold or state
    // redraws what it changes. After every step the screen shows what a whole paint shows.
    ActivationMeter meter;
    meter.setBounds (0, 0, 604, 74);
    meter.setVisible (true);
    auto* counter = new RepaintCounter (&meter);
    meter.setCachedComponentImage (counter);
    meter.setState (-60.0f, -45.0f, false, true);
    auto screen = render (meter, Theme::card);
    // A second screen is drawn by the meter itself, clipped to the areas as a window draws them (the status line
    // and the scale are made only where a paint reaches them).
    auto drawnScreen = screen.createCopy();
    const auto trackRows = juce::Range<int> ((int) ActivationMeter::kTrackY - 1,
                                             (int) (ActivationMeter::kTrackY + meter.getTrackHeight()) + 1);

    struct Step
    {
        const char* what;
        float levelDb, thresholdDb;
        bool open, enabled;
    };
    std::vector<Step> steps { { "a word", -30.0f, -45.0f, true, true },  { "louder", -12.0f, -45.0f, true, true },
                              { "the gate closes", -12.0f, -45.0f, false, true },
                              { "a new threshold", -12.0f, -40.0f, false, true },
                              { "under the threshold", -75.0f, -40.0f, false, true },
                              { "switched off", -75.0f, -40.0f, false, false } };
    for (int i = 0; i < 12; ++i) // falling after the voice, past the threshold's handle, with a word now and then
        steps.push_back ({ "falling", i % 5 == 4 ? -20.0f : -120.0f, -40.0f, false, false });

    Step before { "start", -60.0f, -45.0f, false, true };
    int levelOnlyRedraws = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.what) + " " + juce::String (step.levelDb));
        counter->areas.clear();
        meter.setState (step.levelDb, step.thresholdDb, step.open, step.enabled);
        const bool levelOnly = step.thresholdDb == before.thresholdDb && step.open == before.open
                               && step.enabled == before.enabled;
        before = step;
        const auto whole = render (meter, Theme::card);

        for (const auto& area : counter->areas)
        {
            if (levelOnly)
            {
                EXPECT_GE (area.getY(), trackRows.getStart()) << area.toString();
                EXPECT_LE (area.getBottom(), trackRows.getEnd()) << area.toString();
            }
            const auto inside = area.getIntersection (meter.getLocalBounds());
            juce::Graphics g (screen);
            g.drawImage (whole, inside.getX(), inside.getY(), inside.getWidth(), inside.getHeight(), inside.getX(),
                         inside.getY(), inside.getWidth(), inside.getHeight());
        }
        levelOnlyRedraws += levelOnly && ! counter->areas.isEmpty() ? 1 : 0;
        redrawAreas (meter, drawnScreen, counter->areas, Theme::card);
        EXPECT_EQ (stalePixels (drawnScreen, whole), 0);

        int stale = 0;
        for (int y = 0; y < whole.getHeight(); ++y)
            for (int x = 0; x < whole.getWidth(); ++x)
                stale += closeTo (screen.getPixelAt (x, y), whole.getPixelAt (x, y), 2) ? 0 : 1;
        EXPECT_EQ (stale, 0);
    }
    EXPECT_GT (levelOnlyRedraws, 8);
    meter.setCachedComponentImage (nullptr);
}

TEST_F (MetersTest, ActivationStatusLineSpeaksTheActiveLanguage)
{
    struct Case
    {
        const char* what;
        float thresholdDb;
        bool open, enabled;
        const char* german;
        const char* english;
    };
    // "\xc2\xb7" is "·", "\xe2\x80\x93" is "–".
    const Case cases[] = {
        { "open", -45.0f, true, true, "MIKRO OFFEN   \xc2\xb7   Schwelle -45,0 dB", "MIC OPEN   \xc2\xb7   Threshold -45.0 dB" },
        { "below the threshold", -32.25f, false, true, "stumm (unter Schwelle)   \xc2\xb7   Schwelle -32,2 dB",
          "muted (below threshold)   \xc2\xb7   Threshold -32.2 dB" },
        { "voice activation off", 0.0f, false, false,
          "Sprachaktivierung aus \xe2\x80\x93 Mikro immer offen   \xc2\xb7   Schwelle 0,0 dB",
          "Voice activation off \xe2\x80\x93 mic always open   \xc2\xb7   Threshold 0.0 dB" },
    };

    ActivationMeter meter;
    meter.setBounds (0, 0, 600, 74);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        meter.setState (-20.0f, c.thresholdDb, c.open, c.enabled);
        EXPECT_EQ (meter.getStatusText(), juce::String::fromUTF8 (c.german));
        const auto german = render (meter, Theme::card);

        setLanguage ("en");
        EXPECT_EQ (meter.getStatusText(), juce::String::fromUTF8 (c.english));
        const auto english = render (meter, Theme::card);
        savePngForInspection (english, "activation-english");
        setLanguage ("de");

        // The line is drawn as it reads: the two pictures differ where the text stands.
        int differing = 0;
        for (int y = 0; y < 74; ++y)
            for (int x = 0; x < 600; ++x)
                differing += german.getPixelAt (x, y) != english.getPixelAt (x, y) ? 1 : 0;
        EXPECT_GT (differing, 50);
    }
}

TEST_F (MetersTest, StatusTileDrawsDotTitleAndValueAndRepaintsOnlyOnChange)
{
    StatusTile tile ("Audio-Engine");
    EXPECT_EQ (tile.valueColour, Theme::textMuted);
    tile.setBounds (0, 0, 200, 70);
    tile.setValue ("Aktiv", Theme::good);

    const auto image = render (tile, Theme::background);
    savePngForInspection (image, "status-tile");
    EXPECT_TRUE (colourIs (image.getPixelAt (16, 18), Theme::good));
    EXPECT_GT (countPixelsNot (image, { 28, 8, 160, 18 }, Theme::card), 20);  // title
    EXPECT_GT (countPixelsNot (image, { 12, 28, 180, 30 }, Theme::card), 20); // value

    auto* counter = new RepaintCounter();
    tile.setVisible (true);
    tile.setCachedComponentImage (counter);
    counter->repaints = 0;

    tile.setValue ("Aktiv", Theme::good);
    EXPECT_EQ (counter->repaints, 0);
    tile.setValue ("Aktiv", Theme::warning);
    EXPECT_EQ (counter->repaints, 1);
    tile.setValue ("Stumm", Theme::warning);
    EXPECT_EQ (counter->repaints, 2);
    tile.setCachedComponentImage (nullptr);
}

TEST_F (MetersTest, AStatusTilesNewTextRedrawsItsValueAloneAndTheScreenShowsTheWholeTile)
{
    CountedTile shown ("Grundrauschen", 220, "-61,3 dBFS");
    auto& tile = shown.tile;
    auto* counter = shown.counter;

    // As a window shows it: the tile painted into the screen within each redrawn area, then compared with a whole paint.
    auto screen = render (tile, Theme::background);
    const struct
    {
        const char* text;
        juce::Colour colour;
        bool valueAlone; // the title's rows stay untouched
    } steps[] = { { "-61,4 dBFS", Theme::good, true },
                  { "Verbindung verloren - warte auf ein Gerät mit langem Namen", Theme::good, true },
                  { "-47,0 dBFS", Theme::good, true },
                  { "-47,0 dBFS", Theme::warning, false },
                  { "-40,2 dBFS", Theme::warning, true } };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.text);
        counter->areas.clear();
        tile.setValue (juce::String::fromUTF8 (step.text), step.colour);
        const auto whole = render (tile, Theme::background);
        ASSERT_FALSE (counter->areas.isEmpty());
        EXPECT_EQ (counter->areas.getBounds().getY() >= 26, step.valueAlone) << counter->areas.getBounds().toString();

        juce::Graphics g (screen);
        for (const auto& area : counter->areas)
        {
            g.saveState();
            g.reduceClipRegion (area);
            tile.paintEntireComponent (g, false);
            g.restoreState();
        }
        EXPECT_EQ (stalePixels (screen, whole), 0);
    }
}

TEST_F (MetersTest, AStatusTilesNewValueRedrawsTheGlyphsThatChangedAndTheScreenShowsTheWholeTile)
{
    // A value that changes in a digit redraws that digit's place; one that moves its glyphs redraws them all. The
    // areas are painted as a window paints them (cleared, then the tile clipped to them): after every step the
    // screen shows what a whole paint shows, in German and, after a change of language, in English.
    struct Step
    {
        const char* what;
        const char* text;
        int widestRedraw; // px
    };
    const Step steps[] = {
        { "the last digit", "12,4 % des Zeitbudgets", 16 },
        { "the same digit back", "12,3 % des Zeitbudgets", 16 },
        { "a digit more moves every glyph", "100,0 % des Zeitbudgets", 220 },
        { "a digit less", "9,0 % des Zeitbudgets", 220 },
        { "a second line stays", "23,4 ms (Mikrofon \xe2\x86\x92 virtuelles Mikrofon)", 220 },
        { "the number in a wrapped text", "23,5 ms (Mikrofon \xe2\x86\x92 virtuelles Mikrofon)", 16 },
        { "a shorter text", "-", 220 },
        { "empty", "", 220 },
        { "back", "12,3 % des Zeitbudgets", 220 },
    };

    CountedTile shown ("Audio-Auslastung", 240, "12,3 % des Zeitbudgets");
    auto& tile = shown.tile;
    auto* counter = shown.counter;
    auto screen = render (tile, Theme::background);

    for (const auto english : { false, true })
    {
        setLanguage (english ? "en" : "de");
        tile.repaint(); // as the interface does when the language changes
        redrawAreas (tile, screen, counter->areas, Theme::background);
        for (const auto& step : steps)
        {
            SCOPED_TRACE (juce::String (step.what) + (english ? " (English)" : ""));
            counter->areas.clear();
            tile.setValue (juce::String::fromUTF8 (step.text), Theme::good);
            ASSERT_FALSE (counter->areas.isEmpty());
            EXPECT_LE (counter->areas.getBounds().getWidth(), step.widestRedraw) << counter->areas.getBounds().toString();
            EXPECT_GE (counter->areas.getBounds().getY(), 26) << counter->areas.getBounds().toString(); // not the title

            redrawAreas (tile, screen, counter->areas, Theme::background);
            EXPECT_EQ (stalePixels (screen, render (tile, Theme::background)), 0);
        }
    }
    setLanguage ("de");

    // The same text again redraws nothing.
    counter->areas.clear();
    tile.setValue (juce::String::fromUTF8 (steps[std::size (steps) - 1].text), Theme::good);
    EXPECT_TRUE (counter->areas.isEmpty());
}

TEST_F (MetersTest, MetersComeToRestAfterTheSignalGoesAndThenAreNotRepainted)
{
    LevelMeter level ({}, LevelMeter::levelMode);
    LevelMeter reduction ({}, LevelMeter::gainReductionMode);
    ActivationMeter activation;

    struct Case
    {
        const char* what;
        juce::Component& meter;
        std::function<void (bool signal)> feed; // one refresh, with or without a signal
    };
    const Case cases[] = {
        { "level", level, [&] (bool signal) { level.setLevels (signal ? -12.0f : -90.0f, signal ? -6.0f : -90.0f); } },
        { "gain reduction", reduction, [&] (bool signal) { reduction.setGainReduction (signal ? -9.0f : 0.0f); } },
        { "activation", activation,
          [&] (bool signal) { activation.setState (signal ? -20.0f : -120.0f, -45.0f, signal, true); } },
    };

    // A refresh repaints the meter when it asks for one area or more.
    std::vector<RepaintCounter*> counters;
    const auto repaints = [&] (size_t i, bool signal)
    {
        const int before = counters[i]->repaints;
        cases[i].feed (signal);
        return counters[i]->repaints > before;
    };
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        auto& c = cases[i];
        c.meter.setBounds (0, 0, 60, 200);
        c.meter.setVisible (true);
        counters.push_back (new RepaintCounter());
        c.meter.setCachedComponentImage (counters.back()); // itself a repaint
        EXPECT_TRUE (repaints (i, true)) << c.what;
    }
    juce::Thread::sleep ((int) LevelMeter::kHoldMs + 100); // the peak hold runs out

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.what);

        // Falling: repainted while it visibly moves (a move of less than half a pixel waits for the next one), until
        // the meter is at rest ...
        int refreshes = 0, moving = 0;
        for (int quiet = 0; quiet < 10 && refreshes < 200; ++refreshes)
        {
            const bool moved = repaints (i, false);
            quiet = moved ? 0 : quiet + 1;
            moving += moved ? 1 : 0;
        }
        EXPECT_LT (refreshes, 200);
        EXPECT_GE (moving, 2); // the level meter's bar reaches its floor (-60 dBFS) in three refreshes

        // ... and then none at all.
        for (int refresh = 0; refresh < 50; ++refresh)
            EXPECT_FALSE (repaints (i, false)) << refresh;

        // A signal again is shown at once.
        EXPECT_TRUE (repaints (i, true));
        c.meter.setCachedComponentImage (nullptr);
    }
}

TEST_F (MetersTest, ARefreshRedrawsOnlyTheStretchOfTheBarThatMovedAndTheScreenShowsTheWholeMeter)
{
    // What a window shows is what was drawn of each repainted area: here the picture of the whole meter is copied
    // into the "screen" only inside the areas the meter asked for. After every refresh the screen must show what a
    // whole paint shows, and no area may reach the caption or the scale (they never change with the level).
    LevelMeter level ("Eingang", LevelMeter::levelMode);
    LevelMeter reduction ("Komp.", LevelMeter::gainReductionMode);
    struct Step
    {
        float a, b; // level: RMS and peak in dBFS; reduction: dB and unused
    };
    std::vector<Step> levelSteps { { -40.0f, -30.0f }, { -12.0f, -6.0f }, { -12.0f, -6.0f } };
    std::vector<Step> reductionSteps { { -9.0f, 0.0f }, { -9.0f, 0.0f }, { -3.0f, 0.0f } };
    for (int i = 0; i < 25; ++i) // falling after the voice, with a word now and then
    {
        levelSteps.push_back (i % 9 == 8 ? Step { -20.0f, -15.0f } : Step { -90.0f, -90.0f });
        reductionSteps.push_back (i % 9 == 8 ? Step { -6.0f, 0.0f } : Step { 0.0f, 0.0f });
    }
    levelSteps.push_back ({ -12.0f, -0.05f }); // clips

    struct Case
    {
        const char* what;
        LevelMeter& meter;
        const std::vector<Step>& steps;
        Step steady, nudged; // 0.1 dB of level is 0.29 px of this bar, 0.04 dB of reduction 0.3 px
    };
    const Case cases[] = { { "level", level, levelSteps, { -30.0f, -90.0f }, { -29.9f, -90.0f } },
                           { "gain reduction", reduction, reductionSteps, { -9.0f, 0.0f }, { -9.04f, 0.0f } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& meter = c.meter;
        meter.setBounds (0, 0, 60, 200);
        meter.setVisible (true);
        auto* counter = new RepaintCounter (&meter);
        meter.setCachedComponentImage (counter);

        const auto feed = [&] (Step s)
        {
            if (meter.mode == LevelMeter::levelMode)
                meter.setLevels (s.a, s.b);
            else
                meter.setGainReduction (s.a);
        };
        feed (c.steps.front());
        auto screen = render (meter, Theme::card);

        const auto bar = meter.getBarArea();
        const auto captionTop = meter.getHeight() - 16;
        ASSERT_LT (bar.getBottom() + 1.0f, (float) captionTop);
        const auto scaleLeft = juce::roundToInt (bar.getRight()) + 2;
        int redrawn = 0;
        for (size_t i = 1; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE ((int) i);
            counter->areas.clear();
            feed (c.steps[i]);
            const auto whole = render (meter, Theme::card);
            redrawn += counter->areas.isEmpty() ? 0 : 1;
            for (const auto& area : counter->areas)
            {
                EXPECT_LE (area.getBottom(), juce::roundToInt (bar.getBottom()) + 1) << area.toString();
                if (meter.mode == LevelMeter::levelMode)
                {
                    EXPECT_LE (area.getRight(), scaleLeft) << area.toString();
                }
                const auto inside = area.getIntersection (meter.getLocalBounds());
                juce::Graphics g (screen);
                g.drawImage (whole, inside.getX(), inside.getY(), inside.getWidth(), inside.getHeight(), inside.getX(),
                             inside.getY(), inside.getWidth(), inside.getHeight());
            }
            // A move of less than half a pixel may wait for the next refresh; once redrawn, nothing is stale.
            for (int y = 0; y < whole.getHeight() && ! counter->areas.isEmpty(); ++y)
                for (int x = 0; x < whole.getWidth(); ++x)
                    if (! closeTo (screen.getPixelAt (x, y), whole.getPixelAt (x, y), 2))
                    {
                        ADD_FAILURE() << "stale pixel at " << x << ", " << y;
                        y = whole.getHeight();
                        break;
                    }
        }
        EXPECT_GT (redrawn, 8); // the meter moves with the signal

        // A steady level, and then one that moves the bar by less than a third of a pixel: nothing is redrawn.
        for (int i = 0; i < 60; ++i)
            feed (c.steady);
        counter->areas.clear();
        feed (c.steady);
        feed (c.nudged);
        EXPECT_TRUE (counter->areas.isEmpty()) << counter->areas.getBounds().toString();
        meter.setCachedComponentImage (nullptr);
    }
}

TEST_F (MetersTest, AMovingBarDrawnOnlyWhereItAskedShowsWhatAWholePaintShows)
{
    // The meter draws each refresh's areas itself, clipped to them as a window draws them (rounded ends only where
    // an area reaches them, the reduction's value only where its box is redrawn). Up and down through fractional
    // rows, past the value box, to the floor and back, clipping: after every refresh the screen shows, to two
    // levels, what a fresh whole paint shows, in both palettes.
    struct Step
    {
        float a, b; // level: RMS and peak in dBFS; reduction: dB and unused
    };
    std::vector<Step> steps;
    for (int i = 0; i < 40; ++i)
    {
        const auto swing = std::sin ((float) i * 0.7f) * 25.0f - (float) (i % 7) * 1.37f;
        steps.push_back ({ -30.0f + swing, -24.0f + swing });
    }
    for (int i = 0; i < 12; ++i)
        steps.push_back ({ -90.0f, -90.0f }); // falling to rest
    steps.push_back ({ -3.3f, -0.05f });       // a loud word that clips
    steps.push_back ({ -33.3f, -20.0f });

    for (const auto dark : { false, true })
    {
        setTheme (dark, Theme::transparent);
        for (const auto mode : { (int) LevelMeter::levelMode, (int) LevelMeter::gainReductionMode })
        {
            SCOPED_TRACE (juce::String (mode == LevelMeter::levelMode ? "level" : "reduction") + (dark ? " dark" : " light"));
            LevelMeter meter ("Eingang", mode);
            meter.setBounds (0, 0, mode == LevelMeter::levelMode ? 64 : 48, 270); // the dashboard's sizes
            meter.setVisible (true);
            auto* counter = new RepaintCounter (&meter);
            meter.setCachedComponentImage (counter);
            auto screen = render (meter, Theme::card);

            int redrawn = 0;
            for (size_t i = 0; i < steps.size(); ++i)
            {
                SCOPED_TRACE ((int) i);
                counter->areas.clear();
                if (mode == LevelMeter::levelMode)
                    meter.setLevels (steps[i].a, steps[i].b);
                else
                    meter.setGainReduction (juce::jmin (0.0f, steps[i].a + 30.0f));
                if (counter->areas.isEmpty())
                    continue;
                ++redrawn;
                redrawAreas (meter, screen, counter->areas, Theme::card);
                EXPECT_EQ (stalePixels (screen, render (meter, Theme::card)), 0);
            }
            EXPECT_GT (redrawn, 30);
            savePngForInspection (screen, "meter-redrawn-areas");
            meter.setCachedComponentImage (nullptr);
        }
    }
    initTheme();
}

TEST_F (MetersTest, AMeterAtRestShowsWhatAWholePaintShowsThoughItsLastStepsWereTooSmallToRedraw)
{
    // The bar's last moves before it comes to rest are each less than half a pixel: none of them alone asks for a
    // redraw, but together they leave the bar's old edge (an orange row at the top of an empty reduction meter)
    // unless the meter redraws it once it stops. Fed only the areas it asks for, as a window draws them, a meter
    // that has stopped moving shows, pixel for pixel, what a whole paint shows, in both palettes and languages.
    struct Case
    {
        const char* what;
        const char* caption;
        int mode, width, height;
        std::vector<float> steps; // dB of reduction, or RMS dBFS (the peak 6 dB above)
        float rest;               // what the page feeds once the voice has stopped
    };
    std::vector<float> voice;
    for (int i = 0; i < 30; ++i)
        voice.push_back (-3.0f - 6.0f * std::abs (std::sin ((float) i * 0.9f)));
    std::vector<float> loudVoice;
    for (int i = 0; i < 30; ++i)
        loudVoice.push_back (-14.0f - 8.0f * std::abs (std::sin ((float) i * 0.7f)));

    const Case cases[] = {
        { "dashboard compressor", "Komp.", LevelMeter::gainReductionMode, 48, 270, voice, 0.0f },
        { "dashboard de-esser", "De-Ess", LevelMeter::gainReductionMode, 48, 270, { -2.0f, -4.5f, -1.0f }, 0.0f },
        { "compressor page", "", LevelMeter::gainReductionMode, 40, 94, voice, 0.0f },
        { "noise reduction", "Absenkung", LevelMeter::gainReductionMode, 62, 180, loudVoice, 0.0f },
        { "a reduction settling on a steady value", "Komp.", LevelMeter::gainReductionMode, 48, 270, voice, -2.0f },
        { "an input level settling on a steady voice", "Eingang", LevelMeter::levelMode, 64, 270,
          { -12.0f, -6.0f, -9.0f }, -31.0f },
    };

    for (const auto dark : { false, true })
        for (const auto* language : { "de", "en" })
        {
            setTheme (dark, Theme::transparent);
            setLanguage (language);
            for (const auto& c : cases)
            {
                SCOPED_TRACE (juce::String (c.what) + (dark ? ", dark, " : ", light, ") + language);
                LevelMeter meter (c.caption, c.mode);
                meter.setBounds (0, 0, c.width, c.height);
                meter.setVisible (true);
                auto* counter = new RepaintCounter (&meter);
                meter.setCachedComponentImage (counter);
                auto screen = render (meter, Theme::card);

                const auto feed = [&] (float db)
                {
                    counter->areas.clear();
                    if (c.mode == LevelMeter::levelMode)
                        meter.setLevels (db, db + 6.0f);
                    else
                        meter.setGainReduction (db);
                    if (! counter->areas.isEmpty())
                        redrawAreas (meter, screen, counter->areas, Theme::card);
                };
                for (const auto db : c.steps)
                    feed (db);

                // Ten seconds of refreshes after the voice: the meter has long stopped.
                for (int refresh = 0; refresh < 250; ++refresh)
                    feed (c.rest);
                EXPECT_TRUE (counter->areas.isEmpty()) << "still moving";

                const auto whole = render (meter, Theme::card);
                EXPECT_EQ (stalePixels (screen, whole), 0);
                if (stalePixels (screen, whole) != 0)
                {
                    savePngForInspection (screen, "meter-at-rest-redrawn");
                    savePngForInspection (whole, "meter-at-rest-whole");
                }
                meter.setCachedComponentImage (nullptr);
            }
        }
    setLanguage ("de");
    initTheme();
}

TEST_F (MetersTest, AReductionsValueChangingInADigitRedrawsThatDigitAlone)
{
    // The value's box is redrawn where its glyphs changed while the value keeps its width; a value of another width
    // (another patch under it) redraws the box. The screen, drawn in the areas asked for, shows what a whole paint
    // shows.
    struct Step
    {
        float db;
        int widestValueRedraw; // px, of the areas in the value's rows
    };
    const Step steps[] = { { -6.3f, 48 }, { -6.4f, 12 }, { -6.8f, 12 }, { -7.8f, 12 }, { -12.5f, 48 }, { -12.6f, 12 } };

    LevelMeter meter ("Komp.", LevelMeter::gainReductionMode);
    meter.setBounds (0, 0, 48, 270);
    meter.setVisible (true);
    auto* counter = new RepaintCounter (&meter);
    meter.setCachedComponentImage (counter);
    auto screen = render (meter, Theme::card);
    const auto bar = meter.getBarArea();
    const juce::Rectangle<int> valueRows (0, juce::roundToInt (bar.getHeight() * 0.5f) - 7, 48, 14);

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.db);
        counter->areas.clear();
        meter.setGainReduction (step.db); // more reduction is taken at once
        ASSERT_NEAR (meter.gainReductionDb, step.db, 1.0e-6f);

        juce::RectangleList<int> inValueRows;
        for (const auto& area : counter->areas)
            if (area.intersects (valueRows) && area.getBottom() <= valueRows.getBottom() + 1)
                inValueRows.add (area);
        EXPECT_FALSE (inValueRows.isEmpty());
        EXPECT_LE (inValueRows.getBounds().getWidth(), step.widestValueRedraw) << inValueRows.getBounds().toString();

        redrawAreas (meter, screen, counter->areas, Theme::card);
        EXPECT_EQ (stalePixels (screen, render (meter, Theme::card)), 0);
    }
    meter.setCachedComponentImage (nullptr);
}

} // namespace vlp::ui
