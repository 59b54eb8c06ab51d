#include "ui/pages/EqPage.h"

#include "ui/pages/SectionColumns.h"

namespace vlp::ui
{
namespace
{
    constexpr int kMargin = 20;
    constexpr int kEqSectionHeight = 508;
    constexpr int kCurveHeight = 380;
    constexpr int kCurveGap = 12;
    constexpr int kButtonRowHeight = 32;
    constexpr int kButtonGap = 8;
    constexpr int kSpectrumSwitchWidth = 190, kUndoWidth = 130, kRedoWidth = 150, kResetWidth = 160;
    constexpr int kSectionsY = kMargin + kEqSectionHeight + 16;

    /** The bell and the two shelves shape by gain; the cutting types ignore it. */
    bool typeHasGain (int type) { return type >= 0 && type <= 2; }
} // namespace

EqPage::EqPage (AppState& state)
    : Page (state),
      curveEditor (state, &analyser),
      eqSection ("Parametrischer Equalizer",
                 juce::String::fromUTF8 ("Punkte ziehen: Frequenz/Gain · Mausrad: Bandbreite (Q) · Doppelklick: Band "
                                         "an/aus · Rechtsklick: Filtertyp"),
                 true),
      bandSection ("Band 1", {}, false),
      highPassSection ("Hochpass",
                       juce::String::fromUTF8 ("Entfernt Trittschall, Rumpeln und Pop-Bässe unterhalb der Stimme."), true),
      bandSwitch ("Aktiv"),
      spectrumSwitch ("Spektrum zeigen"),
      typeControl ("Filtertyp", typeCombo),
      bandControl ("Band", bandSwitch),
      slopeControl ("Flankensteilheit", slopeCombo),
      frequencyKnob ("Frequenz", 20.0, 20000.0, 1.0, {}, 1000.0, 0, true),
      gainKnob ("Gain", -18.0, 18.0, 0.1, " dB", 0.0, 1),
      qKnob ("Q", 0.1, 18.0, 0.01, {}, 1.0, 2),
      highPassKnob ("Frequenz", 20.0, 400.0, 1.0, {}, 100.0, 0, true),
      undoButton (juce::String::fromUTF8 ("Rückgängig")),
      redoButton ("Wiederholen"),
      resetButton (juce::String::fromUTF8 ("EQ zurücksetzen"))
{
    typeCombo.addItem ("Glocke (Bell)", 1);
    typeCombo.addItem ("Low-Shelf", 2);
    typeCombo.addItem ("High-Shelf", 3);
    typeCombo.addItem ("Hochpass", 4);
    typeCombo.addItem ("Tiefpass", 5);
    typeCombo.addItem ("Bandpass", 6);
    typeCombo.addItem ("Kerbfilter (Notch)", 7);
    slopeCombo.addItem ("12 dB/Oktave", 1);
    slopeCombo.addItem ("24 dB/Oktave", 2);

    content.addAndMakeVisible (eqSection);
    content.addAndMakeVisible (bandSection);
    content.addAndMakeVisible (highPassSection);

    eqSection.addAndMakeVisible (curveEditor);
    eqSection.addAndMakeVisible (spectrumSwitch);
    eqSection.addAndMakeVisible (undoButton);
    eqSection.addAndMakeVisible (redoButton);
    eqSection.addAndMakeVisible (resetButton);

    bandSection.addItem (&bandControl, 90);
    bandSection.addItem (&typeControl, 190);
    bandSection.addItem (&frequencyKnob, 96);
    bandSection.addItem (&gainKnob, 96);
    bandSection.addItem (&qKnob, 96);

    highPassSection.addItem (&highPassKnob, 96);
    highPassSection.addItem (&slopeControl, 170);

    // The band controls always reach the band selected at the moment of the edit or the refresh.
    bindToggle (bindings, eqSection.activeToggle, [] (ChainParams& p) -> bool& { return p.eq.enabled; });
    bindToggle (bindings, bandSwitch,
                [this] (ChainParams& p) -> bool& { return p.eq.bands[(size_t) selectedBand].enabled; });
    bindCombo (
        bindings, typeCombo, [this] (const ChainParams& p) { return p.eq.bands[(size_t) selectedBand].type; },
        [this] (ChainParams& p, int type)
        {
            auto& band = p.eq.bands[(size_t) selectedBand];
            band.type = type;
            band.enabled = true; // a band given a type is meant to work
        });
    bindBandKnob (frequencyKnob, [] (EqBand& b) -> float& { return b.freq; });
    bindBandKnob (gainKnob, [] (EqBand& b) -> float& { return b.gainDb; });
    bindBandKnob (qKnob, [] (EqBand& b) -> float& { return b.q; });

    bindToggle (bindings, highPassSection.activeToggle, [] (ChainParams& p) -> bool& { return p.highPass.enabled; });
    bindSlider (bindings, highPassKnob.slider, [] (ChainParams& p) -> float& { return p.highPass.freq; });
    bindCombo (
        bindings, slopeCombo, [] (const ChainParams& p) { return p.highPass.slope - 1; },
        [] (ChainParams& p, int value) { p.highPass.slope = value + 1; });

    // A type choice is recorded after the binding's own edit.
    typeCombo.onChange = [this, edit = typeCombo.onChange]
    {
        edit();
        pushUndoSnapshot();
    };

    // The on/off switches are the page's own edits that are not steps of the history.
    for (auto* toggle : { &eqSection.activeToggle, &bandSwitch })
        toggle->onClick = [this, edit = toggle->onClick]
        {
            const juce::ScopedValueSetter<bool> unrecorded (switching, true);
            edit();
        };

    curveEditor.onBandSelected = [this] (int band) { selectBand (band); };
    curveEditor.onEdited = [this] { pushUndoSnapshot(); };

    spectrumSwitch.setClickingTogglesState (true);
    spectrumSwitch.setToggleState (true, juce::dontSendNotification);
    spectrumSwitch.onClick = [this]
    {
        curveEditor.showSpectrum = spectrumSwitch.getToggleState();
        curveEditor.repaint();
    };

    undoButton.onClick = [this] { undo(); };
    redoButton.onClick = [this] { redo(); };
    resetButton.onClick = [this] { resetEq(); };

    pushUndoSnapshot();
    selectedBand = 0;
    curveEditor.selectedBand = 0;
    bindings.refreshAll();
    onParamsChanged();
    curveEditor.repaint();
}

void EqPage::bindBandKnob (Knob& knob, std::function<float& (EqBand&)> field)
{
    auto& slider = knob.slider;
    bindSlider (bindings, slider,
                [this, field] (ChainParams& p) -> float& { return field (p.eq.bands[(size_t) selectedBand]); });

    // A drag is one step, recorded when it ends. Every other way to change the value (double-click, typed value,
    // wheel, arrow keys) is a finished step of its own and is recorded at once; the drag end that the framework
    // sends after some of them finds the same EQ and adds nothing.
    slider.onValueChange = [this, &slider, edit = slider.onValueChange]
    {
        edit();
        if (! slider.isMouseButtonDown())
            pushUndoSnapshot();
    };
    slider.onDragEnd = [this] { pushUndoSnapshot(); };
}

void EqPage::refresh()
{
    if (! curveEditor.showSpectrum)
        return;

    if (updateSpectrum())
        curveEditor.spectrumChanged();
}

bool EqPage::isDraggingHere() const
{
    return curveEditor.dragging || frequencyKnob.slider.isMouseButtonDown()
           || gainKnob.slider.isMouseButtonDown() || qKnob.slider.isMouseButtonDown();
}

void EqPage::onParamsChanged()
{
    // A curve that came from elsewhere (a preset, the calibration, a program switch, another page) becomes a step of
    // its own, so that an undo goes back from it instead of silently dropping it; the page's drags are recorded when
    // they end.
    if (! switching && ! isDraggingHere())
        recordSnapshot();

    const auto& band = appState.getParams().eq.bands[(size_t) selectedBand];
    gainKnob.setEnabled (typeHasGain (band.type));

    const auto title = "Band " + juce::String (selectedBand + 1);
    if (bandSection.title != title)
    {
        bandSection.title = title;
        bandSection.repaint();
    }

    undoButton.setEnabled (undoIndex > 0);
    redoButton.setEnabled (undoIndex + 1 < undoHistory.size());
    curveEditor.repaint();
}

void EqPage::selectBand (int band)
{
    selectedBand = juce::jlimit (0, EqSettings::numBands - 1, band);
    curveEditor.selectedBand = selectedBand;
    bindings.refreshAll();
    onParamsChanged();
    curveEditor.repaint();
}

void EqPage::pushUndoSnapshot()
{
    if (recordSnapshot())
        onParamsChanged();
}

bool EqPage::recordSnapshot()
{
    const auto eq = appState.getParams().eq;

    if (undoIndex >= 0 && undoIndex < undoHistory.size() && eq == undoHistory.getReference (undoIndex))
        return false;

    undoHistory.removeRange (undoIndex + 1, undoHistory.size());
    undoHistory.add (eq);

    if (undoHistory.size() > kMaxHistory)
        undoHistory.remove (0);

    undoIndex = undoHistory.size() - 1;
    return true;
}

void EqPage::applyHistoryEntry()
{
    const auto entry = undoHistory[undoIndex];
    appState.updateParams ([&entry] (ChainParams& p) { p.eq = entry; });
}

void EqPage::undo()
{
    if (undoIndex <= 0)
        return;

    --undoIndex;
    applyHistoryEntry();
}

void EqPage::redo()
{
    if (undoIndex + 1 >= undoHistory.size())
        return;

    ++undoIndex;
    applyHistoryEntry();
}

void EqPage::resetEq()
{
    const auto defaults = makeDefaultParams().eq;
    appState.updateParams ([&defaults] (ChainParams& p) { p.eq = defaults; });
    pushUndoSnapshot();
}

int EqPage::layoutContent (int width)
{
    eqSection.setBounds (kMargin, kMargin, width - 2 * kMargin, kEqSectionHeight);

    const auto inner = eqSection.getContentBounds();
    curveEditor.setBounds (inner.getX(), inner.getY(), inner.getWidth(), juce::jmin (kCurveHeight, inner.getHeight()));

    const int rowY = inner.getY() + kCurveHeight + kCurveGap;
    const int rowHeight = juce::jlimit (0, kButtonRowHeight, inner.getBottom() - rowY);
    const int right = inner.getRight();
    int x = inner.getX();

    // Left to right; whatever no longer fits is narrowed, down to nothing.
    const auto place = [&] (juce::Component& c, int wanted, int gapBefore)
    {
        x += juce::jmin (gapBefore, juce::jmax (0, right - x));
        const int w = juce::jmin (wanted, juce::jmax (0, right - x));
        c.setBounds (x, rowY, w, rowHeight);
        x += w;
    };
    place (spectrumSwitch, kSpectrumSwitchWidth, 0);
    place (undoButton, kUndoWidth, 0);
    place (redoButton, kRedoWidth, kButtonGap);
    place (resetButton, kResetWidth, kButtonGap);

    return layoutSectionColumns ({ &bandSection, &highPassSection }, width, kSectionsY, 0);
}

} // namespace vlp::ui
