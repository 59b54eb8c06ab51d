#include "app/VelloraApplication.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace vlp
{

TEST (AccentColour, OnlyAMarkerAndSixHexadecimalDigitsGiveACustomAccent)
{
    const struct
    {
        const char* value;
        juce::uint32 argb;
    } cases[] = {
        { "#1a2b3c", 0xff1a2b3c },
        { "#FFFFFF", 0xffffffff },
        { "#000000", 0xff000000 },
        { "x7c3aed", 0xff7c3aed },  // the marker itself is not looked at
        { "#12345g", 0x00000000 },  // a bad digit: no accent (not a nearly transparent one)
        { "#12 456", 0x00000000 },
        { "#-12345", 0x00000000 },
        { "123456", 0x00000000 },   // six characters
        { "#1234567", 0x00000000 }, // eight
        { "", 0x00000000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        EXPECT_EQ (parseAccentColour (c.value).getARGB(), c.argb);
    }
}

} // namespace vlp
