// The settings file as found at start: any bytes.

#include "FuzzChecks.h"
#include "state/SettingsFileText.h"

using namespace vlp;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto content = SettingsFileText::parse (reinterpret_cast<const char*> (data), size);
    fuzz::require (content.damaged == content.fault.isNotEmpty(), "damage without a reason, or a reason without damage");

    // Whatever was read is written whole and reads back the same.
    juce::StringArray keys, values;
    for (const auto& [key, value] : content.values)
    {
        fuzz::require (key.isNotEmpty(), "a value without a name");
        keys.add (key);
        values.add (value);
    }
    const auto text = SettingsFileText::write (keys, values);
    const auto again = SettingsFileText::parse (text.data(), text.size());
    fuzz::require (! again.damaged, "a written file reads as damaged");
    fuzz::require (again.values == content.values, "the values change when written and read again");
    return 0;
}
