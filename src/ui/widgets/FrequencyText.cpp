#include "ui/widgets/FrequencyText.h"

#include "ui/Translation.h"

#include <cmath>

namespace vlp::ui
{
namespace
{
    constexpr double kKiloHertz = 1000.0;
    constexpr double kOneDecimalFromHz = 10000.0;

    bool isSeparator (juce::juce_wchar c) { return c == ',' || c == '.'; }
} // namespace

juce::String formatFrequency (double hz)
{
    if (! std::isfinite (hz))
        hz = 0.0;

    if (hz >= kKiloHertz)
        return formatDecimal (hz / kKiloHertz, hz >= kOneDecimalFromHz ? 1 : 2) + " kHz";

    // Below 1 kHz; the lower limit only keeps absurd negative input inside the integer range.
    return juce::String ((juce::int64) std::round (juce::jmax (hz, -1.0e15))) + " Hz";
}

double parseFrequencyText (const juce::String& text)
{
    const auto chars = text.toUTF32();
    const auto* c = chars.getAddress();
    const int length = (int) chars.length();

    int start = 0;
    while (start < length && ! juce::CharacterFunctions::isDigit (c[start]))
        ++start;

    if (start == length)
        return 0.0;

    // The number: digits with single "," or "." between digits.
    int end = start;
    juce::Array<int> separatorPositions;

    while (end < length)
    {
        if (juce::CharacterFunctions::isDigit (c[end]))
            ++end;
        else if (isSeparator (c[end]) && end + 1 < length && juce::CharacterFunctions::isDigit (c[end + 1]))
            separatorPositions.add (end++);
        else
            break;
    }

    // A "k" (kHz) directly after the number, blanks allowed between, multiplies by 1000.
    int unit = end;
    while (unit < length && c[unit] == ' ')
        ++unit;
    const bool kilo = unit < length && (c[unit] == 'k' || c[unit] == 'K');

    // Which separators group thousands and which one is the decimal point.
    auto digitsAfter = [&] (int position)
    {
        int n = 0;
        for (int i = position + 1; i < end && juce::CharacterFunctions::isDigit (c[i]); ++i)
            ++n;
        return n;
    };

    int decimalPoint = -1;
    bool sawComma = false, sawPoint = false;
    for (auto position : separatorPositions)
        (c[position] == ',' ? sawComma : sawPoint) = true;

    if (sawComma && sawPoint)
    {
        decimalPoint = separatorPositions.getLast(); // "1.234,5" or "1,234.5": the last kind is the decimal mark
    }
    else if (separatorPositions.size() == 1)
    {
        const auto position = separatorPositions.getFirst();
        const int integerDigits = position - start;
        const bool looksGrouped = digitsAfter (position) == 3 && integerDigits <= 3 && c[start] != '0';

        // "1,500 Hz" is fifteen hundred hertz; "1,500 kHz" and "2,5k" keep their decimal comma.
        if (! looksGrouped || kilo)
            decimalPoint = position;
    }
    // Several separators of one kind group thousands: "1.000.000".

    juce::String number;
    for (int i = start; i < end; ++i)
    {
        if (isSeparator (c[i]))
        {
            if (i == decimalPoint)
                number << '.';
        }
        else
        {
            number << juce::String::charToString (c[i]);
        }
    }

    const auto value = number.getDoubleValue();
    return kilo ? value * kKiloHertz : value;
}

} // namespace vlp::ui
