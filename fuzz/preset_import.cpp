// Preset file import: any file content.

#include "FuzzChecks.h"
#include "state/JsonText.h"

using namespace vlp;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryBlock bytes (data, size);
    juce::var object;
    if (! PresetFile::prepareImport (bytes, object))
        return 0;

    fuzz::require (object["format"].toString() == PresetFile::kFormat, "a foreign format accepted");
    fuzz::requireSaneParams (paramsFromJson (object["params"]));
    fuzz::requireSafeFileName (JsonText::textOf (object["name"]).trim());

    // What is stored imports again as the same preset. (Other members may change in the last digits of
    // subnormal numbers, which the framework's number text does not keep.)
    juce::var again;
    const auto text = JsonText::toMultiLine (object);
    juce::MemoryBlock written (text.toRawUTF8(), text.getNumBytesAsUTF8());
    fuzz::require (PresetFile::prepareImport (written, again), "a stored preset does not import again");
    fuzz::require (JsonText::textOf (again["name"]) == JsonText::textOf (object["name"]), "the name changes when imported again");
    fuzz::require (JsonText::textOf (again["description"]) == JsonText::textOf (object["description"]),
                   "the description changes when imported again");
    fuzz::require (collectFieldMap (paramsFromJson (again["params"])) == collectFieldMap (paramsFromJson (object["params"])),
                   "the parameters change when imported again");
    return 0;
}
