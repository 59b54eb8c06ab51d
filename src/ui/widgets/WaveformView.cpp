/*
 * Reduces two takes to a fixed number of min/max pairs and paints them as two lanes under a
 * selection and a playhead. Samples pass through makeColumns once; setColumns stores the result,
 * and paint reads only those columns. Mouse positions become fractions of the inner width in
 * positionAt, and paint turns them back into pixels with the same margin, so both conversions have
 * to change together. A press reports its position through onSeek but leaves the playhead alone,
 * which moves when the owner sets it.
 */
#include "ui/widgets/WaveformView.h"

#include "ui/Theme.h"
#include "ui/Translation.h"

#include <algorithm>
#include <cstdint>

namespace vlp::ui
{
namespace
{
    constexpr float kCorner = 8.0f;
    constexpr int kLaneTop = 10, kLaneGap = 4;
    constexpr float kSelectionAlpha = 0.15f;
    constexpr int kPlayheadInset = 6;
    constexpr float kCentreLineAlpha = 0.4f;
    constexpr float kLabelFontHeight = 11.0f;
} // namespace

std::vector<WaveformView::Column> WaveformView::makeColumns (const std::vector<float>& samples)
{
    return makeColumns ((std::int64_t) samples.size(), [&samples] (std::int64_t start, int count, float* destination)
    {
        // The range stays inside the vector because the reading loop never asks for samples beyond
        // the length it was given.
        std::copy (samples.begin() + (std::ptrdiff_t) start, samples.begin() + (std::ptrdiff_t) (start + count), destination);
        return true;
    });
}

std::vector<WaveformView::Column> WaveformView::makeColumns (std::int64_t n,
                                                             const std::function<bool (std::int64_t, int, float*)>& read,
                                                             const std::function<bool()>& stop)
{
    constexpr int kChunk = 1 << 16;
    // Starting at zero keeps min <= 0 <= max in each column, and gives an early return a
    // full-sized result: columns not yet reached stay flat.
    std::vector<Column> columns ((size_t) kColumns, { 0.0f, 0.0f });
    if (n <= 0)
        return columns;

    std::vector<float> buffer ((size_t) std::min<std::int64_t> (kChunk, n));
    for (std::int64_t i = 0; i < kColumns; ++i)
    {
        // Multiplying before dividing spreads the remainder: 3000 samples give column 0 the
        // samples 0..1 and column 1 the samples 2..4. With fewer samples than columns, end can
        // equal first, so last is raised to take one sample; of 600 samples, columns 0 and 1 both
        // read sample 0. The 64-bit index keeps the product from overflowing an int on long takes.
        const auto first = i * n / kColumns;
        const auto end = (i + 1) * n / kColumns;
        const auto last = std::min (std::max (end, first + 1), n);

        auto& [low, high] = columns[(size_t) i];
        for (auto from = first; from < last;)
        {
            // Asked before each piece, so a stop request waits for at most one read of 65536
            // samples.
            if (stop && stop())
                return columns;
            const int count = (int) std::min<std::int64_t> (kChunk, last - from);
            if (! read (from, count, buffer.data()))
                return columns;
            for (int j = 0; j < count; ++j)
            {
                // The running value comes first because std::min and std::max return their first
                // argument when the comparison fails, so a NaN sample changes nothing.
                low = std::min (low, buffer[(size_t) j]);
                high = std::max (high, buffer[(size_t) j]);
            }
            from += count;
        }
    }
    return columns;
}

void WaveformView::setData (const std::vector<float>& unprocessed, const std::vector<float>& processed)
{
    setColumns (makeColumns (unprocessed), makeColumns (processed));
}

void WaveformView::setColumns (std::vector<Column> unprocessed, std::vector<Column> processed)
{
    columnsA = std::move (unprocessed);
    columnsB = std::move (processed);
    selectionStart = selectionEnd = 0.0;
    position = 0.0;
    repaint();
}

std::optional<double> WaveformView::positionAt (float x) const
{
    const int innerWidth = std::max (getWidth() - 2 * kMargin, 0);
    if (innerWidth == 0)
        return std::nullopt; // nothing to point at: no seek, no selection (and no division by zero)

    // In a view 416 px wide, x 108 gives (108 - 8) / 400 = 0.25. Positions in the margins or
    // outside the view are clamped, so a drag past an edge selects up to the end.
    return juce::jlimit (0.0, 1.0, ((double) x - kMargin) / innerWidth);
}

void WaveformView::mouseDown (const juce::MouseEvent& e)
{
    const auto t = positionAt (e.position.x);
    if (! t)
        return;

    // Kept for mouseDrag, which measures the selection from here; a press without a drag just
    // clears the old selection.
    anchor = *t;
    selectionStart = selectionEnd = 0.0;
    if (onSeek)
        onSeek (*t);
    repaint();
}

void WaveformView::mouseDrag (const juce::MouseEvent& e)
{
    const auto t = positionAt (e.position.x);
    if (! t)
        return;

    // Ordering the two ends lets a drag go left as well: anchor 0.6 and pointer 0.2 select
    // 0.2..0.6.
    selectionStart = std::min (*t, anchor);
    selectionEnd = std::max (*t, anchor);
    repaint();
}

void WaveformView::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto innerWidth = (float) std::max (w - 2 * kMargin, 0);

    g.setColour (Theme::background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), kCorner);

    const int lanesHeight = std::max (h - 2 * kMargin, 0);
    // At height 116 the lanes share 100 px: A covers y 10..56 and B 60..106. An odd pixel goes to
    // B.
    const int half = lanesHeight / 2;
    const juce::Rectangle<float> laneA ((float) kMargin, (float) kLaneTop, innerWidth, (float) std::max (half - kLaneGap, 0));
    const juce::Rectangle<float> laneB ((float) kMargin, (float) (half + kLaneTop), innerWidth,
                                        (float) std::max (lanesHeight - half - kLaneGap, 0));

    drawLane (g, laneA, columnsA, activeLane == 0 ? Theme::accentSecondary : Theme::textMuted, "A  Original");
    drawLane (g, laneB, columnsB, activeLane == 1 ? Theme::accent : Theme::textMuted, "B  Bearbeitet");

    if (selectionStart != selectionEnd && lanesHeight > 0)
    {
        const auto x0 = (float) selectionStart * innerWidth + kMargin;
        const auto x1 = (float) selectionEnd * innerWidth + kMargin;
        g.setColour (Theme::accent.withAlpha (kSelectionAlpha));
        g.fillRect (juce::Rectangle<float> (x0, (float) kMargin, x1 - x0, (float) lanesHeight));
    }

    if (h > 2 * kPlayheadInset)
    {
        // Painted last so that neither the lanes nor the selection tint hides it.
        g.setColour (juce::Colours::white);
        g.fillRect ((int) (position * innerWidth + kMargin), kPlayheadInset, 1, h - 2 * kPlayheadInset);
    }
}

void WaveformView::drawLane (juce::Graphics& g, juce::Rectangle<float> lane, const std::vector<Column>& columns,
                             juce::Colour colour, const juce::String& label) const
{
    const auto mid = lane.getY() + lane.getHeight() / 2.0f;

    g.setColour (Theme::border.withAlpha (kCentreLineAlpha));
    g.fillRect (juce::Rectangle<float> (lane.getX(), (float) (int) mid, lane.getWidth(), 1.0f));

    g.setColour (colour);
    const auto n = columns.size();
    for (size_t i = 0; i < n; ++i)
    {
        const auto x = (int) ((float) i * lane.getWidth() / (float) n + lane.getX());
        // A sample of 1 reaches the lane's top and -1 its bottom; louder values are not clamped
        // and run past it. The extra pixel at the bottom keeps silence visible as a 1 px line.
        const auto top = mid - lane.getHeight() * columns[i].second / 2.0f;
        const auto bottom = mid - lane.getHeight() * columns[i].first / 2.0f + 1.0f;
        if (bottom > top)
            g.fillRect (juce::Rectangle<float> ((float) x, top, 1.0f, bottom - top));
    }

    g.setColour (Theme::textSecondary);
    g.setFont (uiFont (kLabelFontHeight, true));
    g.drawText (tr (label), (int) (lane.getX() + 4), (int) (lane.getY() + 4), (int) std::max (lane.getWidth() - 8, 0.0f),
                (int) std::max (lane.getHeight() - 8, 0.0f), juce::Justification::topLeft);
}

} // namespace vlp::ui
