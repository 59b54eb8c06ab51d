/*
 * Stacks a caption over a borrowed control, and builds hint labels in the same font and colour.
 */
#include "ui/widgets/LabeledControl.h"

#include "ui/Theme.h"

namespace vlp::ui
{

LabeledControl::LabeledControl (const juce::String& caption, juce::Component& controlToShow)
    : control (&controlToShow)
{
    label.setText (caption, juce::dontSendNotification);
    label.setFont (uiFont (13.0f));
    label.setColour (juce::Label::textColourId, Theme::textSecondary);

    addAndMakeVisible (label);
    addAndMakeVisible (controlToShow);
}

void LabeledControl::resized()
{
    // Caption, gap and control take their height in that order, each clamped to what is left, so
    // none goes negative: at 40 px they get 18, 8 and 14, at 20 px 18, 2 and 0. Spare height
    // beyond 56 px stays empty below.
    const auto captionHeight = juce::jmin (getHeight(), kCaptionHeight);
    const auto rest = getHeight() - captionHeight;
    const auto gap = juce::jmin (rest, kGap);

    label.setBounds (0, 0, getWidth(), captionHeight);
    control->setBounds (0, captionHeight + gap, getWidth(), juce::jmin (rest - gap, kControlHeight));
}

std::unique_ptr<juce::Label> makeInfoLabel (const juce::String& text)
{
    auto label = std::make_unique<juce::Label>();
    label->setText (text, juce::dontSendNotification);
    label->setFont (uiFont (13.0f));
    label->setColour (juce::Label::textColourId, Theme::textSecondary);
    label->setJustificationType (juce::Justification::topLeft);
    label->setMinimumHorizontalScale (1.0f);
    return label;
}

} // namespace vlp::ui
