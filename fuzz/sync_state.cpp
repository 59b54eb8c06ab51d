// The cloud backup's sync state file: any file content, for the account that wrote it.

#include "FuzzChecks.h"
#include "account/SyncItem.h"
#include "state/JsonText.h"

using namespace vlp;

// Parses the input as a saved sync state for one fixed account, checks the entries that survive,
// then writes the state and parses it again. Apart from "account", an entry needs a key with a
// slash, an integer "v" of at least -1 and a string "h".
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int)size);
    const auto state = account::parseSyncState (text, "a@example.de");

    // Borrowed from state, which must outlive the uses below.
    auto* object = state.getDynamicObject();
    fuzz::require (object != nullptr && ! state.isArray(), "a state that is no object");

    for (const auto& member : object->getProperties())
    {
        if (member.name.toString() == "account")
        {
            fuzz::require (member.value.toString() == "a@example.de", "another account's state");
            continue;
        }
        fuzz::require (member.name.toString().containsChar ('/'), "an entry that is no item key");
        fuzz::require ((member.value["v"].isInt() || member.value["v"].isInt64()) && (juce::int64)member.value["v"] >= -1,
                       "an entry without a version");
        fuzz::require (member.value["h"].isString(), "an entry without a hash");
    }

    // What is saved reads back as it was.
    const auto written = JsonText::toMultiLine (state);
    // Comparing the one-line texts also catches a changed order of entries. A state without
    // entries passes whatever the second parse returns.
    fuzz::require (JsonText::toOneLine (account::parseSyncState (written, "a@example.de")) == JsonText::toOneLine (state)
                       || object->getProperties().isEmpty(),
                   "a saved state reads back otherwise");
    return 0;
}
