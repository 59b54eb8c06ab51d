#include "ui/widgets/EqCurveEditor.h"

#include "dsp/Equalizer.h"
#include "dsp/GermanText.h"
#include "platform/PictureCopy.h"
#include "state/AppState.h"
#include "ui/SpectrumAnalyzer.h"
#include "ui/Theme.h"
#include "ui/widgets/FrequencyPlot.h"

#include <cmath>

namespace vlp::ui
{
namespace
{
    constexpr float kCorner = 8.0f;
    constexpr float kPlotLeft = 36.0f, kPlotTop = 12.0f;
    constexpr int kSideMargins = 72, kTopBottomMargins = 24, kLabelSpace = 14;
    constexpr float kGridStepDb = 6.0f;
    constexpr float kSpectrumMinDb = -90.0f, kSpectrumMaxDb = 0.0f, kSpectrumAlpha = 0.35f;
    constexpr int kCurveStepPx = 2;
    constexpr int kSpectrumOverhangPx = 2; // how far the spectrum's line may reach beyond the plot
    constexpr float kCurveWidth = 2.2f;
    constexpr float kSelectedRadius = 10.0f, kHandleRadius = 8.0f;
    constexpr float kHandleFillAlpha = 0.85f;
    constexpr float kSelectedOutline = 2.0f, kHandleOutline = 1.2f;
    constexpr float kNumberFontHeight = 10.0f;

    bool hasGain (int type) { return type >= 0 && type <= 2; } // bell, low shelf, high shelf

    /** Nearest tenth of a decibel, halves away from zero. */
    float roundToTenth (float db) { return std::round (db * 10.0f) / 10.0f; }

    const char* const typeNames[] = { "Glocke (Bell)", "Low-Shelf", "High-Shelf", "Hochpass",
                                      "Tiefpass", "Bandpass", "Kerbfilter (Notch)" };
} // namespace

EqCurveEditor::EqCurveEditor (AppState& state, SpectrumAnalyzer* pageAnalyzer)
    : appState (&state), analyzer (pageAnalyzer)
{
}

juce::Rectangle<float> EqCurveEditor::plotArea() const
{
    return { kPlotLeft, kPlotTop, (float) juce::jmax (getWidth() - kSideMargins, 0),
             (float) juce::jmax (juce::jmax (getHeight() - kTopBottomMargins, 0) - kLabelSpace, 0) };
}

bool EqCurveEditor::hasPlot() const
{
    const auto plot = plotArea();
    return plot.getWidth() > 0.0f && plot.getHeight() > 0.0f;
}

bool EqCurveEditor::isValidBand (int band)
{
    return band >= 0 && band < EqSettings::numBands;
}

float EqCurveEditor::gainToY (float db) const
{
    const auto bottom = plotArea().getBottom();
    return bottom + (kPlotTop - bottom) * (juce::jlimit (-kMaxGainDb, kMaxGainDb, db) + kMaxGainDb) / (2.0f * kMaxGainDb);
}

juce::Point<float> EqCurveEditor::handleCentre (int band) const
{
    const auto& b = appState->getParams().eq.bands[(size_t) band];
    return { xFromFrequency (b.freq, plotArea()), gainToY (hasGain (b.type) ? b.gainDb : 0.0f) };
}

int EqCurveEditor::findBandAt (juce::Point<float> point) const
{
    if (! hasPlot())
        return -1; // every handle would sit on one spot of an invisible plot

    int found = -1;
    float nearest = kHitRadiusPx;
    for (int band = 0; band < EqSettings::numBands; ++band)
    {
        const auto distance = handleCentre (band).getDistanceFrom (point);
        if (distance < nearest)
        {
            nearest = distance;
            found = band;
        }
    }
    return found;
}

juce::PopupMenu EqCurveEditor::buildMenu (int band) const
{
    const auto& b = appState->getParams().eq.bands[(size_t) band];
    juce::PopupMenu menu;
    for (int type = 0; type < 7; ++type)
        menu.addItem (type + 1, typeNames[type], true, b.type == type);
    menu.addSeparator();
    menu.addItem (toggleBandItem, b.enabled ? "Band ausschalten" : "Band einschalten");
    menu.addItem (resetGainItem, utf8 ("Band auf 0 dB zurücksetzen"));
    return menu; // the look-and-feel translates the item texts
}

std::function<void (int)> EqCurveEditor::makeMenuCallback (int band)
{
    return [safeThis = juce::Component::SafePointer<EqCurveEditor> (this), band] (int itemId)
    {
        if (auto* editor = safeThis.getComponent())
            editor->applyMenuResult (band, itemId);
    };
}

void EqCurveEditor::applyMenuResult (int band, int itemId)
{
    if (itemId <= 0 || ! isValidBand (band))
        return; // dismissed

    const bool isType = itemId >= 1 && itemId <= 7;
    if (! isType && itemId != toggleBandItem && itemId != resetGainItem)
        return;

    appState->updateParams ([band, itemId, isType] (ChainParams& p)
    {
        auto& b = p.eq.bands[(size_t) band];
        if (isType)
        {
            b.enabled = true;
            b.type = itemId - 1;
        }
        else if (itemId == toggleBandItem)
            b.enabled = ! b.enabled;
        else
            b.gainDb = 0.0f;
    });
    reportEdit();
    repaint();
}

void EqCurveEditor::reportEdit()
{
    if (onEdited)
        onEdited();
}

void EqCurveEditor::mouseDown (const juce::MouseEvent& e)
{
    const int band = findBandAt (e.position);
    dragging = band >= 0;

    if (band >= 0)
    {
        selectedBand = band;
        if (onBandSelected)
            onBandSelected (band);

        if (e.mods.isRightButtonDown())
        {
            dragging = false;
            const auto at = e.getScreenPosition();
            buildMenu (band).showMenuAsync (juce::PopupMenu::Options()
                                                .withTargetComponent (this)
                                                .withTargetScreenArea ({ at.x, at.y, 1, 1 }),
                                            makeMenuCallback (band));
        }
    }
    repaint();
}

void EqCurveEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging || ! hasPlot() || ! isValidBand (selectedBand))
        return;

    const auto plot = plotArea();
    const auto bottom = plot.getBottom();
    const auto frequency = (float) std::round (frequencyFromX (e.position.x, plot));
    const auto gain = (e.position.y - bottom) * (2.0f * kMaxGainDb) / (kPlotTop - bottom) - kMaxGainDb;
    const auto roundedGain = roundToTenth (juce::jlimit (-kMaxGainDb, kMaxGainDb, gain));

    appState->updateParams ([band = selectedBand, frequency, roundedGain] (ChainParams& p)
    {
        auto& b = p.eq.bands[(size_t) band];
        b.enabled = true;
        b.freq = frequency;
        if (hasGain (b.type))
            b.gainDb = roundedGain;
    });
    repaint();
}

void EqCurveEditor::mouseUp (const juce::MouseEvent&)
{
    if (dragging)
        reportEdit();
    dragging = false;
}

void EqCurveEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int band = findBandAt (e.position);
    if (band < 0)
        return;

    appState->updateParams ([band] (ChainParams& p)
    {
        auto& b = p.eq.bands[(size_t) band];
        b.enabled = ! b.enabled;
    });
    reportEdit();
    repaint();
}

void EqCurveEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The wheel anywhere over the editor sets the selected band's Q, so the page does not scroll under it. Only what
    // cannot change a Q goes on to the page: a sideways scroll, or an editor too small to show its plot.
    if (wheel.deltaY == 0.0f || ! hasPlot() || ! isValidBand (selectedBand))
    {
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }

    appState->updateParams ([band = selectedBand, delta = wheel.deltaY] (ChainParams& p)
    {
        auto& b = p.eq.bands[(size_t) band];
        b.q = juce::jlimit (kMinQ, kMaxQ, b.q * (1.0f + kWheelQFactor * delta));
    });
    reportEdit();
    repaint();
}

void EqCurveEditor::spectrumChanged()
{
    // The spectrum lies inside the plot, its line's edge up to a pixel and a half beyond; the frame, the axis labels
    // and the handles stay.
    if (showSpectrum && hasPlot())
        repaint (plotArea().getSmallestIntegerContainer().expanded (kSpectrumOverhangPx));
}

void EqCurveEditor::paint (juce::Graphics& g)
{
    // A scaled display gets everything drawn at its own resolution; elsewhere the layers below and above the spectrum
    // are pictures kept until the size, the palette, the bands or the selection change, so that a new spectrum costs
    // the spectrum alone.
    if (std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) > 1.0e-3f)
    {
        drawBackdrop (g);
        drawSpectrum (g);
        drawCurveAndHandles (g);
        return;
    }
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    const auto& eq = appState->getParams().eq;
    const std::array<juce::uint32, 7> colours { Theme::background.getARGB(), Theme::border.getARGB(),
                                                Theme::textMuted.getARGB(),  Theme::accent.getARGB(),
                                                Theme::accentSecondary.getARGB(), Theme::card.getARGB(),
                                                Theme::textSecondary.getARGB() };
    const bool newSize = backdrop.getWidth() != getWidth() || backdrop.getHeight() != getHeight();
    if (newSize || colours != layerColours)
    {
        backdrop = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), true, juce::SoftwareImageType());
        juce::Graphics layer (backdrop);
        drawBackdrop (layer);
        layerColours = colours;
        overlay = {};
    }
    if (! overlay.isValid() || layerEq != eq || layerSelectedBand != selectedBand)
    {
        overlay = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics layer (overlay);
            drawCurveAndHandles (layer);
        }
        layerEq = eq;
        layerSelectedBand = selectedBand;

        // Where the overlay holds anything, strip by strip: the curve is a narrow band, and the rest of the layer,
        // transparent, need not be blended in.
        overlayAreas.clear();
        const juce::Image::BitmapData pixels (overlay, juce::Image::BitmapData::readOnly);
        const int w = overlay.getWidth();
        for (int s = 0; s < kOverlayStrips; ++s)
        {
            const int from = w * s / kOverlayStrips, to = w * (s + 1) / kOverlayStrips;
            int top = -1, bottom = -1;
            for (int y = 0; y < overlay.getHeight(); ++y)
                for (int x = from; x < to; ++x)
                    if (reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y))->getAlpha() != 0)
                    {
                        top = top < 0 ? y : top;
                        bottom = y + 1;
                        break;
                    }
            if (top >= 0)
                overlayAreas.add ({ from, top, to - from, bottom - top });
        }
    }

    // The frame and the axis labels from their picture; inside the plot (opaque) the background and the grid lines
    // are drawn, which costs less than blending a picture of them in.
    const auto plotPixels = plotArea().getSmallestIntegerContainer();
    {
        const juce::Graphics::ScopedSaveState outside (g);
        g.excludeClipRegion (plotPixels);
        if (! g.isClipEmpty())
            drawBackdropPicture (g);
    }
    if (hasPlot())
    {
        g.setColour (Theme::background);
        g.fillRect (plotPixels);
        drawFrequencyGrid (g, plotArea(), -kMaxGainDb, kMaxGainDb, kGridStepDb, GridParts::lines);
    }
    drawSpectrum (g);
    g.setOpacity (1.0f); // an image is drawn at the opacity of the colour set last
    for (const auto& r : overlayAreas)
        if (g.clipRegionIntersects (r))
            g.drawImage (overlay, r.getX(), r.getY(), r.getWidth(), r.getHeight(), r.getX(), r.getY(), r.getWidth(),
                         r.getHeight());
}

void EqCurveEditor::drawBackdropPicture (juce::Graphics& g) const
{
    // The backdrop is opaque inside: copied row by row there. Along its edges (the rounded corners, and the last
    // column and row, which the rounded outline covers only in part) it is blended in, strip by strip.
    const int edge = (int) std::ceil (kCorner);
    const auto bounds = getLocalBounds();
    if (! copyOpaquePicture (g, backdrop, bounds.reduced (edge)))
    {
        g.drawImageAt (backdrop, 0, 0);
        return;
    }
    const int w = bounds.getWidth(), h = bounds.getHeight();
    for (const auto& strip : { juce::Rectangle<int> (0, 0, w, edge), juce::Rectangle<int> (0, h - edge, w, edge),
                               juce::Rectangle<int> (0, edge, edge, h - 2 * edge),
                               juce::Rectangle<int> (w - edge, edge, edge, h - 2 * edge) })
    {
        if (! g.clipRegionIntersects (strip))
            continue;
        const juce::Graphics::ScopedSaveState alongEdge (g);
        g.reduceClipRegion (strip);
        g.drawImageAt (backdrop, 0, 0);
    }
}

void EqCurveEditor::drawBackdrop (juce::Graphics& g) const
{
    g.setColour (Theme::background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), kCorner);
    if (hasPlot())
        drawFrequencyGrid (g, plotArea(), -kMaxGainDb, kMaxGainDb, kGridStepDb);
}

void EqCurveEditor::drawSpectrum (juce::Graphics& g) const
{
    if (hasPlot() && showSpectrum && analyzer != nullptr)
        drawSpectrumCurve (g, analyzer->processedDb, analyzer->sampleRate / SpectrumAnalyzer::kSize, plotArea(),
                           kSpectrumMinDb, kSpectrumMaxDb, Theme::accentSecondary.withAlpha (kSpectrumAlpha), true);
}

void EqCurveEditor::drawCurveAndHandles (juce::Graphics& g) const
{
    if (! hasPlot())
        return;

    const auto plot = plotArea();
    const auto& eq = appState->getParams().eq;
    juce::Path curve;
    const int right = (int) kPlotLeft + (int) plot.getWidth();
    for (int x = (int) kPlotLeft; x <= right; x += kCurveStepPx)
    {
        const auto level = (float) eqResponseDb (eq, frequencyFromX (x, plot), kResponseRateHz);
        const juce::Point<float> point ((float) x, gainToY (level));
        if (x == (int) kPlotLeft)
            curve.startNewSubPath (point);
        else
            curve.lineTo (point);
    }
    g.setColour (eq.enabled ? Theme::accent : Theme::textMuted);
    g.strokePath (curve, juce::PathStrokeType (kCurveWidth));

    g.setFont (uiFont (kNumberFontHeight, true));
    for (int band = 0; band < EqSettings::numBands; ++band)
    {
        const auto& b = eq.bands[(size_t) band];
        const bool selected = band == selectedBand;
        const auto radius = selected ? kSelectedRadius : kHandleRadius;
        const auto ring = b.enabled ? (selected ? Theme::accent : Theme::accentSecondary) : Theme::textMuted;
        const auto fill = b.enabled ? ring.withAlpha (kHandleFillAlpha) : Theme::card;
        const auto circle = juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (handleCentre (band));

        g.setColour (fill);
        g.fillEllipse (circle);
        g.setColour (selected ? juce::Colours::white : ring);
        g.drawEllipse (circle, selected ? kSelectedOutline : kHandleOutline);

        // White on the handle where it reads; on a light accent's handle (amber, teal, green) black does.
        g.setColour (b.enabled ? readableOn (Theme::background.overlaidWith (fill), { juce::Colours::white })
                               : Theme::textSecondary);
        g.drawText (juce::String (band + 1), circle, juce::Justification::centred, false);
    }
}

} // namespace vlp::ui
