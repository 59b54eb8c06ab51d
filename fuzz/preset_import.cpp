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
    fuzz::requireSafeFileName (object["name"].toString().trim());

    // What is stored reads back as what was meant.
    juce::var again;
    const auto text = JsonText::toMultiLine (object);
    juce::MemoryBlock written (text.toRawUTF8(), text.getNumBytesAsUTF8());
    fuzz::require (PresetFile::prepareImport (written, again), "a stored preset does not import again");
    fuzz::require (JsonText::toMultiLine (again) == text, "a stored preset changes when imported again");
    return 0;
}
