// The "params" object of presets, codes, the saved state and profiles: any JSON text.

#include "FuzzChecks.h"
#include "state/JsonText.h"

using namespace vlp;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryBlock bytes (data, size);
    juce::var json;
    if (! JsonText::parse (bytes, json, {64 * 1024, 32}))
        return 0;

    const auto params = paramsFromJson (json);
    fuzz::requireSaneParams (params);

    // Written and read again, the record stays the same.
    juce::var again;
    fuzz::require (JsonText::parse (JsonText::toOneLine (paramsToJson (params)), again), "written params do not parse");
    fuzz::require (collectFieldMap (paramsFromJson (again)) == collectFieldMap (params), "params change on a round trip");
    return 0;
}
