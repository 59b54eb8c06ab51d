/*
 * Draws the voice chain as a grid of clickable cards and keeps them in step with the engine. The
 * constructor creates one Block per stage, and the position in the blocks vector is the stage's
 * identity everywhere: refresh() writes to it through setBlock(), and a click hands the same
 * number to toggleBlock(). Control runs in a loop: a click edits only the parameters, and the card
 * changes when a later refresh() reads the effective parameters back. Block::paint() then draws
 * from the stored fields alone and never asks the engine.
 */
#include "ui/pages/SignalChainPage.h"

#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/widgets/FrequencyText.h"
#include "ui/widgets/LabeledControl.h"

namespace vlp::ui
{
namespace
{
    constexpr int kMargin = 20;
    constexpr float kRepaintThresholdDb = 0.1f;

    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    // The order is a contract: the names in the constructor and the cases in toggleBlock() rely on
    // it. The values run from inputBlock = 0 to cableBlock = 12, so a new stage needs an entry
    // here, a name at the same position and a larger kNumBlocks.
    enum BlockIndex
    {
        inputBlock,
        highPassBlock,
        humBlock,
        noiseBlock,
        gateBlock,
        levelerBlock,
        eqBlock,
        deEsserBlock,
        compBlock,
        enhancerBlock,
        outputBlock,
        limiterBlock,
        cableBlock
    };
} // namespace

SignalChainPage::SignalChainPage (AppState& state) : Page (state)
{
    const juce::StringArray names { "Eingang",     "Hochpass",  "Brummfilter", utf8 ("Rauschunterdrückung"),
                                    "Expander/Gate", "Auto-Pegel", "Equalizer", "De-Esser",
                                    "Kompressor",  "Enhancer",  "Ausgang",     "Limiter",
                                    "Virtuelles Mikrofon" };
    // Catches a name added or lost without kNumBlocks, but not two names swapped; that would label
    // a card with another stage's title.
    jassert (names.size() == kNumBlocks);

    for (int i = 0; i < kNumBlocks; ++i)
    {
        auto block = std::make_unique<Block> (names[i]);
        // The index is captured by value, since the loop variable is gone by the time of a click.
        // The page owns the blocks, so the captured page pointer outlives the callback.
        block->onClick = [this, i] { toggleBlock (i); };
        content.addAndMakeVisible (*block);
        // Moving the unique_ptr leaves the Block at its address, so the child pointer that content
        // already holds stays valid.
        blocks.push_back (std::move (block));
    }

    helpLabel = makeInfoLabel (utf8 ("Klicke auf einen Block, um ihn zu umgehen (Bypass). Der orangefarbene Balken "
                                     "zeigt die aktuelle Absenkung. Die Reihenfolge entspricht dem empfohlenen "
                                     "Signalweg; frei änderbare Reihenfolge ist für eine spätere Version geplant."));
    content.addAndMakeVisible (*helpLabel);
}

void SignalChainPage::refresh()
{
    auto& engine = appState.getEngine();
    const auto p = appState.getEffectiveParams();
    const auto status = engine.getStatus();
    auto& meters = engine.getMeters();
    // Relaxed loads are enough because each meter is read on its own for display; no other data
    // depends on the order in which the values arrive.
    const auto relaxed = std::memory_order_relaxed;

    static const char* const levelNames[] = { "Aus", "Leicht", "Ausgeglichen", "Stark" };
    // The clamp only protects the index into levelNames; whether the noise block is active is
    // decided from the unclamped level below.
    const int level = juce::jlimit (0, 3, p.noise.level);

    // An enabled band at exactly 0 dB is not counted: enabled bands at +2, 0 and -3 dB give 2.
    int effectiveBands = 0;
    for (const auto& band : p.eq.bands)
        if (band.enabled && band.gainDb != 0.0f)
            ++effectiveBands;

    // Both are needed: an open cable with routing switched off is shown as not connected here.
    const bool cableOn = engine.isCableRouting() && status.cableOpen;

    setBlock (inputBlock, ! p.input.mute, formatDecimal (p.input.gainDb, 1) + " dB Gain", 0.0f);
    setBlock (highPassBlock, p.highPass.enabled,
              formatFrequency (p.highPass.freq) + ", " + (p.highPass.slope >= 2 ? "24" : "12") + " dB/Okt", 0.0f);
    // The harmonics count includes the base frequency, so 50 Hz with a count of 4 reads "50 Hz + 3
    // Oberwellen".
    setBlock (humBlock, p.hum.enabled,
              juce::String ((int) p.hum.baseFreq) + " Hz + " + juce::String (p.hum.harmonics - 1) + " Oberwellen",
              0.0f);
    setBlock (noiseBlock, p.noise.level != 0,
              juce::String (levelNames[level]) + utf8 (" · Latenz ") + formatDecimal (status.chainLatencyMs, 1) + " ms",
              meters.noiseReductionDb.load (relaxed));
    setBlock (gateBlock, p.gate.enabled, "Schwelle " + formatDecimal (p.gate.thresholdDb, 1) + " dB",
              meters.gateGainDb.load (relaxed));
    setBlock (levelerBlock, p.leveler.enabled, "Ziel " + formatDecimal (p.leveler.targetDb, 1) + " dB",
              meters.levelerGainDb.load (relaxed));
    setBlock (eqBlock, p.eq.enabled, juce::String (effectiveBands) + utf8 (" Bänder wirksam"), 0.0f);
    setBlock (deEsserBlock, p.deEsser.enabled, formatFrequency (p.deEsser.freq), meters.deEsserGainDb.load (relaxed));
    setBlock (compBlock, p.comp.enabled, formatDecimal (p.comp.ratio, 1) + ":1 ab " + formatDecimal (p.comp.thresholdDb, 1) + " dB",
              -meters.compressorReductionDb.load (relaxed)); // published as a positive amount
    setBlock (enhancerBlock, p.enhancer.enabled, utf8 ("Präsenz ") + formatDecimal (p.enhancer.presenceDb, 1) + " dB", 0.0f);
    setBlock (outputBlock, true, formatDecimal (p.output.gainDb, 1) + " dB", 0.0f);
    setBlock (limiterBlock, p.limiter.enabled, "Obergrenze " + formatDecimal (p.limiter.ceilingDb, 1) + " dBFS",
              meters.limiterGainDb.load (relaxed));
    setBlock (cableBlock, cableOn,
              cableOn ? utf8 ("CABLE Output · ") + formatDecimal (status.totalLatencyMs, 1) + " ms gesamt"
                      : juce::String ("nicht verbunden"),
              0.0f);
}

void SignalChainPage::setBlock (int index, bool active, const juce::String& summary, float reductionDb)
{
    if (! juce::isPositiveAndBelow (index, (int) blocks.size()))
        return;

    auto& block = *blocks[(size_t) index];
    // The comparison is with the value last stored, not the last one received, so slow drift still
    // gets through: from 0 dB, a reading of -0.06 is skipped and the next of -0.12 repaints.
    if (block.active == active && block.summary == summary
        && std::abs (block.reductionDb - reductionDb) <= kRepaintThresholdDb)
        return;

    block.active = active;
    block.summary = summary;
    block.reductionDb = reductionDb;
    block.repaint();
}

void SignalChainPage::toggleBlock (int index)
{
    // Only the field for this stage is changed, inside the edit that updateParams() runs. The card
    // itself is left alone, so its look cannot run ahead of the parameters.
    appState.updateParams (
        [index] (ChainParams& p)
        {
            switch (index)
            {
                case inputBlock:    p.input.mute = ! p.input.mute; break;
                case highPassBlock: p.highPass.enabled = ! p.highPass.enabled; break;
                case humBlock:      p.hum.enabled = ! p.hum.enabled; break;
                // The level doubles as the on/off switch and the old value is not kept: a stage at
                // level 3 goes to 0 on the first click and to 2 on the second.
                case noiseBlock:    p.noise.level = p.noise.level == 0 ? 2 : 0; break;
                case gateBlock:     p.gate.enabled = ! p.gate.enabled; break;
                case levelerBlock:  p.leveler.enabled = ! p.leveler.enabled; break;
                case eqBlock:       p.eq.enabled = ! p.eq.enabled; break;
                case deEsserBlock:  p.deEsser.enabled = ! p.deEsser.enabled; break;
                case compBlock:     p.comp.enabled = ! p.comp.enabled; break;
                case enhancerBlock: p.enhancer.enabled = ! p.enhancer.enabled; break;
                case limiterBlock:  p.limiter.enabled = ! p.limiter.enabled; break;
                default:            break; // output and virtual microphone have no switch
            }
        });
}

int SignalChainPage::layoutContent (int width)
{
    // The 26 is both margins (40) less the 14 px gap that the last column does not need. At a
    // width of 922 this gives 896 / 224 = 4 columns, the last ending at 902, one margin from the
    // edge. Narrow pages keep one column, which also avoids a division by zero below.
    const int columns = juce::jmax (1, (width - 26) / kPitchX);
    for (int i = 0; i < (int) blocks.size(); ++i)
        blocks[(size_t) i]->setBounds (kMargin + (i % columns) * kPitchX, kMargin + (i / columns) * kPitchY,
                                       kBlockWidth, kBlockHeight);

    // Rounds up, so a partly filled row counts: 13 blocks in 4 columns give 16 / 4 = 4 rows. The
    // last row then ends at 358 and the help text starts at 378.
    const int rows = (kNumBlocks + columns - 1) / columns;
    helpLabel->setBounds (kMargin, kPitchY * rows + 26, width - 2 * kMargin, 60);
    return kPitchY * rows + 100;
}

void SignalChainPage::Block::mouseUp (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void SignalChainPage::Block::paint (juce::Graphics& g)
{
    // The card is inset by 2 px on each side so that its outline is not clipped at the component's
    // edge. A 210 x 74 block gives W = 206 and H = 70; the lower limit of 0 keeps a block without
    // bounds from producing negative sizes.
    const float W = (float) juce::jmax (getWidth() - 4, 0);
    const float H = (float) juce::jmax (getHeight() - 4, 0);
    const juce::Rectangle<float> card (2.0f, 2.0f, W, H);

    g.setColour (active ? Theme::controlFill : Theme::card);
    g.fillRoundedRectangle (card, 8.0f);
    g.setColour (active ? Theme::accent : Theme::border);
    g.drawRoundedRectangle (card, 8.0f, active ? 1.6f : 1.0f);

    g.setColour (active ? Theme::text : readableText (Theme::textMuted, Theme::card));
    g.setFont (uiFont (14.0f, true));
    g.drawText (tr (title), juce::Rectangle<float> (12.0f, 8.0f, juce::jmax (W - 20.0f, 0.0f),
                                                    juce::jmin (juce::jmax (H - 12.0f, 0.0f), 20.0f)),
                juce::Justification::centredLeft, true);

    g.setColour (Theme::textSecondary);
    g.setFont (uiFont (12.0f));
    // The minimum scale of 1.0 keeps the text from being squeezed horizontally; it gets at most
    // two lines.
    g.drawFittedText (active ? tr (summary) : tr ("umgangen (Bypass)"),
                      juce::Rectangle<float> (12.0f, 30.0f, juce::jmax (W - 20.0f, 0.0f), juce::jmax (H - 34.0f, 0.0f))
                          .toNearestInt(),
                      juce::Justification::topLeft, 2, 1.0f);

    // A bypassed stage shows no bar whatever its meter holds, and neither does a positive gain,
    // such as a level being raised. At -6 dB the bar is 6 / 20 of 186 px, about 56 px; from -20 dB
    // on it stays at full length.
    if (active && reductionDb < kBarFromDb)
    {
        const float length = juce::jlimit (0.0f, 1.0f, -reductionDb / kBarFullScaleDb) * (W - 20.0f);
        g.setColour (Theme::gainReduction);
        g.fillRoundedRectangle (12.0f, H - 7.0f, length, 4.0f, 2.0f);
    }
}

} // namespace vlp::ui
