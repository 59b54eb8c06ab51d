#pragma once

#include <cstddef>

namespace vlp
{

/**
    True when the bytes are well-formed UTF-8 as RFC 3629 has it: every character in its shortest form, no
    surrogate halves, nothing above U+10FFFF, no sequence cut short. The framework's own check lets overlong forms
    pass (it decodes 0xC0 0xA2 as a quote and 0xC1 0x9C as "\"), and a framework string holding one overruns its
    buffer when a part of it is copied: text from outside (file names, server replies, stored files and JSON,
    another start's arguments) is checked with this one before it becomes a string. A zero byte counts as a
    character, as the framework's check counts it as the text's end.
*/
inline bool isStrictUtf8 (const char* data, std::size_t size) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (data);
    const auto* const end = p + size;
    while (p < end)
    {
        const unsigned char lead = *p++;
        if (lead < 0x80)
            continue;

        int following = 0;
        unsigned char low = 0x80, high = 0xbf; // the range of the byte after the lead
        if (lead >= 0xc2 && lead <= 0xdf)
            following = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            following = 2;
            if (lead == 0xe0)
                low = 0xa0; // shorter forms are overlong
            else if (lead == 0xed)
                high = 0x9f; // U+D800 to U+DFFF are surrogate halves
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            following = 3;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f; // nothing above U+10FFFF
        }
        else
            return false; // a byte that follows, an overlong two-byte lead (0xc0, 0xc1) or no lead at all

        if (end - p < following || *p < low || *p > high)
            return false;
        ++p;
        for (int i = 1; i < following; ++i, ++p)
            if ((*p & 0xc0) != 0x80)
                return false;
    }
    return true;
}

} // namespace vlp
