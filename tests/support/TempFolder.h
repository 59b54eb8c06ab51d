#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace vlp::test
{

/**
    Creates a new, empty folder below the temporary folder whose name starts with `prefix`, atomically
    (mkdtemp), so that test processes running side by side never share one; the caller deletes it.
    juce::File::getNonexistentChildFile only checks that the name is free at that moment: two processes
    can both pick it, and the first to finish deletes the other's files.
*/
inline juce::File makeTempFolder (const juce::String& prefix)
{
    auto pattern = (juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName() + "/" + prefix + "-XXXXXX")
                       .toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (pattern);
}

} // namespace vlp::test
