#pragma once

#include "ui/Page.h"

#include <functional>
#include <memory>
#include <vector>

namespace vlp::ui
{

/**
    The voice chain as thirteen blocks in signal order, from the microphone input to the virtual microphone. Each
    block shows its stage, a summary of the setting the engine runs (tone macros applied), whether it is bypassed, and
    the stage's present gain reduction as a bar. A click bypasses the stage or switches it on again; the next refresh
    shows the result. Message thread only.
*/
class SignalChainPage : public Page
{
public:
    /** One stage of the chain: its name, its summary while active, and its reduction. */
    class Block : public juce::Component
    {
    public:
        explicit Block (const juce::String& name) : title (name) {}

        void paint (juce::Graphics& g) override;

        /** Any button, wherever the pointer was released: the block that took the press acts. */
        void mouseUp (const juce::MouseEvent& event) override;

        juce::String title;
        juce::String summary;
        bool active = true;
        float reductionDb = 0.0f; // negative while the stage reduces
        std::function<void()> onClick;

        static constexpr float kBarFullScaleDb = 20.0f;
        static constexpr float kBarFromDb = -0.2f;
    };

    explicit SignalChainPage (AppState& appState);

    /** Summaries and reductions of all thirteen blocks from the effective parameters and the live meters. */
    void refresh() override;

    int layoutContent (int width) override;

    /** One parameter edit that bypasses the block's stage or switches it on; "Ausgang" and "Virtuelles Mikrofon"
        change no field but still count as an edit. */
    void toggleBlock (int index);

    /** Stores and repaints, unless active and summary are unchanged and the reduction moved 0.1 dB or less. */
    void setBlock (int index, bool active, const juce::String& summary, float reductionDb);

    static constexpr int kNumBlocks = 13;
    static constexpr int kPitchX = 224, kPitchY = 88, kBlockWidth = 210, kBlockHeight = 74;

    std::vector<std::unique_ptr<Block>> blocks;
    std::unique_ptr<juce::Label> helpLabel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SignalChainPage)
};

} // namespace vlp::ui
