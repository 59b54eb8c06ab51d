#pragma once

#include "platform/SystemTray.h"

namespace vlp::test
{

/** A notification area that is there or not, as the test says. Installed as the program's own for its lifetime. */
class FakeSystemTray final : public SystemTray
{
public:
    explicit FakeSystemTray (bool availableAtFirst) : available (availableAtFirst) { SystemTray::setCurrent (this); }
    ~FakeSystemTray() override { SystemTray::setCurrent (nullptr); }

    bool isAvailable() override { return available; }
    void setIcon (const juce::Image& newImage, const juce::String& newTooltip) override
    {
        image = newImage;
        tooltip = newTooltip;
    }

    bool available;
    juce::Image image;
    juce::String tooltip;
};

} // namespace vlp::test
