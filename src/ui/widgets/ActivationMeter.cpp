#include "ui/widgets/ActivationMeter.h"

#include "dsp/GermanText.h"
#include "ui/Theme.h"
#include "ui/Translation.h"

#include <cmath>

namespace vlp::ui
{
namespace
{
    constexpr float kFall = 0.35f;
    constexpr float kTrackCorner = 6.0f;
    constexpr float kBarInset = 3.0f, kBarCorner = 4.0f, kMinimumBarX = 4.0f;
    constexpr float kLineWidth = 4.0f, kHandleDiameter = 14.0f;
    constexpr float kStepsPerDb = 2.0f; // 0.5 dB steps
} // namespace

ActivationMeter::ActivationMeter() = default;

float ActivationMeter::getTrackWidth() const
{
    return (float) juce::jmax (getWidth() - 4, 0);
}

float ActivationMeter::getTrackHeight() const
{
    return (float) juce::jmax (juce::jmax (getHeight() - 16, 0) - 14 - kStatusRowHeight, 0);
}

float ActivationMeter::xForDb (float db) const
{
    const auto clamped = std::isfinite (db) ? juce::jlimit (kMinDb, 0.0f, db) : kMinDb;
    return (clamped - kMinDb) * getTrackWidth() / -kMinDb + kTrackX;
}

void ActivationMeter::setState (float newLevelDb, float newThresholdDb, bool isOpen, bool isEnabled)
{
    const auto displayBefore = displayLevelDb, thresholdBefore = thresholdDb;
    const bool openBefore = open, enabledBefore = enabled;

    levelDb = newLevelDb;
    displayLevelDb = newLevelDb > displayLevelDb ? newLevelDb : displayLevelDb + kFall * (newLevelDb - displayLevelDb);

    if (! std::isfinite (displayLevelDb))
        displayLevelDb = -120.0f; // one bad reading must not stick

    thresholdDb = newThresholdDb;
    open = isOpen;
    enabled = isEnabled;

    // A new threshold or state changes the colours and the status line: all of it is drawn again. A new level moves
    // the bar's end alone: the stretch of the track between where it was and where it is (with the rounded end and
    // a pixel of antialiasing beside it) is redrawn. A meter at rest is not repainted: less than a hundredth of a
    // decibel is not seen.
    if (thresholdDb != thresholdBefore || open != openBefore || enabled != enabledBefore)
    {
        repaint();
    }
    else if (std::abs (displayLevelDb - displayBefore) > 0.01f)
    {
        const auto before = barEndX (displayBefore), after = barEndX (displayLevelDb);
        const auto left = juce::jmin (before, after) - kBarCorner - 1.0f, right = juce::jmax (before, after) + 1.0f;
        repaint (juce::Rectangle<float> (left, kTrackY - 1.0f, right - left, getTrackHeight() + 2.0f)
                     .getSmallestIntegerContainer());
    }
}

float ActivationMeter::barEndX (float db) const
{
    return juce::jmax (xForDb (db), kMinimumBarX);
}

void ActivationMeter::setThresholdFromMouse (const juce::MouseEvent& e)
{
    const auto tw = getTrackWidth();

    if (tw <= 0.0f)
        return; // no track to map the mouse onto

    const auto px = juce::jlimit (kTrackX, tw + kTrackX, e.position.x);
    const auto t = (px - kTrackX) * -kMinDb / tw + kMinDb;
    thresholdDb = std::round (t * kStepsPerDb) / kStepsPerDb;

    if (onThresholdChanged)
        onThresholdChanged (thresholdDb);

    repaint();
}

void ActivationMeter::mouseDown (const juce::MouseEvent& e)
{
    setThresholdFromMouse (e);
}

void ActivationMeter::mouseDrag (const juce::MouseEvent& e)
{
    setThresholdFromMouse (e);
}

void ActivationMeter::mouseUp (const juce::MouseEvent&)
{
    if (onDragEnd)
        onDragEnd();
}

juce::String ActivationMeter::getStatusText() const
{
    const auto state = enabled ? (open ? juce::String ("MIKRO OFFEN") : juce::String ("stumm (unter Schwelle)"))
                               : utf8 ("Sprachaktivierung aus \xe2\x80\x93 Mikro immer offen");

    return tr (state) + utf8 ("   \xc2\xb7   ") + tr ("Schwelle " + formatDecimal (thresholdDb, 1) + " dB");
}

void ActivationMeter::paint (juce::Graphics& g)
{
    const auto tw = getTrackWidth(), th = getTrackHeight();

    if (tw <= 0.0f || th <= 0.0f)
        return; // too small to draw

    g.setColour (Theme::background);
    g.fillRoundedRectangle (kTrackX, kTrackY, tw, th, kTrackCorner);

    const auto thresholdX = xForDb (thresholdDb);
    const auto mutedWidth = juce::jmax (thresholdX - kTrackX, 0.0f);
    if (mutedWidth > 0.0f)
    {
        g.setColour (Theme::danger.withAlpha (0.08f));
        g.fillRoundedRectangle (kTrackX, kTrackY, mutedWidth, th, kTrackCorner);
    }

    const auto barColour = ! enabled ? Theme::textMuted : (open ? Theme::good : Theme::warning.withAlpha (0.65f));
    const auto barHeight = juce::jmax (th - 2.0f * kBarInset, 0.0f);
    if (barHeight > 0.0f)
    {
        g.setColour (barColour);
        g.fillRoundedRectangle (kTrackX, kTrackY + kBarInset, barEndX (displayLevelDb) - kTrackX, barHeight, kBarCorner);
    }

    // The status line has a row of its own below the scale, so that no bar runs through it. It and the scale are
    // made and laid out only where a paint reaches them (a moving level redraws the track alone).
    const juce::Rectangle<float> statusArea (12.0f, th + 24.0f, juce::jmax (tw - 20.0f, 0.0f), (float) kStatusRowHeight);
    if (g.clipRegionIntersects (statusArea.getSmallestIntegerContainer()))
    {
        g.setColour (Theme::text);
        g.setFont (uiFont (12.0f, true));
        g.drawText (getStatusText(), statusArea, juce::Justification::centredRight, true);
    }

    g.setColour (juce::Colours::white);
    g.fillRoundedRectangle (thresholdX - kLineWidth * 0.5f, 3.0f, kLineWidth, th + 10.0f, 2.0f);
    g.setColour (Theme::accent);
    g.fillEllipse (thresholdX - kHandleDiameter * 0.5f, -1.0f, kHandleDiameter, kHandleDiameter);

    // The scale's end labels keep inside the meter: the first starts at its left edge, the last ends at its right.
    const auto scaleTop = (int) (th + 8.0f) + 2;
    if (! g.clipRegionIntersects ({ 0, scaleTop, getWidth(), 12 }))
        return;
    g.setColour (readableSmallText (Theme::textMuted));
    g.setFont (uiFont (11.0f));
    for (int db = (int) kMinDb; db <= 0; db += 10)
    {
        auto area = juce::Rectangle<int> ((int) xForDb ((float) db) - 16, scaleTop, 32, 12);
        auto justification = juce::Justification::centred;
        if (area.getX() < 0)
        {
            area.setX (0);
            justification = juce::Justification::centredLeft;
        }
        else if (area.getRight() > getWidth())
        {
            area.setX (getWidth() - area.getWidth());
            justification = juce::Justification::centredRight;
        }
        g.drawText (juce::String (db), area, justification, false);
    }
}

} // namespace vlp::ui
