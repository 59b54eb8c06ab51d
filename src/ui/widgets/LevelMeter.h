#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vlp::ui
{

/** A vertical bar meter for signal level (dBFS, with peak hold, clip indicator and scale) or for gain reduction.
    The page feeds it on every refresh; it holds no timer. A click clears the clip indicator. Message thread only. */
class LevelMeter : public juce::Component
{
public:
    enum Mode
    {
        levelMode = 0,
        gainReductionMode = 1
    };

    LevelMeter (const juce::String& caption, int mode);

    /** Rises at once, falls by 30 % of the gap per call (arriving once within a thousandth of a decibel); the peak is
        held 1.5 s; a peak of -0.1 dBFS or more clips. Repaints only what moved by half a pixel or more since it was
        last asked to draw, and what came to rest anywhere else than where it was drawn: the stretch of the bar
        between the old and the new top of the level, the hold mark's old and new place, the clip indicator (a meter
        at rest costs nothing, the caption and the scale are never redrawn for a level). */
    void setLevels (float rmsDb, float peakDb);

    /** More reduction is taken at once; less moves 35 % of the way per call (arriving once within a thousandth of a
        decibel); repaints, as setLevels does, the stretch
        of the bar that moved and the value when its text changed. */
    void setGainReduction (float db);

    /** The y of a level inside the bar: -60..0 dBFS from the bottom up, or 0..-24 dB of reduction from the top down. */
    float levelToY (float db, juce::Rectangle<float> bar) const;

    /** The bar inside the meter at its present size (empty when the meter is too small to show a level). */
    juce::Rectangle<float> getBarArea() const;

    /** The width the caption needs under the meter, translated (0 without a caption). */
    int getCaptionWidth() const;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::String caption;
    int mode = levelMode;
    float rmsDb = -90.0f;            // dBFS
    float holdDb = -90.0f;           // dBFS
    float gainReductionDb = 0.0f;    // dB, 0 or negative
    double holdTimeMs = 0.0;         // high-resolution ms counter when holdDb was taken
    bool clipped = false;

    static constexpr double kHoldMs = 1500.0;
    static constexpr float kClipDb = -0.1f;
    static constexpr int kMinimumScaleWidth = 44;

private:
    /** What the meter was last asked to draw: the y of the level's edge and of the hold mark, and the value's tenths
        of a decibel (gain reduction). */
    struct Drawn
    {
        float levelY = -1.0f, holdY = -1.0f;
        int tenths = 0;
        bool clipped = false;
    };
    Drawn drawn;

    /** The y of the level's edge and of the hold mark at the refresh before: an edge that stays there is at rest. */
    struct Previous
    {
        float levelY = -1.0f, holdY = -1.0f;
    };
    Previous previous;

    /** The reduction's value as laid out in its box: what it was made from (tenths and whole decibels, language,
        font, box) and the text, the width of the patch under it and its glyphs. */
    struct ValueLayout
    {
        bool laidOut = false;
        int tenths = 0, whole = 0;
        bool english = false;
        juce::Font font;
        juce::Rectangle<float> box;
        juce::String text;
        float patchWidth = 0.0f;
        juce::GlyphArrangement glyphs;
    };
    ValueLayout valueLayout, previousValueLayout; // the second keeps its glyphs' storage for the next change

    /** The value's layout for the present reduction and size: valueLayout when it holds it, else laid out into
        valueLayout. */
    const ValueLayout& layoutValue();

    /** Repaints the parts of the bar whose drawing differs from `drawn` and takes the new state as drawn. */
    void repaintWhatMoved();

    /** Where the gain reduction's value is written. */
    juce::Rectangle<float> getValueArea() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};

} // namespace vlp::ui
