#pragma once

#include "ui/Page.h"
#include "ui/widgets/EqCurveEditor.h"
#include "ui/widgets/Knob.h"
#include "ui/widgets/LabeledControl.h"
#include "ui/widgets/Section.h"

namespace vlp::ui
{

/**
    The equaliser page: the ten bands on their response curve over the live spectrum, an editor for the band selected
    in the curve, the high-pass filter, and an undo history of the whole EQ block.

    The history holds snapshots of the EQ as the page's own edits leave it: every finished edit in the curve, every
    change of the band's frequency, gain or Q knob that is complete (the end of a drag, and at once for a
    double-click, a typed value, a wheel or key step), every type choice and every reset; and every EQ that arrives
    from elsewhere (a preset, the calibration, a program switch, another page), so that an undo never drops it. A
    snapshot equal to the current entry is not added; a new one drops the entries after the current one; at most 100
    stay. The band's and the EQ's on/off switches are not recorded, so an undo after them returns to the last
    snapshot. Message thread only.
*/
class EqPage : public Page
{
public:
    explicit EqPage (AppState& appState);

    /** Feeds the spectrum behind the curve while it is shown; otherwise does nothing. */
    void refresh() override;

    /** Gain knob, band title, undo and redo buttons and the curve follow the parameters and the history. */
    void onParamsChanged() override;

    int layoutContent (int width) override;

    /** Makes a band (clamped to 0..9) the one the band editor shows and edits. */
    void selectBand (int band);

    /** Records the current EQ block unless it equals the current entry. */
    void pushUndoSnapshot();

    void undo();
    void redo();

    /** Returns the EQ to the default voice bands (one edit) and records it. */
    void resetEq();

    static constexpr int kMaxHistory = 100;

    EqCurveEditor curveEditor;
    Section eqSection, bandSection, highPassSection;
    juce::ComboBox typeCombo, slopeCombo;
    juce::ToggleButton bandSwitch, spectrumSwitch;
    LabeledControl typeControl, bandControl, slopeControl;
    Knob frequencyKnob, gainKnob, qKnob;
    Knob highPassKnob;
    juce::TextButton undoButton, redoButton, resetButton;

    juce::Array<EqSettings> undoHistory;
    int undoIndex = -1;
    int selectedBand = 0;

private:
    void applyHistoryEntry();
    bool recordSnapshot(); // true when the EQ was new and became the current entry
    bool isDraggingHere() const;

    bool switching = false; // inside a click of an on/off switch
    void bindBandKnob (Knob& knob, std::function<float& (EqBand&)> field);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqPage)
};

} // namespace vlp::ui
