#pragma once

#include "platform/Autostart.h"

namespace vlp::test
{

/** Autostart kept in memory; counts the writes. Installed as the program's own for its lifetime. */
class FakeAutostart final : public Autostart
{
public:
    FakeAutostart() { Autostart::setCurrent (this); }
    ~FakeAutostart() override { Autostart::setCurrent (nullptr); }

    bool isEnabled() override { return enabled; }

    void setEnabled (bool on) override
    {
        enabled = on;
        ++writes;
    }

    bool enabled = false;
    int writes = 0;
};

} // namespace vlp::test
