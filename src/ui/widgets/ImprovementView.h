#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace vlp::ui
{

/** Before/after bars of a calibration's measurements, one row per measurement. A layout too narrow for the bars
    shows the labels without bars. Message thread only. */
class ImprovementView : public juce::Component
{
public:
    struct Row
    {
        juce::String label;
        juce::String beforeText, afterText;
        float before = 0.0f, after = 0.0f; // fractions 0..1 of the bar
    };

    ImprovementView() = default;

    /** Where the bars of a view of this width go: x and width (0 or less when there is no room). */
    static int barX (int width);
    static int barWidth (int width);

    void paint (juce::Graphics&) override;

    std::vector<Row> rows; // filled by the calibration page

    static constexpr int kMinimumFillPx = 6;

private:
    void drawBar (juce::Graphics&, int y, float fraction, juce::Colour colour, const juce::String& text,
                  bool isAfter) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImprovementView)
};

} // namespace vlp::ui
