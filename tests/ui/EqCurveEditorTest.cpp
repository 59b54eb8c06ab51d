#include "UiTestSupport.h"

#include "state/AppStateFixture.h"
#include "support/Signals.h"
#include "dsp/Equalizer.h"
#include "ui/Page.h"
#include "ui/Theme.h"
#include "ui/widgets/EqCurveEditor.h"
#include "ui/widgets/FrequencyPlot.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace vlp::ui
{
namespace
{
    using namespace vlp::ui::test;

    constexpr int kWidth = 1200, kHeight = 400;       // plot (36, 12, 1128, 362), bottom 374
    const float bandFrequencies[] = { 30, 70, 150, 300, 700, 1500, 3000, 6000, 12000, 17000 };

    /** The editor of the equaliser page on the real application state, with bands spread over the axis at gain 0,
        all on, all bells, Q 1. */
    class EqCurveEditorTest : public vlp::test::AppStateFixture
    {
    protected:
        void SetUp() override
        {
            createEngineWith ({ "Test Mic" }, { "CABLE Input (Test)" });
            createState();
            state->updateParams ([] (ChainParams& p)
            {
                p.eq.enabled = true;
                for (int i = 0; i < EqSettings::numBands; ++i)
                    p.eq.bands[(size_t) i] = { true, 0, bandFrequencies[i], 0.0f, 1.0f };
            });
            editor = std::make_unique<EqCurveEditor> (*state, &analyser);
            editor->setSize (kWidth, kHeight);
            editor->onEdited = [this] { ++edits; };
            editor->onBandSelected = [this] (int band) { selections.push_back (band); };
            state->addListener (&listener);
        }

        void TearDown() override { state->removeListener (&listener); }

        EqBand band (int i) const { return state->getParams().eq.bands[(size_t) i]; }

        void setBand (int i, EqBand value)
        {
            state->updateParams ([=] (ChainParams& p) { p.eq.bands[(size_t) i] = value; });
            listener.params = 0;
        }

        void press (juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
        {
            editor->mouseDown (mouseAt (*editor, at, mods));
        }
        void drag (juce::Point<float> to) { editor->mouseDrag (mouseAt (*editor, to)); }
        void release (juce::Point<float> at) { editor->mouseUp (mouseAt (*editor, at, {})); }

        ScopedInterfaceSetup interface;
        SpectrumAnalyzer analyser;
        std::unique_ptr<EqCurveEditor> editor;
        vlp::test::RecordingListener listener;
        int edits = 0;
        std::vector<int> selections;
    };
} // namespace

TEST_F (EqCurveEditorTest, PlotGeometryMapsGainsFromPlus18AtTheTopToMinus18AtTheBottom)
{
    EXPECT_EQ (editor->plotArea(), juce::Rectangle<float> (36.0f, 12.0f, 1128.0f, 362.0f));
    EXPECT_FLOAT_EQ (editor->gainToY (18.0f), 12.0f);
    EXPECT_FLOAT_EQ (editor->gainToY (-18.0f), 374.0f);
    EXPECT_FLOAT_EQ (editor->gainToY (0.0f), 193.0f);
    EXPECT_FLOAT_EQ (editor->gainToY (40.0f), 12.0f);

    // Gain types sit at their gain, the others on the 0 dB line.
    setBand (4, { true, 0, 700.0f, 9.0f, 1.0f });
    setBand (5, { true, 3, 1500.0f, 9.0f, 1.0f });
    EXPECT_FLOAT_EQ (editor->handleCentre (4).y, editor->gainToY (9.0f));
    EXPECT_FLOAT_EQ (editor->handleCentre (5).y, 193.0f);
    EXPECT_FLOAT_EQ (editor->handleCentre (5).x, xFromFrequency (1500.0, editor->plotArea()));
}

TEST_F (EqCurveEditorTest, HitTestTakesTheNearestHandleCloserThan14PxAndTheLowerBandOnATie)
{
    setBand (7, { true, 0, 1500.0f, 0.0f, 1.0f }); // on the same spot as band 5
    setBand (9, { false, 6, 300.0f, 0.0f, 1.0f }); // switched off, same spot as band 3
    const auto h5 = editor->handleCentre (5), h3 = editor->handleCentre (3), h1 = editor->handleCentre (1);

    const struct
    {
        const char* what;
        juce::Point<float> at;
        int band;
    } cases[] = {
        { "on the shared spot: the lower band", h5, 5 },
        { "switched-off band counts, the lower still wins", h3, 3 },
        { "13.9 px below a handle", h1 + juce::Point<float> (0.0f, 13.9f), 1 },
        { "14 px beside a handle", h1 + juce::Point<float> (14.0f, 0.0f), -1 },
        { "diagonal 10 px", h1 + juce::Point<float> (6.0f, 8.0f), 1 },
        { "empty space", { 600.0f, 40.0f }, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (editor->findBandAt (c.at), c.band) << c.what;

    // Between two handles the nearer one wins.
    setBand (0, { true, 0, 1000.0f, 0.0f, 1.0f });
    const auto h0 = editor->handleCentre (0);
    EXPECT_EQ (editor->findBandAt ({ h0.x + 1.0f, h0.y }), 0);

    // A press away from every handle selects nothing and starts no drag.
    press ({ 600.0f, 40.0f });
    EXPECT_FALSE (editor->dragging);
    EXPECT_EQ (editor->selectedBand, 0);
    EXPECT_TRUE (selections.empty());
    drag ({ 700.0f, 60.0f });
    release ({ 700.0f, 60.0f });
    EXPECT_EQ (listener.params, 0);
    EXPECT_EQ (edits, 0);
}

TEST_F (EqCurveEditorTest, DraggingAHandleEditsFrequencyAndGainOnceAStepAndReportsOnRelease)
{
    const auto plot = editor->plotArea();
    const struct
    {
        const char* what;
        int bandIndex;
        EqBand before;
        juce::Point<float> to;
        float freq, gain;
    } cases[] = {
        { "bell to 2 kHz, +6 dB", 6, { true, 0, 3000.0f, 0.0f, 1.0f }, { xFromFrequency (2000.0, plot), editor->gainToY (6.0f) }, 2000.0f, 6.0f },
        { "above the plot: +18.0", 6, { true, 1, 3000.0f, 0.0f, 1.0f }, { 400.0f, -50.0f }, -1.0f, 18.0f },
        { "below the plot: -18.0", 6, { true, 2, 3000.0f, 0.0f, 1.0f }, { 400.0f, 900.0f }, -1.0f, -18.0f },
        { "left of the plot: 20 Hz", 6, { true, 0, 3000.0f, 0.0f, 1.0f }, { -30.0f, 193.0f }, 20.0f, 0.0f },
        { "right of the plot: 20 kHz", 6, { true, 0, 3000.0f, 0.0f, 1.0f }, { 1190.0f, 193.0f }, 20000.0f, 0.0f },
        { "high-pass keeps its gain", 6, { true, 3, 3000.0f, 4.5f, 1.0f }, { xFromFrequency (80.0, plot), 30.0f }, 80.0f, 4.5f },
        { "notch keeps its gain", 6, { true, 6, 3000.0f, -2.0f, 1.0f }, { xFromFrequency (50.0, plot), 300.0f }, 50.0f, -2.0f },
        { "switched-off band is switched on", 6, { false, 0, 3000.0f, 0.0f, 1.0f }, { xFromFrequency (1234.0, plot), editor->gainToY (-3.0f) }, 1234.0f, -3.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setBand (c.bandIndex, c.before);
        edits = 0;
        const auto start = editor->handleCentre (c.bandIndex);

        press (start);
        EXPECT_TRUE (editor->dragging);
        EXPECT_EQ (editor->selectedBand, c.bandIndex);
        drag (c.to);
        EXPECT_EQ (listener.params, 1);
        EXPECT_EQ (edits, 0); // a drag step is no finished edit
        release (c.to);
        EXPECT_EQ (edits, 1);
        EXPECT_FALSE (editor->dragging);

        const auto after = band (c.bandIndex);
        EXPECT_TRUE (after.enabled);
        EXPECT_EQ (after.type, c.before.type);
        if (c.freq > 0.0f)
        {
            EXPECT_NEAR (after.freq, c.freq, 1.0f);
        }
        EXPECT_EQ (after.freq, std::round (after.freq)); // whole hertz
        EXPECT_FLOAT_EQ (after.gainDb, c.gain);
        EXPECT_FLOAT_EQ (after.q, c.before.q);
        if (c.before.type == 3)
        {
            EXPECT_FLOAT_EQ (editor->handleCentre (c.bandIndex).y, 193.0f); // stays on the 0 dB line
        }
    }
}

TEST_F (EqCurveEditorTest, DraggedGainIsRoundedToATenthOfADecibel)
{
    const auto start = editor->handleCentre (2);
    press (start);
    for (float y : { 100.3f, 150.77f, 250.1f, 333.33f })
    {
        drag ({ start.x, y });
        const auto raw = (y - 374.0f) * 36.0f / (12.0f - 374.0f) - 18.0f;
        EXPECT_FLOAT_EQ (band (2).gainDb, std::round (raw * 10.0f) / 10.0f) << y;
        EXPECT_FLOAT_EQ (band (2).gainDb * 10.0f, std::round (band (2).gainDb * 10.0f));
    }
    release (start);
    EXPECT_EQ (edits, 1);

    // A press and release without movement also reports an edit.
    press (editor->handleCentre (3));
    release (editor->handleCentre (3));
    EXPECT_EQ (edits, 2);
    EXPECT_EQ (selections, (std::vector<int> { 2, 3 }));
}

TEST_F (EqCurveEditorTest, DoubleClickSwitchesTheBandUnderThePointerOnly)
{
    editor->mouseDoubleClick (mouseAt (*editor, editor->handleCentre (4)));
    EXPECT_FALSE (band (4).enabled);
    EXPECT_EQ (edits, 1);
    editor->mouseDoubleClick (mouseAt (*editor, editor->handleCentre (4)));
    EXPECT_TRUE (band (4).enabled);

    editor->mouseDoubleClick (mouseAt (*editor, { 600.0f, 40.0f }));
    EXPECT_EQ (listener.params, 2);
    EXPECT_EQ (edits, 2);
}

TEST_F (EqCurveEditorTest, WheelSetsTheSelectedBandsQWhereverThePointerIs)
{
    const struct
    {
        const char* what;
        float q, deltaY, expected;
    } cases[] = {
        { "one notch up", 1.0f, 0.1f, 1.06f },
        { "one notch down", 1.0f, -0.1f, 0.94f },
        { "capped at 18", 17.5f, 0.5f, 18.0f },
        { "floored at 0.1", 0.12f, -0.5f, 0.1f },
        { "a fling past zero still floors", 2.0f, -3.0f, 0.1f },
    };
    editor->selectedBand = 7;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setBand (7, { true, 0, 6000.0f, 0.0f, c.q });
        edits = 0;
        editor->mouseWheelMove (mouseAt (*editor, { 100.0f, 380.0f }), wheelBy (c.deltaY)); // far from any handle
        EXPECT_NEAR (band (7).q, c.expected, 1.0e-5f);
        EXPECT_EQ (listener.params, 1);
        EXPECT_EQ (edits, 1);
    }
}

namespace
{
    /** A page holding a tall content with the editor in its middle, as the equaliser page does. */
    class EditorPage : public Page
    {
    public:
        EditorPage (AppState& state, SpectrumAnalyzer* analyzer) : Page (state), editor (state, analyzer)
        {
            content.addAndMakeVisible (editor);
        }
        int layoutContent (int width) override
        {
            editor.setBounds (0, 600, width, 400);
            return 2000;
        }
        EqCurveEditor editor;
    };
} // namespace

TEST_F (EqCurveEditorTest, WheelOverTheEditorEditsQAndOnlyWhatCannotChangeAQScrollsThePage)
{
    // The editor takes the vertical wheel everywhere over it, as the selected band's Q; a sideways wheel and an
    // editor too small to show its plot hand the wheel on to the page.
    EditorPage page (*state, &analyser);
    page.setSize (1000, 700);
    page.viewport.setViewPosition (0, 300);
    page.editor.selectedBand = 2;
    const auto qBefore = band (2).q;

    const auto overEditor = mouseAt (page.editor, { 500.0f, 380.0f });
    page.editor.mouseWheelMove (overEditor, wheelBy (-0.3f));
    EXPECT_EQ (page.viewport.getViewPositionY(), 300);
    EXPECT_LT (band (2).q, qBefore);

    const auto q = band (2).q;
    page.editor.mouseWheelMove (overEditor, wheelBy (0.0f, -0.3f));
    EXPECT_EQ (band (2).q, q);

    page.editor.setSize (1000, 30); // no plot height
    page.editor.mouseWheelMove (mouseAt (page.editor, { 500.0f, 10.0f }), wheelBy (-0.3f));
    EXPECT_EQ (band (2).q, q);
    EXPECT_GT (page.viewport.getViewPositionY(), 300);
}

TEST_F (EqCurveEditorTest, MenuListsTheTypesWithTheBandsOwnTickedAndTheSwitchText)
{
    setBand (3, { false, 4, 300.0f, 0.0f, 1.0f });
    const auto menu = editor->buildMenu (3);

    struct Item
    {
        int id;
        juce::String text;
        bool ticked, separator;
    };
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.push_back ({ item.itemID, item.text, item.isTicked, item.isSeparator });
    }

    const std::vector<std::pair<int, juce::String>> expected = {
        { 1, "Glocke (Bell)" }, { 2, "Low-Shelf" }, { 3, "High-Shelf" }, { 4, "Hochpass" }, { 5, "Tiefpass" },
        { 6, "Bandpass" },      { 7, "Kerbfilter (Notch)" }, { 0, "" }, { 100, "Band einschalten" },
        { 101, juce::String::fromUTF8 ("Band auf 0 dB zur\xc3\xbc" "cksetzen") },
    };
    ASSERT_EQ (items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i)
    {
        EXPECT_EQ (items[i].id, expected[i].first);
        EXPECT_EQ (items[i].text, expected[i].second);
        EXPECT_EQ (items[i].ticked, items[i].id == 5) << items[i].text;
        EXPECT_EQ (items[i].separator, items[i].id == 0);
    }

    setBand (3, { true, 4, 300.0f, 0.0f, 1.0f });
    const auto switchedOn = editor->buildMenu (3);
    juce::PopupMenu::MenuItemIterator it (switchedOn);
    juce::String switchText;
    while (it.next())
        if (it.getItem().itemID == EqCurveEditor::toggleBandItem)
            switchText = it.getItem().text;
    EXPECT_EQ (switchText, "Band ausschalten");
}

TEST_F (EqCurveEditorTest, MenuResultsEditTheBandOfThePress)
{
    const struct
    {
        const char* what;
        EqBand before;
        int item;
        EqBand after;
        int editCount;
    } cases[] = {
        { "Tiefpass on a switched-off band", { false, 0, 300.0f, 4.0f, 1.0f }, 5, { true, 4, 300.0f, 4.0f, 1.0f }, 1 },
        { "Glocke", { true, 6, 300.0f, 4.0f, 1.0f }, 1, { true, 0, 300.0f, 4.0f, 1.0f }, 1 },
        { "switch on keeps the type", { false, 2, 300.0f, 4.0f, 1.0f }, 100, { true, 2, 300.0f, 4.0f, 1.0f }, 1 },
        { "switch off", { true, 2, 300.0f, 4.0f, 1.0f }, 100, { false, 2, 300.0f, 4.0f, 1.0f }, 1 },
        { "reset gain does not switch on", { false, 1, 300.0f, 4.0f, 1.0f }, 101, { false, 1, 300.0f, 0.0f, 1.0f }, 1 },
        { "dismissed", { false, 1, 300.0f, 4.0f, 1.0f }, 0, { false, 1, 300.0f, 4.0f, 1.0f }, 0 },
        { "no item of the menu", { false, 1, 300.0f, 4.0f, 1.0f }, 42, { false, 1, 300.0f, 4.0f, 1.0f }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setBand (3, c.before);
        edits = 0;

        // Right-click band 3, then select band 8 before the answer comes: band 3 is still the one edited.
        press (editor->handleCentre (3), juce::ModifierKeys::rightButtonModifier);
        EXPECT_FALSE (editor->dragging);
        EXPECT_EQ (editor->selectedBand, 3);
        juce::PopupMenu::dismissAllActiveMenus();
        auto answer = editor->makeMenuCallback (3);
        editor->selectedBand = 8;
        answer (c.item);

        const auto b = band (3);
        EXPECT_EQ (b.enabled, c.after.enabled);
        EXPECT_EQ (b.type, c.after.type);
        EXPECT_EQ (b.gainDb, c.after.gainDb);
        EXPECT_EQ (listener.params, c.editCount);
        EXPECT_EQ (edits, c.editCount);
        EXPECT_EQ (band (8).type, 0);
    }
}

TEST_F (EqCurveEditorTest, MenuAnswerAfterTheEditorIsGoneDoesNothing)
{
    // The window closed to the tray, or the interface rebuilt, while the menu was open. Under AddressSanitizer a
    // callback that still used the editor would be reported here.
    juce::Component window;
    window.setSize (kWidth, kHeight);
    window.addAndMakeVisible (*editor);
    window.addToDesktop (0);
    window.setVisible (true);

    press (editor->handleCentre (5), juce::ModifierKeys::rightButtonModifier);
    auto answer = editor->makeMenuCallback (5);
    pumpMessages();

    editor.reset();
    answer (5); // "Tiefpass"
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages();

    EXPECT_EQ (band (5).type, 0);
    EXPECT_EQ (listener.params, 0);
    EXPECT_EQ (edits, 0);
    window.removeFromDesktop();
}

TEST_F (EqCurveEditorTest, TooSmallEditorDrawsOnlyItsBackgroundAndEditsNothing)
{
    const struct
    {
        const char* what;
        int w, h;
    } cases[] = { { "no plot height", 1200, 38 }, { "no plot width", 72, 400 }, { "nothing", 0, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        editor->setSize (c.w, c.h);
        editor->selectedBand = 2;
        const juce::Point<float> at (30.0f, 12.0f); // where every handle would sit

        EXPECT_EQ (editor->findBandAt (at), -1);
        press (at);
        EXPECT_FALSE (editor->dragging);
        editor->dragging = true; // even a drag that somehow started edits nothing
        drag ({ 40.0f, 5.0f });
        editor->dragging = false;
        editor->mouseDoubleClick (mouseAt (*editor, at));
        editor->mouseWheelMove (mouseAt (*editor, at), wheelBy (0.2f));
        EXPECT_EQ (listener.params, 0);
        EXPECT_EQ (edits, 0);

        if (c.w > 0)
        {
            const auto image = render (*editor, Theme::card);
            EXPECT_EQ (countPixels (image, image.getBounds().reduced (8), Theme::background, 2),
                       (c.w - 16) * (c.h - 16));
        }
    }
}

TEST_F (EqCurveEditorTest, DrawsTheResponseHandlesAndSpectrumInTheirColours)
{
    // Bands at ±9 dB, the equaliser off: a flat grey line at 0 dB, handles in their own colours.
    setBand (2, { true, 0, 150.0f, 9.0f, 1.0f });
    setBand (4, { false, 0, 700.0f, -9.0f, 1.0f });
    setBand (6, { true, 0, 3000.0f, 9.0f, 1.0f });
    state->updateParams ([] (ChainParams& p) { p.eq.enabled = false; });
    editor->selectedBand = 6;
    editor->showSpectrum = false;

    auto image = render (*editor);
    savePngForInspection (image, "eq-editor-off");
    const auto below = [&] (int i) { return (editor->handleCentre (i) + juce::Point<float> (0.0f, 6.0f)).toInt(); };

    EXPECT_TRUE (colourIs (image.getPixelAt (below (2).x, below (2).y),
                           over (Theme::accentSecondary.withAlpha (0.85f), Theme::background), 12));
    EXPECT_TRUE (colourIs (image.getPixelAt (below (4).x, below (4).y), Theme::card, 12));
    EXPECT_TRUE (colourIs (image.getPixelAt (below (6).x, below (6).y),
                           over (Theme::accent.withAlpha (0.85f), Theme::background), 12));
    const auto selectedRim = editor->handleCentre (6) + juce::Point<float> (0.0f, 10.0f);
    EXPECT_TRUE (colourIs (image.getPixelAt ((int) selectedRim.x, (int) selectedRim.y), juce::Colours::white, 30));
    for (int x : { 170, 600, 850, 1010 })
        EXPECT_TRUE (colourIs (image.getPixelAt (x, 193), Theme::textMuted, 30)) << x;

    // Switched on: the curve follows the bands' summed response (at 48 kHz) in the accent colour.
    state->updateParams ([] (ChainParams& p) { p.eq.enabled = true; });
    image = render (*editor);
    savePngForInspection (image, "eq-editor-on");
    for (double hz : { 40.0, 100.0, 250.0, 500.0, 2000.0, 8000.0 })
    {
        const auto level = (float) eqResponseDb (state->getParams().eq, hz, 48000.0);
        const auto x = (int) xFromFrequency (hz, editor->plotArea());
        const auto y = (int) editor->gainToY (level);
        EXPECT_GT (countPixels (image, { x - 1, y - 2, 3, 5 }, Theme::accent, 40), 0) << hz << " Hz at " << level << " dB";
    }
    EXPECT_GT (eqResponseDb (state->getParams().eq, 500.0, 48000.0), 0.5); // off the 0 dB line there
    EXPECT_EQ (countPixels (image, { 300, 188, 40, 10 }, Theme::textMuted, 30), 0);

    // The processed spectrum behind the curve, only while shown.
    const auto tone = vlp::test::sine (2000.0, 1.0, 0.1);
    analyser.analyse (tone.data(), analyser.processedDb);
    const auto x2k = (int) xFromFrequency (2000.0, editor->plotArea());
    const juce::Rectangle<int> underPeak (x2k - 2, 100, 5, 60);
    const auto without = countPixels (image, underPeak, Theme::background, 3);
    editor->showSpectrum = true;
    image = render (*editor);
    savePngForInspection (image, "eq-editor-spectrum");
    EXPECT_LT (countPixels (image, underPeak, Theme::background, 3), without);
}


TEST_F (EqCurveEditorTest, BandNumbersReadOnTheirHandlesInBothPalettesWithEveryAccentOverCurveAndGrid)
{
    // The selected band and an unselected one on the curve, a high-pass band whose handle sits on the 0 dB grid line
    // above its own dip (the curve passes well below it), and a band switched off.
    setBand (0, { true, 3, 30.0f, 0.0f, 0.7f });
    setBand (1, { false, 0, 70.0f, 6.0f, 1.0f });
    setBand (4, { true, 0, 700.0f, 6.0f, 1.0f });
    setBand (9, { true, 0, 17000.0f, -6.0f, 1.0f });
    editor->selectedBand = 9;
    editor->showSpectrum = false;
    const auto curveBelow = [&] (int i, double hz)
    { return editor->gainToY ((float) eqResponseDb (state->getParams().eq, hz, 48000.0)) - editor->handleCentre (i).y; };
    ASSERT_GT (curveBelow (0, 30.0), 20.0f); // clear of the high-pass handle
    for (const auto& [i, hz] : { std::pair { 4, 700.0 }, std::pair { 9, 17000.0 } })
        ASSERT_LT (std::abs (curveBelow (i, hz)), 3.0f) << "through handle " << i + 1;

    const struct
    {
        const char* what;
        int bandIndex;
        float radius; // the handle's
    } handles[] = { { "selected, on the curve", 9, 10.0f },
                    { "on the curve", 4, 8.0f },
                    { "high-pass over the grid", 0, 8.0f },
                    { "switched off", 1, 8.0f } };

    std::vector<std::string> faults;
    for (const auto& [dark, accent] : everyPaletteAndAccent())
    {
        setTheme (dark, accent);
        const auto image = render (*editor, Theme::card);
        if (accent.getAlpha() == 0)
            savePngForInspection (image, juce::String ("eq-editor-numbers-") + (dark ? "dark" : "light"));
        for (const auto& h : handles)
        {
            // The number inside the ring: what covers most of it is the handle's fill as drawn.
            const auto inside = juce::Rectangle<float> (1.2f * h.radius, 1.2f * h.radius)
                                    .withCentre (editor->handleCentre (h.bandIndex))
                                    .toNearestInt();
            const auto fill = [&]
            {
                std::map<juce::uint32, int> counts;
                for (int y = inside.getY(); y < inside.getBottom(); ++y)
                    for (int x = inside.getX(); x < inside.getRight(); ++x)
                        ++counts[image.getPixelAt (x, y).getARGB()];
                return juce::Colour (std::max_element (counts.begin(), counts.end(),
                                                       [] (auto& a, auto& b) { return a.second < b.second; })
                                         ->first);
            }();
            if (const auto ratio = bestContrast (image, inside, fill); ratio < 4.5f)
                faults.push_back ((juce::String (dark ? "dark " : "light ") + accent.toDisplayString (true) + " "
                                   + h.what + " on " + fill.toDisplayString (false) + ": " + juce::String (ratio, 2) + ":1")
                                      .toStdString());
        }
    }
    initTheme();

    for (const auto& fault : faults)
        ADD_FAILURE() << fault;
}

TEST_F (EqCurveEditorTest, ANewSpectrumRedrawsThePlotAloneAndTheKeptLayersFollowEveryChange)
{
    // A new spectrum asks for the plot to be redrawn, nothing of the frame, the labels or the handles beyond it.
    auto* recorder = new RepaintRecorder();
    editor->setVisible (true);
    editor->setCachedComponentImage (recorder);
    recorder->wholeComponent = false;
    editor->spectrumChanged();
    EXPECT_FALSE (recorder->wholeComponent);
    const auto plot = editor->plotArea().getSmallestIntegerContainer();
    EXPECT_TRUE (recorder->areas.getBounds().contains (plot));
    EXPECT_TRUE (plot.expanded (2).contains (recorder->areas.getBounds())); // the line's edge at the plot's bottom
    recorder->areas.clear();
    editor->showSpectrum = false;
    editor->spectrumChanged();
    EXPECT_TRUE (recorder->areas.isEmpty()); // nothing shows it
    editor->showSpectrum = true;
    editor->setCachedComponentImage (nullptr);

    // The grid and the curve with its handles are pictures kept between paints: after every change an editor that
    // drew before looks as one that draws for the first time, and a paint of the plot alone shows the new spectrum
    // there.
    const auto tone = vlp::test::sine (1000.0, 0.5, 0.1);
    analyser.analyse (tone.data(), analyser.processedDb);
    (void) render (*editor);
    const std::function<void()> changes[] = {
        [&] { setBand (3, { true, 0, 400.0f, 12.0f, 2.0f }); },
        [&] { editor->selectedBand = 3; },
        [&] { setBand (8, { true, 2, 9000.0f, -8.0f, 0.7f }); },
        [&] { state->updateParams ([] (ChainParams& p) { p.eq.enabled = false; }); },
        [&] { setTheme (true, Theme::accent); },
        [&] { editor->setSize (kWidth - 101, kHeight - 60); },
        [&] { setTheme (false, juce::Colour (0xffd04a6a)); },
    };
    for (size_t i = 0; i < std::size (changes); ++i)
    {
        SCOPED_TRACE ("change " + juce::String ((int) i));
        changes[i]();
        const auto kept = render (*editor);
        EqCurveEditor fresh (*state, &analyser);
        fresh.selectedBand = editor->selectedBand;
        fresh.setSize (editor->getWidth(), editor->getHeight());
        const auto expected = render (fresh);
        int differing = 0;
        for (int y = 0; y < kept.getHeight(); ++y)
            for (int x = 0; x < kept.getWidth(); ++x)
                differing += kept.getPixelAt (x, y) == expected.getPixelAt (x, y) ? 0 : 1;
        EXPECT_EQ (differing, 0);
    }

    // What a new spectrum redraws, painted alone over the last picture with a louder spectrum: the same as a whole
    // paint.
    auto screen = render (*editor);
    const auto louder = vlp::test::sine (300.0, 1.0, 0.1);
    analyser.analyse (louder.data(), analyser.processedDb);
    {
        juce::Graphics g (screen);
        g.reduceClipRegion (editor->plotArea().getSmallestIntegerContainer().expanded (2));
        editor->paintEntireComponent (g, false);
    }
    const auto whole = render (*editor);
    savePngForInspection (whole, "eq-editor-layers");
    int differing = 0;
    for (int y = 0; y < whole.getHeight(); ++y)
        for (int x = 0; x < whole.getWidth(); ++x)
            differing += closeTo (screen.getPixelAt (x, y), whole.getPixelAt (x, y), 1) ? 0 : 1;
    EXPECT_EQ (differing, 0);
}

TEST_F (EqCurveEditorTest, ItsBackdropCopiedRowByRowShowsWhatTheFrameworkBlendsInRoundedCornersIncluded)
{
    // Over the card, once clipped to rectangles (the backdrop's opaque inside copied row by row, its edges blended
    // in) and once clipped along a path of the same places (everything blended in by the framework): the
    // same pixels, in both palettes, drawn whole and in the ring around the plot that a new spectrum redraws. (The
    // framework blends the picture's last column through a path's clip a step apart at most; a pixel copied where
    // the picture is not opaque would keep its transparency over the card.)
    const auto plot = editor->plotArea().getSmallestIntegerContainer();
    juce::RectangleList<int> ring (editor->getLocalBounds());
    ring.subtract (plot.reduced (2));
    for (const bool dark : { false, true })
        for (const auto& area : { juce::RectangleList<int> (editor->getLocalBounds()), ring })
        {
            SCOPED_TRACE (dark ? "dark" : "light");
            SCOPED_TRACE (area.getNumRectangles());
            setTheme (dark, juce::Colours::transparentBlack);
            const auto paint = [&] (bool alongPath)
            {
                juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
                juce::Graphics g (image);
                g.fillAll (Theme::card);
                if (alongPath)
                    g.reduceClipRegion (area.toPath());
                else
                    g.reduceClipRegion (area);
                editor->paintEntireComponent (g, false);
                return image;
            };
            const auto copied = paint (false), blended = paint (true);
            int differing = 0;
            for (int y = 0; y < copied.getHeight(); ++y)
                for (int x = 0; x < copied.getWidth(); ++x)
                {
                    const auto a = copied.getPixelAt (x, y), b = blended.getPixelAt (x, y);
                    differing += a.getAlpha() == b.getAlpha() && closeTo (a, b, 1) ? 0 : 1;
                }
            EXPECT_EQ (differing, 0);
            EXPECT_TRUE (colourIs (copied.getPixelAt (0, 0), Theme::card, 0)); // behind the rounded corner
        }
}

} // namespace vlp::ui
