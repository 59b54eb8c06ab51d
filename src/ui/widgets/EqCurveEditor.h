#pragma once

#include "dsp/ChainParams.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace vlp
{
class AppState;
}

namespace vlp::ui
{

class SpectrumAnalyzer;

/**
    The graphic face of the ten-band equaliser: the summed response of the bands over 20 Hz .. 20 kHz and ±18 dB,
    optionally the live processed spectrum behind it, and one numbered handle per band. Drag a handle for frequency
    and gain, turn the wheel for the selected band's Q, double-click a handle to switch its band, right-click it for
    the filter types. Every change is one AppState::updateParams; the editor keeps no parameters of its own.

    The menu's answer arrives after the press, when the editor may be gone (window closed to the tray, interface
    rebuilt): its callback holds a SafePointer and does nothing then. A plot without width or height draws only the
    background and edits nothing. Message thread only.
*/
class EqCurveEditor : public juce::Component
{
public:
    /** Both belong to the page and outlive the editor; the analyser may be null (no spectrum). */
    EqCurveEditor (AppState& state, SpectrumAnalyzer* pageAnalyzer);

    /** The band whose handle centre is nearest to the point and closer than 14 px, else -1; of two bands at the same
        distance the lower index. -1 also when the plot has no area. */
    int findBandAt (juce::Point<float> point) const;

    /** The plot inside the editor's current size. */
    juce::Rectangle<float> plotArea() const;

    /** The y of a gain: +18 dB at the plot's top, -18 dB at its bottom. */
    float gainToY (float db) const;

    /** The centre of a band's handle; types without gain sit on the 0 dB line. */
    juce::Point<float> handleCentre (int band) const;

    /** The right-click menu of a band: the seven filter types (the band's own ticked), switching and reset. */
    juce::PopupMenu buildMenu (int band) const;

    /** What the menu calls with its chosen item id. Guarded: does nothing once the editor is gone, or for a dismissed
        menu (id 0 or less). */
    std::function<void (int)> makeMenuCallback (int band);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

    /** Redraws what a new spectrum of the analyser changes: the plot, when the spectrum is shown. */
    void spectrumChanged();

    int selectedBand = 0;                        // 0..9
    std::function<void (int)> onBandSelected;    // may be empty
    std::function<void()> onEdited;              // may be empty; one call per finished edit
    bool showSpectrum = true;
    AppState* appState;                          // not owned
    SpectrumAnalyzer* analyzer;                  // not owned, may be null
    bool dragging = false;

    static constexpr float kMaxGainDb = 18.0f;
    static constexpr float kHitRadiusPx = 14.0f;
    static constexpr double kResponseRateHz = 48000.0;
    static constexpr float kWheelQFactor = 0.6f;
    static constexpr float kMinQ = 0.1f, kMaxQ = 18.0f;

    /** Menu item ids besides the filter types 1..7 (type + 1). */
    enum MenuItem
    {
        toggleBandItem = 100,
        resetGainItem = 101
    };

private:
    bool hasPlot() const;
    static bool isValidBand (int band);
    void applyMenuResult (int band, int itemId);
    void reportEdit();
    /** The layers of a paint: background and grid; the spectrum; the response curve and the band handles. */
    void drawBackdrop (juce::Graphics&) const;
    void drawBackdropPicture (juce::Graphics&) const;
    void drawSpectrum (juce::Graphics&) const;
    void drawCurveAndHandles (juce::Graphics&) const;

    juce::Image backdrop, overlay;               // the layers below and above the spectrum, kept between paints
    std::array<juce::uint32, 7> layerColours {}; // the palette they show
    EqSettings layerEq;                          // the bands the overlay shows
    int layerSelectedBand = -1;                  // and the selection
    juce::RectangleList<int> overlayAreas;       // where the overlay is not transparent, per strip
    static constexpr int kOverlayStrips = 24;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqCurveEditor)
};

} // namespace vlp::ui
