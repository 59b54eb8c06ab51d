#pragma once

#include "ui/Page.h"
#include "ui/widgets/CompCurveView.h"
#include "ui/widgets/Knob.h"
#include "ui/widgets/LabeledControl.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/Section.h"

namespace vlp::ui
{

/**
    The dynamics page: noise gate with voice activation, de-esser, compressor with its live transfer curve, auto level
    and limiter, each a section with its switch and its bound controls, and the gain reduction of gate, de-esser,
    compressor and limiter on four meters. The controls edit the stored parameters; the curve shows the compressor
    the engine runs (tone macros applied). Message thread only.
*/
class DynamicsPage : public Page
{
public:
    explicit DynamicsPage (AppState& appState);

    /** Meters, then the curve with the effective compressor settings and the live input level. */
    void refresh() override;

    /** One column: compressor, gate, de-esser, limiter, auto level. */
    int layoutContent (int width) override;

    Section gateSection, deEsserSection, compSection, levelerSection, limiterSection;

    juce::ComboBox gateModeCombo, deEsserModeCombo, styleCombo;
    LabeledControl gateModeControl, deEsserModeControl, styleControl;

    Knob gateThreshold, gateRange, gateHold, gateRelease, gateMinOpen, gateLookahead, gateAttack, gateRatio,
        gateHysteresis;
    Knob deEsserFreq, deEsserThreshold, deEsserAmount;
    Knob compThreshold, compRatio, compAttack, compRelease, compKnee, compMakeup;
    juce::ToggleButton autoMakeupToggle;
    LabeledControl autoMakeupControl;
    Knob levelerTarget, levelerMaxGain;
    Knob limiterCeiling, limiterRelease, limiterLookahead;

    LevelMeter gateMeter, deEsserMeter, compMeter, limiterMeter;
    CompCurveView curveView;

    static constexpr int kMeterWidth = 40;
    static constexpr int kCurveWidth = 230;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicsPage)
};

} // namespace vlp::ui
