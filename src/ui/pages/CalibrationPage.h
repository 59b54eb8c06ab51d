#pragma once

#include "dsp/CalibrationReport.h"
#include "ui/pages/PlaceholderPage.h"

namespace vlp::ui
{

/** The calibration page as far as it is built: its title and, after a demo calibration, a card with the result's
    description of the microphone. */
class CalibrationPage : public PlaceholderPage
{
public:
    explicit CalibrationPage (AppState& appState);

    /** Analyses synthetic takes (5 s of noise, 18 s of a speech-like signal at level 0.05, 5 s at level 0.15, all
        at 48000 Hz from the seed 7) at once on the calling thread with the current parameters, keeps the report,
        shows the result and stops the engine's preview. Opens no device. */
    void runDemoCalibration();

    const CalibrationReport& getReport() const noexcept { return report; }
    bool isShowingResult() const noexcept { return resultCard != nullptr; }

    int layoutContent (int width) override;

private:
    CalibrationReport report;
    std::unique_ptr<Section> resultCard;
};

} // namespace vlp::ui
