// Settings backup restore: any file content.

#include "FuzzChecks.h"
#include "state/BackupFile.h"
#include "state/JsonText.h"

using namespace vlp;

// Hands the raw bytes to the backup parser and aborts if a refusal lacks a reason or leaves keys
// or presets behind, or if accepted content holds a barred key, an unusable preset name or
// out-of-range parameters.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryBlock bytes (data, size);
    BackupFile::Content content;
    if (! BackupFile::parse (bytes, content))
    {
        fuzz::require (content.keys.isEmpty() && content.presets.isEmpty(), "a refused backup left content");
        fuzz::require (content.refusal.isNotEmpty(), "a refusal without a reason");
        return 0;
    }

    fuzz::require (content.keys.size() == content.values.size(), "keys and values apart");
    fuzz::require (content.keys.size() <= BackupFile::kMaxObjectMembers, "more settings than a settings file holds");
    for (const auto& key : content.keys)
    {
        fuzz::require (BackupFile::isRestorableKey (key), "a key that must not be restored");
        // Named apart from isRestorableKey, so loosening that rule to let either key through still
        // aborts here.
        fuzz::require (key != "serverUrl" && key != "cloudLastSync", "an account key restored");
    }

    for (const auto& preset : content.presets)
    {
        fuzz::require (PresetFile::isObject (preset), "a preset element that is not an object");
        // The name itself is not restricted here, only the file name derived from it.
        fuzz::requireSafeFileName (JsonText::textOf (preset["name"]));
        fuzz::requireSaneParams (paramsFromJson (preset["params"]));
    }
    return 0;
}
