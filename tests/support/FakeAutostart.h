#pragma once

#include "platform/Autostart.h"

namespace vlp
{

/** Autostart kept in memory; counts the writes. */
class FakeAutostart final : public Autostart
{
public:
    bool isEnabled() override { return enabled; }

    void setEnabled (bool on) override
    {
        enabled = on;
        ++writes;
    }

    bool enabled = false;
    int writes = 0;
};

} // namespace vlp
