#include "ChainPagesFixture.h"

#include "dsp/CalibrationReport.h"
#include "ui/Theme.h"
#include "ui/pages/EqPage.h"
#include "ui/pages/SectionColumns.h"
#include "ui/widgets/FrequencyPlot.h"

namespace vlp::ui
{
namespace
{
    enum OpKind
    {
        typedGain,   // the gain knob's text box gets a value
        arrowUp,     // the gain knob takes an arrow-key step
        wheelGain,   // one wheel notch on the gain knob
        doubleClickGain,
        curveDrag,   // band 0's handle dragged in the curve to a gain
        resetEq,
        undoClick,
        redoClick,
        bandSwitch,  // the band's own "Aktiv" switch
        elsewhere,   // another page sets band 0's gain
        calibration, // a calibration result with band 0 at the gain is applied
        presetLoad   // a factory preset whose band 0 differs is loaded
    };

    struct Op
    {
        OpKind kind;
        float gain = 0.0f;
    };

    juce::Label* valueBoxOf (juce::Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;
        return nullptr;
    }
} // namespace

class EqPageTest : public test::ChainPagesFixture
{
protected:
    void SetUp() override
    {
        ChainPagesFixture::SetUp();
        // Band 0 a working bell at 0 dB, the rest the default voice.
        state->updateParams (
            [] (ChainParams& p)
            {
                p.eq = makeDefaultParams().eq;
                p.eq.bands[0] = { true, 0, 500.0f, 0.0f, 1.0f };
            });
    }


    float band0Gain() const { return state->getParams().eq.bands[0].gainDb; }

    void run (EqPage& page, const Op& op)
    {
        auto& slider = page.gainKnob.slider;
        switch (op.kind)
        {
            case typedGain:
            {
                auto* box = valueBoxOf (slider);
                ASSERT_NE (box, nullptr);
                box->setText (juce::String (op.gain, 1), juce::sendNotificationSync);
                break;
            }
            case arrowUp: slider.keyPressed (juce::KeyPress (juce::KeyPress::upKey)); break;
            // The wheel as the knob takes it once the user means it (focused or pointed at).
            case wheelGain: slider.juce::Slider::mouseWheelMove (test::mouseAt (slider, { 20.0f, 20.0f }, {}), test::wheelBy (0.5f)); break;
            case doubleClickGain: slider.mouseDoubleClick (test::mouseAt (slider, { 20.0f, 20.0f })); break;
            case curveDrag:
            {
                auto& editor = page.curveEditor;
                const auto handle = editor.handleCentre (0);
                editor.mouseDown (test::mouseAt (editor, handle));
                editor.mouseDrag (test::mouseAt (editor, { handle.x, (handle.y + editor.gainToY (op.gain)) * 0.5f }));
                editor.mouseDrag (test::mouseAt (editor, { handle.x, editor.gainToY (op.gain) }));
                editor.mouseUp (test::mouseAt (editor, { handle.x, editor.gainToY (op.gain) }, {}));
                break;
            }
            case resetEq: vlp::test::click (page.resetButton); break;
            case undoClick: vlp::test::click (page.undoButton); break;
            case redoClick: vlp::test::click (page.redoButton); break;
            case bandSwitch: vlp::test::click (page.bandSwitch); break;
            case elsewhere: state->updateParams ([g = op.gain] (ChainParams& p) { p.eq.bands[0].gainDb = g; }); break;
            case calibration:
            {
                CalibrationReport report;
                report.valid = true;
                report.params = state->getParams();
                report.params.eq.bands[0].gainDb = op.gain;
                state->applyCalibration (report);
                break;
            }
            case presetLoad:
            {
                const auto before = state->getParams().eq;
                for (const auto& entry : state->listPresets())
                    if (! (entry.params.eq == before))
                    {
                        state->loadPreset (entry);
                        break;
                    }
                ASSERT_FALSE (state->getParams().eq == before) << "a preset with another EQ";
                break;
            }
        }
    }
};

// Every finished edit of the page is one step of its own, whichever way the value came: an undo after it returns
// exactly the EQ before it. The history never holds two equal neighbours and keeps the newest 100.
TEST_F (EqPageTest, UndoHistoryFollowsThePagesOwnEdits)
{
    const struct
    {
        const char* what;
        std::vector<Op> ops;
        int index, size;
        float gain;      // band 0 afterwards
        bool enabled;    // band 0 afterwards
        bool canUndo, canRedo;
    } cases[] = {
        { "a fresh page: one entry, nothing to undo", {}, 0, 1, 0.0f, true, false, false },
        { "reset twice adds one entry", { { typedGain, 5.0f }, { resetEq }, { resetEq } }, 2, 3, 0.0f, true, true, false },
        { "edit, edit, undo, edit drops the redo entry",
          { { typedGain, 3.0f }, { typedGain, 6.0f }, { undoClick }, { typedGain, 9.0f } }, 2, 3, 9.0f, true, true, false },
        { "undo and redo walk the entries", { { typedGain, 3.0f }, { typedGain, 6.0f }, { undoClick }, { undoClick }, { redoClick } },
          1, 3, 3.0f, true, true, true },
        { "undo at entry 0 does nothing", { { undoClick } }, 0, 1, 0.0f, true, false, false },
        { "redo at the last entry does nothing", { { typedGain, 4.0f }, { redoClick } }, 1, 2, 4.0f, true, true, false },
        { "a band switch is not recorded: undo reverts it with the edit before",
          { { typedGain, 4.0f }, { bandSwitch }, { undoClick } }, 0, 2, 0.0f, true, false, true },
        { "a band switch alone leaves undo disabled", { { bandSwitch } }, 0, 1, 0.0f, false, false, false },
        { "a double-click reset is its own step", { { typedGain, 4.0f }, { doubleClickGain }, { undoClick } },
          1, 3, 4.0f, true, true, true },
        { "a wheel step is its own step", { { typedGain, 4.0f }, { wheelGain }, { undoClick } }, 1, 3, 4.0f, true, true, true },
        { "an arrow key step is its own step", { { typedGain, 4.0f }, { arrowUp }, { undoClick } }, 1, 3, 4.0f, true, true, true },
        { "a typed value is its own step", { { typedGain, 4.0f }, { typedGain, -2.5f }, { undoClick } }, 1, 3, 4.0f, true, true, true },
        { "a drag in the curve is one step", { { curveDrag, 9.0f }, { undoClick } }, 0, 2, 0.0f, true, false, true },
        { "an edit elsewhere is a step of its own: undo goes back to the page's edit before it",
          { { typedGain, 4.0f }, { elsewhere, 7.0f }, { undoClick } }, 1, 3, 4.0f, true, true, true },
        { "a calibrated curve is never dropped: redo after undo brings it back",
          { { typedGain, 4.0f }, { calibration, -6.0f }, { undoClick }, { redoClick } }, 2, 3, -6.0f, true, true, false },
        { "undo right after a calibration on a fresh page returns to the curve before it",
          { { calibration, 5.0f }, { undoClick } }, 0, 2, 0.0f, true, false, true },
        { "a loaded preset is a step: undo returns to the page's edit",
          { { typedGain, 4.0f }, { presetLoad }, { undoClick } }, 1, 3, 4.0f, true, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        state->updateParams ([] (ChainParams& p) { p.eq.bands[0] = { true, 0, 500.0f, 0.0f, 1.0f }; });
        auto page = makePage<EqPage>();

        for (const auto& op : c.ops)
            run (*page, op);

        EXPECT_EQ (page->undoIndex, c.index);
        EXPECT_EQ (page->undoHistory.size(), c.size);
        EXPECT_NEAR (band0Gain(), c.gain, 1e-4);
        EXPECT_EQ (state->getParams().eq.bands[0].enabled, c.enabled);
        EXPECT_EQ (page->undoButton.isEnabled(), c.canUndo);
        EXPECT_EQ (page->redoButton.isEnabled(), c.canRedo);

        // The current entry is what the EQ was when it was recorded; neighbours never repeat.
        for (int i = 1; i < page->undoHistory.size(); ++i)
            EXPECT_FALSE (page->undoHistory[i] == page->undoHistory[i - 1]) << "entries " << i - 1 << " and " << i;
    }
}

TEST_F (EqPageTest, TheHistoryKeepsTheNewest100AndUndoReaches99StepsBack)
{
    auto page = makePage<EqPage>();
    for (int i = 1; i <= 100; ++i)
        run (*page, { typedGain, 0.1f * (float) i });

    EXPECT_EQ (page->undoHistory.size(), 100);
    EXPECT_EQ (page->undoIndex, 99);
    EXPECT_NEAR (page->undoHistory.getReference (0).bands[0].gainDb, 0.1f, 1e-4) << "the oldest (0 dB) was dropped";

    int steps = 0;
    while (page->undoButton.isEnabled() && steps < 200)
    {
        run (*page, { undoClick });
        ++steps;
    }
    EXPECT_EQ (steps, 99);
    EXPECT_NEAR (band0Gain(), 0.1f, 1e-4);
    EXPECT_EQ (page->undoIndex, 0);
}

TEST_F (EqPageTest, TheBandEditorFollowsTheSelectedBand)
{
    auto page = makePage<EqPage>();

    // Band 4 selected in the curve: the knobs show it and edit only it.
    page->curveEditor.mouseDown (test::mouseAt (page->curveEditor, page->curveEditor.handleCentre (4)));
    page->curveEditor.mouseUp (test::mouseAt (page->curveEditor, page->curveEditor.handleCentre (4), {}));
    ASSERT_EQ (page->selectedBand, 4);
    EXPECT_EQ (page->bandSection.title, "Band 5");
    EXPECT_NEAR (page->frequencyKnob.slider.getValue(), 800.0, 1e-3);

    const auto before = collectFieldMap (state->getParams());
    page->gainKnob.slider.setValue (5.0, juce::sendNotificationSync);
    EXPECT_EQ (changedKeys (before, collectFieldMap (state->getParams())), std::set<std::string> { "eq.band4.gainDb" });

    // A low-pass on a band that is off switches it on and takes the gain away; a bell gives it back.
    state->updateParams ([] (ChainParams& p) { p.eq.bands[4].enabled = false; });
    page->typeCombo.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (state->getParams().eq.bands[4].type, 4);
    EXPECT_TRUE (state->getParams().eq.bands[4].enabled);
    EXPECT_TRUE (page->bandSwitch.getToggleState());
    EXPECT_FALSE (page->gainKnob.isEnabled());
    page->typeCombo.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_TRUE (page->gainKnob.isEnabled());

    const struct
    {
        int asked, selected;
        const char* title;
    } selections[] = { { 12, 9, "Band 10" }, { -1, 0, "Band 1" }, { 9, 9, "Band 10" }, { 2, 2, "Band 3" } };

    for (const auto& s : selections)
    {
        SCOPED_TRACE (s.asked);
        page->selectBand (s.asked);
        EXPECT_EQ (page->selectedBand, s.selected);
        EXPECT_EQ (page->curveEditor.selectedBand, s.selected);
        EXPECT_EQ (page->bandSection.title, s.title);
        EXPECT_NEAR (page->frequencyKnob.slider.getValue(), state->getParams().eq.bands[(size_t) s.selected].freq, 1e-3);
        EXPECT_NEAR (page->qKnob.slider.getValue(), state->getParams().eq.bands[(size_t) s.selected].q, 1e-3);
    }
}

// The curve's menu answers after the press: a choice is one recorded edit while the page lives, and nothing at all
// once the page is gone (window closed to the tray, interface rebuilt).
TEST_F (EqPageTest, ALateMenuChoiceIsRecordedOrDroppedWithThePage)
{
    auto page = makePage<EqPage>();
    auto chooseLowPass = page->curveEditor.makeMenuCallback (3);
    chooseLowPass (5); // "Tiefpass"
    EXPECT_EQ (state->getParams().eq.bands[3].type, 4);
    EXPECT_EQ (page->undoHistory.size(), 2);

    const auto before = collectFieldMap (state->getParams());
    auto late = page->curveEditor.makeMenuCallback (3);
    page.reset();
    late (1); // "Glocke (Bell)", after the page was deleted
    late (EqCurveEditor::resetGainItem);
    EXPECT_TRUE (changedKeys (before, collectFieldMap (state->getParams())).empty());
}

TEST_F (EqPageTest, TheSpectrumSwitchStopsTheRefreshWork)
{
    auto page = makePage<EqPage>();
    EXPECT_TRUE (page->curveEditor.showSpectrum);
    EXPECT_TRUE (page->spectrumSwitch.getToggleState());

    page->refresh();
    EXPECT_FALSE (page->analyser.processedDb.empty()) << "the shown spectrum is fed";

    vlp::test::click (page->spectrumSwitch);
    EXPECT_FALSE (page->curveEditor.showSpectrum);

    auto page2 = makePage<EqPage>();
    vlp::test::click (page2->spectrumSwitch);
    page2->refresh();
    EXPECT_TRUE (page2->analyser.processedDb.empty()) << "nothing is analysed while the spectrum is off";
}

// The EQ section's height, the curve and the button row, and the band and high-pass sections in one or two columns.
TEST_F (EqPageTest, LaysOutTheCurveButtonsAndSections)
{
    const struct
    {
        int width;
        juce::Rectangle<int> band, highPass;
        int height, resetWidth;
    } cases[] = {
        { 1150, { 20, 544, 1110, 152 }, { 20, 712, 1110, 190 }, 918, 160 },
        { 1151, { 20, 544, 547, 252 }, { 583, 544, 547, 190 }, 812, 160 },   // the Q knob wraps at 547 px
        { 1320, { 20, 544, 632, 152 }, { 668, 544, 632, 190 }, 750, 160 },   // one row fills 600 px exactly
        { 600, { 20, 544, 560, 252 }, { 20, 812, 560, 190 }, 1018, 42 },    // the reset button is narrowed
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        auto page = makePage<EqPage>();
        EXPECT_EQ (page->layoutContent (c.width), c.height);
        EXPECT_EQ (page->eqSection.getBounds(), juce::Rectangle<int> (20, 20, c.width - 40, 508));
        EXPECT_EQ (page->bandSection.getBounds(), c.band);
        EXPECT_EQ (page->highPassSection.getBounds(), c.highPass);
        EXPECT_EQ (page->curveEditor.getBounds(), juce::Rectangle<int> (16, 78, c.width - 72, 380));
        EXPECT_EQ (page->spectrumSwitch.getBounds(), juce::Rectangle<int> (16, 470, 190, 26));
        EXPECT_EQ (page->undoButton.getBounds(), juce::Rectangle<int> (206, 470, 130, 26));
        EXPECT_EQ (page->redoButton.getBounds(), juce::Rectangle<int> (344, 470, 150, 26));
        EXPECT_EQ (page->resetButton.getBounds(), juce::Rectangle<int> (502, 470, c.resetWidth, 26));
    }
}

TEST_F (EqPageTest, ARaisedBandPeaksInTheCurveAtItsFrequency)
{
    state->updateParams (
        [] (ChainParams& p)
        {
            p.eq = makeDefaultParams().eq;
            p.eq.bands[4] = { true, 0, 1000.0f, 12.0f, 1.0f };
        });

    auto page = makePage<EqPage>();
    vlp::test::click (page->spectrumSwitch); // no spectrum behind the curve

    auto image = test::render (*page);
    test::savePngForInspection (image, "eq-page");

    const auto editorArea = page->curveEditor.getBoundsInParent() + page->eqSection.getPosition();
    const auto plot = page->curveEditor.plotArea();
    const float expectedX = xFromFrequency (1000.0, plot);

    // The curve rises above +6 dB only around its peak; a bell is symmetric on the logarithmic axis, so the middle
    // of that stretch is the peak (the band's handle covers the very top).
    const auto curve = image.getClippedImage (editorArea);
    const int sixDbY = (int) page->curveEditor.gainToY (6.0f);
    int minX = curve.getWidth(), maxX = -1, topY = curve.getHeight();
    for (int x = (int) plot.getX(); x < (int) plot.getRight(); ++x)
        for (int y = (int) plot.getY(); y < sixDbY; ++y)
            if (test::closeTo (curve.getPixelAt (x, y), Theme::accent, 30))
            {
                minX = juce::jmin (minX, x);
                maxX = juce::jmax (maxX, x);
                topY = juce::jmin (topY, y);
            }

    ASSERT_GE (maxX, 0) << "no curve above +6 dB";
    EXPECT_NEAR (0.5f * (float) (minX + maxX), expectedX, 2.0f);
    EXPECT_LT (topY, (int) page->curveEditor.gainToY (10.0f)) << "the curve reaches towards +12 dB";
}

} // namespace vlp::ui
