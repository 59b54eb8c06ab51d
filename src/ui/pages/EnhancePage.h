#pragma once

#include "ui/Page.h"
#include "ui/widgets/Knob.h"
#include "ui/widgets/LabeledControl.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/Section.h"
#include "ui/widgets/SpectrumView.h"

#include <memory>
#include <vector>

namespace vlp::ui
{

/**
    The noise and tone page: noise suppression (four strengths, the engine, a line on what really runs, the reduction
    meter), the mains-hum filter, the studio enhancer, a note on the voice functions and the spectrum before and
    after the chain. The strength buttons, the engine combo and the harmonics knob have handlers of their own and
    are brought in step in onParamsChanged; the rest is bound. Message thread only.
*/
class EnhancePage : public Page
{
public:
    explicit EnhancePage (AppState& appState);

    /** The reduction meter and the spectrum. */
    void refresh() override;

    /** Strength buttons (effective level), engine combo (stored engine), status line and colour, harmonics. */
    void onParamsChanged() override;

    int layoutContent (int width) override;

    /** "noise.level" := level; the engine stays. */
    void setNoiseLevel (int level);

    /** The engine combo's choice: id 1 the neural engine, id 2 the classic filter, nothing without a choice. */
    void engineChanged();

    /** "hum.harmonics" := the knob's value, whole. */
    void harmonicsChanged();

    /** The status line for an effective level and engine choice at the microphone's current rate, with its colour
        (empty colour roles are read at call time). */
    struct NoiseStatus
    {
        juce::String text;
        juce::Colour colour;
    };
    static NoiseStatus describeNoise (int level, bool aiChosen, double inputSampleRate);

    Section noiseSection, humSection, enhancerSection, statusSection;
    std::vector<std::unique_ptr<juce::TextButton>> strengthButtons;
    juce::ComboBox engineCombo;
    juce::Label statusLabel;
    juce::Label infoLabel;
    LevelMeter reductionMeter;
    juce::ComboBox mainsCombo, saturationTypeCombo;
    LabeledControl mainsControl, saturationTypeControl;
    Knob harmonicsKnob;
    Knob presenceKnob, warmthKnob, bassKnob, airKnob, exciterKnob, saturationKnob;
    SpectrumView spectrumView;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnhancePage)
};

} // namespace vlp::ui
