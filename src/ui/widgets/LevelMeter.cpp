#include "ui/widgets/LevelMeter.h"

#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/widgets/ChangedGlyphs.h"
#include "ui/widgets/RoundedFill.h"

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

    /** A move of less than half a pixel is not seen on the bar: it is left for the next one to draw. */
    constexpr float kVisiblePx = 0.5f;
    bool visiblyMoved (float before, float after) { return std::abs (after - before) >= kVisiblePx; }

    /** Whether a bar's edge or mark must be redrawn: when it moved visibly since it was drawn, or when it came to
        rest (it stands where the refresh before put it) anywhere else than where it was drawn. Small steps that
        each wait for the next one would otherwise leave the edge a fraction of a pixel off for good. */
    bool mustRedraw (float drawnY, float previousY, float y)
    {
        return visiblyMoved (drawnY, y) || (y == previousY && y != drawnY);
    }

    /** A falling level or a recovering reduction approaches its target by a share of the gap on every refresh,
        which in floating point takes hundreds of refreshes to arrive: this close it arrives at once, so that the
        meter comes to rest. A thousandth of a decibel is a hundredth of a pixel on the tallest bar. */
    constexpr float kSettledDb = 0.001f;
    float approach (float current, float target, float share)
    {
        const auto next = current + share * (target - current);
        return std::abs (target - next) < kSettledDb ? target : next;
    }

    /** The rows an edge or a mark at y touches when drawn: the rounded corners beside it (wider than the hold mark)
        and the antialiasing around them. */
    juce::Range<float> rowsAround (float y) { return { y - kBarCorner - 1.5f, y + kBarCorner + 1.5f }; }

    int tenthsOf (float db)
    {
        const auto tenths = std::round (db * 10.0f);
        return tenths == 0.0f ? 0 : (int) tenths; // a reduction too small to show reads 0.0, not -0.0
    }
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

    rmsDb = rms > rmsDb ? rms : approach (rmsDb, rms, kRmsFall);

    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (peak >= holdDb || now - holdTimeMs > kHoldMs)
    {
        holdDb = peak;
        holdTimeMs = now;
    }

    if (peak >= kClipDb)
        clipped = true;

    repaintWhatMoved();
}

void LevelMeter::setGainReduction (float db)
{
    db = finiteOr (db, 0.0f);
    gainReductionDb = db < gainReductionDb ? db : approach (gainReductionDb, db, kReductionRecovery);
    repaintWhatMoved();
}

void LevelMeter::repaintWhatMoved()
{
    const auto bar = getBarArea();
    if (bar.isEmpty())
        return; // nothing of the level is drawn

    // The bar's columns and a pixel beside them, the rows that changed; nothing below the bar (the caption).
    const auto columns = bar.getHorizontalRange().expanded (1.0f);
    const auto drawable = juce::Range<float> (0.0f, bar.getBottom() + 1.0f);
    juce::RectangleList<float> area;
    const auto addRows = [&] (juce::Range<float> rows)
    {
        rows = rows.getIntersectionWith (drawable);
        if (! rows.isEmpty())
            area.add ({ columns.getStart(), rows.getStart(), columns.getLength(), rows.getLength() });
    };

    const bool level = mode == levelMode;
    const auto levelY = levelToY (level ? rmsDb : gainReductionDb, bar);
    if (mustRedraw (drawn.levelY, previous.levelY, levelY))
    {
        addRows (rowsAround (drawn.levelY).getUnionWith (rowsAround (levelY)));
        drawn.levelY = levelY;
    }
    previous.levelY = levelY;

    if (level)
    {
        const auto holdY = levelToY (holdDb, bar);
        if (mustRedraw (drawn.holdY, previous.holdY, holdY))
        {
            addRows (rowsAround (drawn.holdY));
            addRows (rowsAround (holdY));
            drawn.holdY = holdY;
        }
        previous.holdY = holdY;
        if (clipped != drawn.clipped)
        {
            addRows ({ 0.0f, kClipIndicatorHeight + 1.0f });
            drawn.clipped = clipped;
        }
    }
    else if (const auto tenths = tenthsOf (gainReductionDb); tenths != drawn.tenths)
    {
        // A value as wide as the one before keeps its patch: the glyphs that changed are redrawn (-6,3 to -6,4 redraws
        // the last digit). Else the whole box.
        std::swap (valueLayout, previousValueLayout);
        valueLayout.laidOut = false;
        const auto& before = previousValueLayout;
        const auto& after = layoutValue();
        if (before.laidOut && before.patchWidth == after.patchWidth && before.box == after.box && before.font == after.font)
            area.add (changedGlyphsArea (before.glyphs, after.glyphs).toFloat());
        else
            area.add (getValueArea());
        drawn.tenths = tenths;
    }

    for (const auto& r : area)
        repaint (r.getSmallestIntegerContainer());
}

void LevelMeter::resized()
{
    // A new size repaints the whole meter: it shows the present state, wherever the bar was drawn before. (A paint
    // of some areas alone tells nothing of the rest, so painting never changes what counts as drawn.)
    const auto bar = getBarArea();
    const auto levelY = levelToY (mode == levelMode ? rmsDb : gainReductionDb, bar);
    const auto holdY = mode == levelMode ? levelToY (holdDb, bar) : -1.0f;
    drawn = { levelY, holdY, tenthsOf (gainReductionDb), clipped };
    previous = { levelY, holdY };
}

juce::Rectangle<float> LevelMeter::getBarArea() const
{
    const auto W = (float) getWidth(), H = (float) getHeight();
    if (W <= 0.0f || H <= 0.0f)
        return {};

    const auto space = H - juce::jmin (H, kCaptionHeight);
    const auto m = W > kNarrowMeterWidth ? (W - kBarWidth) * 0.5f : kNarrowMargin;
    auto barTop = 2.0f;
    auto barHeight = juce::jmax (space - 4.0f, 0.0f);

    if (mode == levelMode)
    {
        const auto clipSpace = juce::jmin (barHeight, kClipIndicatorSpace);
        barTop += clipSpace;
        barHeight -= clipSpace;
    }
    return { m, barTop, juce::jmax (W - 2.0f * m, 0.0f), barHeight };
}

const LevelMeter::ValueLayout& LevelMeter::layoutValue()
{
    const auto tenths = tenthsOf (gainReductionDb), whole = juce::roundToInt (gainReductionDb);
    const auto english = isEnglish();
    const auto font = uiFont (10.0f);
    const auto box = getValueArea();
    auto& v = valueLayout;
    if (v.laidOut && v.tenths == tenths && v.whole == whole && v.english == english && v.box == box && v.font == font)
        return v;

    // A value too wide for the meter with its decimal (a closed gate's -120.0) is shown without it; the patch under
    // it is 2 px wider than the text on either side. Laid out as drawText lays out a line.
    v.glyphs.clear(); // keeps its storage
    v.laidOut = true;
    v.tenths = tenths;
    v.whole = whole;
    v.english = english;
    v.font = font;
    v.box = box;
    v.text = formatDecimal (tenths / 10.0, 1);
    if (font.getStringWidthFloat (v.text) > box.getWidth())
        v.text = juce::String (whole);
    v.patchWidth = juce::jmin (box.getWidth(), font.getStringWidthFloat (v.text) + 4.0f);
    v.glyphs.addCurtailedLineOfText (font, v.text, 0.0f, 0.0f, box.getWidth(), false);
    v.glyphs.justifyGlyphs (0, v.glyphs.getNumGlyphs(), box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                            juce::Justification::centred);
    return v;
}

juce::Rectangle<float> LevelMeter::getValueArea() const
{
    return { 0.0f, getBarArea().getHeight() * 0.5f - 7.0f, (float) getWidth(), 14.0f };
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
    const auto bar = getBarArea();

    if (bar.isEmpty())
        return; // too small to show a level

    const auto c = juce::jmin (H, kCaptionHeight);
    const auto m = bar.getX();
    const auto barWidth = bar.getWidth();

    // A refresh redraws the bar's own columns alone: the texts beside and below it are laid out only where drawn.
    if (caption.isNotEmpty() && g.clipRegionIntersects (juce::Rectangle<float> (0.0f, H - c, W, c).getSmallestIntegerContainer()))
    {
        g.setColour (Theme::textSecondary);
        g.setFont (uiFont (kCaptionFontHeight));
        g.drawText (tr (caption), juce::Rectangle<float> (0.0f, H - c, W, c), juce::Justification::centred, true);
    }

    g.setColour (Theme::background);
    fillRoundedRectangleWhereRedrawn (g, bar, kBarCorner);

    if (mode == levelMode)
    {
        const auto fillTop = levelToY (rmsDb, bar);

        if (fillTop < bar.getBottom())
        {
            juce::ColourGradient gradient (Theme::danger, 0.0f, bar.getY(), Theme::good, 0.0f, bar.getBottom(), false);
            gradient.addColour (0.12, Theme::warning);
            gradient.addColour (0.3, Theme::good);
            g.setGradientFill (gradient);
            fillRoundedRectangleWhereRedrawn (g, bar.withTop (fillTop), kBarCorner);
        }

        const auto holdY = levelToY (holdDb, bar);
        g.setColour (Theme::text.withAlpha (0.8f));
        g.fillRect (juce::Rectangle<float> (m, holdY - kPeakMarkerHeight * 0.5f, barWidth, kPeakMarkerHeight));

        g.setColour (clipped ? Theme::danger : Theme::border);
        fillRoundedRectangleWhereRedrawn (g, { m, 0.0f, barWidth, kClipIndicatorHeight }, 2.0f);

        if (getWidth() >= kMinimumScaleWidth
            && g.clipRegionIntersects (getLocalBounds().withLeft ((int) (m + barWidth) + 2)))
        {
            g.setColour (readableSmallText (Theme::textMuted));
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
            fillRoundedRectangleWhereRedrawn (g, bar.withBottom (fillBottom), kBarCorner);
        }

        // The value sits on a patch of the bar's background, so that it reads over the fill; a value too wide for
        // the meter with its decimal (a closed gate's -120.0) is shown without it. It is laid out only where a paint
        // reaches it (the bar moves far more often than the value changes).
        const auto valueArea = getValueArea();
        if (! g.clipRegionIntersects (valueArea.getSmallestIntegerContainer()))
            return;

        const auto& value = layoutValue();
        g.setColour (Theme::background);
        fillRoundedRectangleWhereRedrawn (g, valueArea.withSizeKeepingCentre (value.patchWidth, valueArea.getHeight()),
                                          kBarCorner);
        g.setColour (Theme::text); // the secondary colour's thin 10 px strokes read too faintly on the patch
        drawGlyphsWhereRedrawn (g, value.glyphs);
    }
}

} // namespace vlp::ui
