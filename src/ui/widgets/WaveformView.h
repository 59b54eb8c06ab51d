#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vlp::ui
{

/**
    Two takes of a recording (A unprocessed, B processed) as min/max waveforms in two lanes, with a playhead and a
    selection made with the mouse. A take of any length is reduced once, in setData, to 1200 columns per lane;
    painting never touches the samples. A press seeks, a drag selects; a view without inner width ignores the
    mouse. Message thread only.
*/
class WaveformView : public juce::Component
{
public:
    using Column = std::pair<float, float>; // (min, max), min <= 0 <= max

    static constexpr int kColumns = 1200;
    static constexpr int kMargin = 8;     // px left and right of the lanes

    WaveformView() = default;

    /** Both takes become columns; selection and playhead go back to 0; the anchor and the active lane stay. */
    void setData (const std::vector<float>& unprocessed, const std::vector<float>& processed);

    /** The same with columns made beforehand by makeColumns (on a worker, for a long take). */
    void setColumns (std::vector<Column> unprocessed, std::vector<Column> processed);

    /** 1200 (min, max) pairs, each over at least one sample, both starting from 0; zeros for an empty take. */
    static std::vector<Column> makeColumns (const std::vector<float>& samples);

    /** The same for a take of `length` samples read piece by piece in order (a long take read from its file):
        `read` fills `count` samples from `start`. Reading stops at the first failed read or when `stop` says so. */
    static std::vector<Column> makeColumns (std::int64_t length,
                                            const std::function<bool (std::int64_t start, int count, float* destination)>& read,
                                            const std::function<bool()>& stop = {});

    /** The position 0..1 under an x, or nothing when the view has no inner width. */
    std::optional<double> positionAt (float x) const;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void (double)> onSeek; // may be empty
    std::vector<Column> columnsA, columnsB;
    double position = 0.0;               // playhead 0..1, set by the owner
    double anchor = 0.0;                 // where the last press happened
    double selectionStart = 0.0, selectionEnd = 0.0; // no selection when equal
    int activeLane = 1;                  // 0 highlights A, 1 B, any other neither

private:
    void drawLane (juce::Graphics&, juce::Rectangle<float> lane, const std::vector<Column>& columns,
                   juce::Colour colour, const juce::String& label) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformView)
};

} // namespace vlp::ui
