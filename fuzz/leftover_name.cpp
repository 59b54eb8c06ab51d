// The start's sweep of left temporary files reads the names of whatever lies in the user's folders: any name is
// judged without harm, only a leading-dot name of the writers' forms counts, and every name a writer gives to a
// temporary file of any target (its stem the input) is recognised.

#include "FuzzChecks.h"
#include "platform/StrictUtf8.h"
#include "state/LeftoverSweep.h"

using namespace vlp;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The sweep looks only at names that are valid UTF-8 (the program's always are).
    if (! isStrictUtf8 (reinterpret_cast<const char*> (data), size))
        return 0;
    const auto name = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    const LeftoverSweep::Place ownFolder { {}, { ".wav", ".flac", ".mp3", ".vlpreset", "" }, {} };
    const LeftoverSweep::Place userFolder { {}, {}, { "VelloraPro-Sicherung.json", name } };
    for (const auto* place : { &ownFolder, &userFolder })
        if (LeftoverSweep::isOwnTemporary (name, *place))
            fuzz::require (name.startsWithChar ('.') && (name.contains ("_temp") || name.contains (".tmp-")),
                           "a name of another form was taken for a temporary file");

    // The writers' names for a target named by the input: the framework's (also with its number) and the MP3
    // export's.
    if (name.isEmpty() || name.containsChar ('/'))
        return 0;
    const auto hex = juce::String::toHexString ((int) (size * 2654435761u));
    for (const auto* extension : { ".wav", ".mp3" })
    {
        const auto target = juce::File::createFileWithoutCheckingPath ("/ordner/" + name + extension);
        const LeftoverSweep::Place written { {}, {}, { target.getFileName() } };
        const auto stem = target.getFileNameWithoutExtension();
        fuzz::require (LeftoverSweep::isOwnTemporary ("." + stem + "_temp" + hex + extension, written),
                       "the framework's temporary file was not recognised");
        fuzz::require (LeftoverSweep::isOwnTemporary ("." + stem + "_temp" + hex + "(2)" + extension, written),
                       "the framework's numbered temporary file was not recognised");
        if (juce::String (extension) == ".mp3")
            fuzz::require (LeftoverSweep::isOwnTemporary ("." + stem + ".tmp-" + hex + extension, written),
                           "the MP3 export's temporary file was not recognised");
    }
    return 0;
}
