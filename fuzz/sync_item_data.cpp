// Cloud-backup items from the server: any JSON as the data of each kind, checked as applyDownloadedItem checks
// it before anything local is written; and any text as an item name.

#include "FuzzChecks.h"
#include "account/SyncItem.h"
#include "state/JsonText.h"

#include <cmath>

using namespace vlp;

// Reads the input after the first byte as one JSON value and as an item name. The name, its
// request path and the value's hash are checked on each non-empty input; the first byte modulo 4
// then picks the reader for a preset, a profile, rules or settings. A preset or profile may be
// refused without a failure, while rules and settings must give a usable result for any value.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data + 1), (int)size - 1);
    juce::var value;
    // Text that is no JSON goes on as a plain string, so the readers also meet values that are not
    // objects.
    if (! JsonText::parse (text, value))
        value = text;

    // Names, keys and paths of any text.
    const auto name = account::sanitizeItemName (text);
    fuzz::require (name.length() <= 120 && ! name.containsAnyOf ("/\\\r\n\t") && name == name.trimStart(), "an unsanitized name");
    const auto path = account::syncItemPath ("preset", name);
    const auto tail = path.fromFirstOccurrenceOf ("/api/v1/sync/preset/", false, false);
    // Either the tail has none of these characters, or its only one is '%', as escaping leaves it:
    // "a%20b" passes by the second half, "a/b" fails both.
    fuzz::require (! tail.containsAnyOf ("/?#&= \\%") || (tail.containsChar ('%') && ! tail.containsAnyOf ("/?#&= \\")),
                   "a path that leaves its item");
    // Dots pass the character check above, yet a URL treats these two segments as steps within the
    // path.
    fuzz::require (tail != "." && tail != "..", "a path that climbs");
    fuzz::require (account::itemHash (value).length() == 64, "a hash of another length");

    switch (data[0] % 4)
    {
        case 0:
        {
            juce::var preset;
            if (account::readDownloadedPreset (value, name, preset))
            {
                fuzz::require (preset["format"].toString() == PresetFile::kFormat, "a foreign format accepted");
                fuzz::requireSaneParams (paramsFromJson (preset["params"]));
                const auto presetName = JsonText::textOf (preset["name"]);
                fuzz::require (account::sanitizeItemName (presetName).isNotEmpty(), "a preset without a usable name");
                fuzz::requireSafeFileName (presetName);
            }
            break;
        }
        case 1:
        {
            juce::var profile;
            if (account::readDownloadedProfile (value, profile))
            {
                fuzz::require (JsonText::textOf (profile["mic"]).isNotEmpty(), "a profile without a microphone");
                fuzz::requireSaneParams (paramsFromJson (profile["params"]));
                fuzz::require (std::isfinite ((double)profile["noiseFloor"]) && std::isfinite ((double)profile["noiseRate"]),
                               "a profile number that is not finite");

                // Stored and read back, it is the same profile.
                juce::var again, checked;
                // Going through text first shows what a saved profile looks like when loaded. The
                // hashes then compare that loaded value with its checked form, so a second check
                // must change nothing.
                fuzz::require (JsonText::parse (JsonText::toOneLine (profile), again), "a stored profile does not parse");
                fuzz::require (account::readDownloadedProfile (again, checked), "a stored profile is refused");
                fuzz::require (account::itemHash (checked) == account::itemHash (again), "a stored profile changes when read");
            }
            break;
        }
        case 2:
        {
            bool autoSwitch = false;
            const auto rules = account::readDownloadedRules (value, autoSwitch);
            // Stays null when the value has no "rules" array, and then no rule may come back;
            // otherwise one per entry, so three entries give three rules.
            const auto* list = value["rules"].getArray();
            fuzz::require (rules.size() == (list != nullptr ? list->size() : 0), "rules lost or made up");
            break;
        }
        default:
        {
            const auto settings = account::readDownloadedSettings (value);
            fuzz::require (settings.uiMode >= 0 && settings.uiMode <= 2, "an interface mode out of range");
            // Written as two bounds that must hold, so a NaN fails too.
            fuzz::require (settings.monitorVolume >= 0.0f && settings.monitorVolume <= 1.0f, "a monitor volume out of range");
            break;
        }
    }
    return 0;
}
