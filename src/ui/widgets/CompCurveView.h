#pragma once

#include "dsp/ChainParams.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vlp::ui
{

/** The compressor's static transfer curve over -60..0 dB in and out, with the threshold marker and a live dot at the
    input level. The owner writes the settings and the level and repaints. Message thread only. */
class CompCurveView : public juce::Component
{
public:
    CompCurveView() = default;

    /** The square plot of a view of this size. */
    static juce::Rectangle<float> plotArea (int width, int height);

    void paint (juce::Graphics&) override;

    ChainParams::Compressor settings; // a copy of the comp group
    float inputLevelDb = -90.0f;      // dBFS; the dot shows above -60

    static constexpr float kRangeDb = 60.0f;

    /** The live dot's colour: white on the dark plot, the text colour on the light one (white would vanish there). */
    static juce::Colour liveDotColour();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompCurveView)
};

} // namespace vlp::ui
