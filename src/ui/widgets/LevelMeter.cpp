#include "ui/widgets/LevelMeter.h"

#include "ui/Theme.h"
#include "ui/Translation.h"

#include <cmath>
#include <limits>

namespace vlp::ui
{
namespace
{
    constexpr float kRmsFall = 0.3f;
    constexpr float kReductionRecovery = 0.35f;
    constexpr float kLevelRangeDb = 60.0f;
    constexpr float kReductionRangeDb = 24.0f;

    constexpr float kBarWidth = 18.0f;
    constexpr float kNarrowMeterWidth = 30.0f, kNarrowMargin = 2.0f;
    constexpr float kCaptionHeight = 16.0f, kCaptionFontHeight = 11.0f;
    constexpr float kClipIndicatorSpace = 8.0f, kClipIndicatorHeight = 6.0f;
    constexpr float kBarCorner = 3.0f;
    constexpr float kPeakMarkerHeight = 2.0f;

    const int scaleMarksDb[] = { 0, -6, -12, -24, -36, -48 };

    /** A non-finite input must not poison the ballistics for ever: it reads as no signal. */
    float finiteOr (float value, float fallback) { return std::isfinite (value) ? value : fallback; }

    /** Less than this is not seen on the bar (a pixel is about half a decibel): a meter at rest is not repainted. */
    constexpr float kVisibleDb = 0.01f;
    bool visiblyMoved (float before, float after) { return std::abs (after - before) > kVisibleDb; }
} // namespace

LevelMeter::LevelMeter (const juce::String& captionText, int meterMode) : caption (captionText), mode (meterMode) {}

int LevelMeter::getCaptionWidth() const
{
    return caption.isEmpty() ? 0 : juce::roundToInt (std::ceil (uiFont (kCaptionFontHeight).getStringWidthFloat (tr (caption))));
}

void LevelMeter::setLevels (float rms, float peak)
{
    rms = finiteOr (rms, -90.0f);
    peak = finiteOr (peak, -90.0f);
    const auto rmsBefore = rmsDb, holdBefore = holdDb;
    const bool clippedBefore = clipped;

    rmsDb = rms > rmsDb ? rms : rmsDb + kRmsFall * (rms - rmsDb);

    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (peak >= holdDb || now - holdTimeMs > kHoldMs)
    {
        holdDb = peak;
        holdTimeMs = now;
    }

    if (peak >= kClipDb)
        clipped = true;

    if (visiblyMoved (rmsBefore, rmsDb) || visiblyMoved (holdBefore, holdDb) || clipped != clippedBefore)
        repaint();
}

void LevelMeter::setGainReduction (float db)
{
    db = finiteOr (db, 0.0f);
    const auto before = gainReductionDb;
    gainReductionDb = db < gainReductionDb ? db : gainReductionDb + kReductionRecovery * (db - gainReductionDb);
    if (visiblyMoved (before, gainReductionDb))
        repaint();
}

float LevelMeter::levelToY (float db, juce::Rectangle<float> bar) const
{
    if (mode == levelMode)
    {
        const auto t = juce::jlimit (0.0f, 1.0f, (db + kLevelRangeDb) / kLevelRangeDb);
        return bar.getBottom() - t * bar.getHeight();
    }

    const auto t = juce::jlimit (0.0f, 1.0f, db / -kReductionRangeDb);
    return bar.getY() + t * bar.getHeight();
}

void LevelMeter::mouseDown (const juce::MouseEvent&)
{
    clipped = false;
    repaint();
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth(), H = (float) getHeight();

    if (W <= 0.0f || H <= 0.0f)
        return;

    const auto c = juce::jmin (H, kCaptionHeight);
    const auto space = H - c;
    const auto m = W > kNarrowMeterWidth ? (W - kBarWidth) * 0.5f : kNarrowMargin;
    const auto barWidth = juce::jmax (W - 2.0f * m, 0.0f);
    auto barTop = 2.0f;
    auto barHeight = juce::jmax (space - 4.0f, 0.0f);

    if (mode == levelMode)
    {
        const auto clipSpace = juce::jmin (barHeight, kClipIndicatorSpace);
        barTop += clipSpace;
        barHeight -= clipSpace;
    }

    const juce::Rectangle<float> bar (m, barTop, barWidth, barHeight);

    if (bar.isEmpty())
        return; // too small to show a level

    if (caption.isNotEmpty())
    {
        g.setColour (Theme::textSecondary);
        g.setFont (uiFont (kCaptionFontHeight));
        g.drawText (tr (caption), juce::Rectangle<float> (0.0f, H - c, W, c), juce::Justification::centred, true);
    }

    g.setColour (Theme::background);
    g.fillRoundedRectangle (bar, kBarCorner);

    if (mode == levelMode)
    {
        const auto fillTop = levelToY (rmsDb, bar);

        if (fillTop < bar.getBottom())
        {
            juce::ColourGradient gradient (Theme::danger, 0.0f, bar.getY(), Theme::good, 0.0f, bar.getBottom(), false);
            gradient.addColour (0.12, Theme::warning);
            gradient.addColour (0.3, Theme::good);
            g.setGradientFill (gradient);
            g.fillRoundedRectangle (bar.withTop (fillTop), kBarCorner);
        }

        const auto holdY = levelToY (holdDb, bar);
        g.setColour (Theme::text.withAlpha (0.8f));
        g.fillRect (juce::Rectangle<float> (m, holdY - kPeakMarkerHeight * 0.5f, barWidth, kPeakMarkerHeight));

        g.setColour (clipped ? Theme::danger : Theme::border);
        g.fillRoundedRectangle (m, 0.0f, barWidth, kClipIndicatorHeight, 2.0f);

        if (getWidth() >= kMinimumScaleWidth)
        {
            g.setColour (Theme::textMuted);
            g.setFont (uiFont (9.0f));

            // On a short meter the marks crowd together: a mark that would overlap the one above it is left out.
            int freeFromY = std::numeric_limits<int>::min();
            for (const auto db : scaleMarksDb)
            {
                const auto y = levelToY ((float) db, bar);
                const juce::Rectangle<int> mark ((int) (m + barWidth) + 2, (int) y - 6, 24, 12);
                if (mark.getY() < freeFromY)
                    continue;
                g.drawText (juce::String (db), mark, juce::Justification::centredLeft, false);
                freeFromY = mark.getBottom();
            }
        }
    }
    else
    {
        const auto fillBottom = levelToY (gainReductionDb, bar);

        if (fillBottom > bar.getY())
        {
            g.setColour (Theme::gainReduction);
            g.fillRoundedRectangle (bar.withBottom (fillBottom), kBarCorner);
        }

        // The value sits on a patch of the bar's background, so that it reads over the fill; a value too wide for
        // the meter with its decimal (a closed gate's -120.0) is shown without it.
        const auto font = uiFont (10.0f);
        // A reduction too small to show reads 0.0, not -0.0.
        const auto tenths = std::round (gainReductionDb * 10.0f);
        auto text = formatDecimal (tenths == 0.0f ? 0.0 : tenths / 10.0, 1);
        if (font.getStringWidthFloat (text) > W)
            text = juce::String (juce::roundToInt (gainReductionDb));

        const juce::Rectangle<float> valueArea (0.0f, barHeight * 0.5f - 7.0f, W, 14.0f);
        g.setColour (Theme::background);
        g.fillRoundedRectangle (valueArea.withSizeKeepingCentre (juce::jmin (W, font.getStringWidthFloat (text) + 4.0f),
                                                                 valueArea.getHeight()),
                                kBarCorner);
        g.setColour (Theme::text); // the secondary colour's thin 10 px strokes read too faintly on the patch
        g.setFont (font);
        g.drawText (text, valueArea, juce::Justification::centred, false);
    }
}

} // namespace vlp::ui
