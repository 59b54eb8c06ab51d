/*
 * Swaps one environment variable's value in the constructor and puts back the earlier value, or
 * its absence, in the destructor, so overlapping scopes on the same variable must end in reverse
 * order.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>

namespace vlp::test
{

/** Sets or clears an environment variable for one scope. */
struct ScopedEnv
{
    ScopedEnv (const char* n, std::optional<juce::String> value) : name (n)
    {
        if (const char* old = std::getenv (n))
            previous = juce::String::fromUTF8 (old);
        if (value)
            ::setenv (n, value->toRawUTF8(), 1);
        else
            ::unsetenv (n);
    }
    ~ScopedEnv()
    {
        if (previous)
            ::setenv (name, previous->toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }
    // Borrowed, not copied: the text must outlive this object.
    const char* name;
    std::optional<juce::String> previous;
};

} // namespace vlp::test
