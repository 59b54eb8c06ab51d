#pragma once

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include "TempFolder.h"

namespace vlp::test
{

/**
    A home folder of the test process's own, so that no test reads or writes the real user's settings:
    HOME points to a fresh temporary folder and the XDG variables are cleared for the whole run. A suite
    registers it once with ::testing::AddGlobalTestEnvironment.
*/
class TemporaryHome : public ::testing::Environment
{
public:
    void SetUp() override
    {
        home = vlp::test::makeTempFolder ("vlp-home");
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        for (auto* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            ::unsetenv (name);
    }

    void TearDown() override { home.deleteRecursively(); }

    juce::File home;
};

} // namespace vlp::test
