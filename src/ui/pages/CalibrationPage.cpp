#include "CalibrationPage.h"

#include "dsp/CalibrationAnalysis.h"

#include <cmath>

namespace vlp::ui
{

namespace
{
    constexpr double kDemoRateHz = 48000.0;
    constexpr int kDemoSeed = 7;

    /** A voiced signal with a moving pitch, its harmonics falling off, in syllables of about 200 ms, scaled to the
        level (peak of the envelope). */
    std::vector<float> speechLike (double seconds, float level, juce::Random& random)
    {
        std::vector<float> samples ((size_t) (seconds * kDemoRateHz));
        constexpr double kTwoPi = 6.283185307179586;
        double phase = 0.0;

        for (size_t n = 0; n < samples.size(); ++n)
        {
            const double t = (double) n / kDemoRateHz;
            const double pitchHz = 140.0 + 25.0 * std::sin (kTwoPi * 0.7 * t);
            phase += kTwoPi * pitchHz / kDemoRateHz;

            double voice = 0.0;
            for (int harmonic = 1; harmonic <= 24; ++harmonic)
                voice += std::sin (phase * harmonic) / harmonic;

            const double syllable = std::pow (std::sin (kTwoPi * 2.5 * t), 2.0);
            const double breath = 0.02 * (random.nextFloat() * 2.0f - 1.0f);
            samples[n] = (float) (level * (0.6 * voice * syllable + breath));
        }
        return samples;
    }
} // namespace

CalibrationPage::CalibrationPage (AppState& state) : PlaceholderPage (state, "Auto-Kalibrierung") {}

void CalibrationPage::runDemoCalibration()
{
    juce::Random random (kDemoSeed);

    std::vector<float> silence ((size_t) (5.0 * kDemoRateHz));
    for (auto& sample : silence)
        sample = 0.002f * (random.nextFloat() * 2.0f - 1.0f);

    const auto speech = speechLike (18.0, 0.05f, random);
    const auto loud = speechLike (5.0, 0.15f, random);

    report = analyseCalibration (silence, speech, loud, kDemoRateHz, appState.getParams());

    resultCard = std::make_unique<Section> ("Ergebnis: Vorher / Nachher", report.micDescription, false);
    content.addAndMakeVisible (*resultCard);
    appState.getEngine().stopPreview();
    resized();
}

int CalibrationPage::layoutContent (int width)
{
    int bottom = PlaceholderPage::layoutContent (width);
    if (resultCard != nullptr)
    {
        resultCard->setBounds (kMargin, bottom, juce::jmax (0, width - 2 * kMargin), kCardHeight);
        bottom = resultCard->getBottom() + kMargin;
    }
    return bottom;
}

} // namespace vlp::ui
