// The chunk list of a WAV file from anywhere (a recordings folder holds whatever was copied there): the layout read,
// and a file cut to a few lengths, which must leave it a WAV file whose header claims exactly what it holds.

#include "FuzzChecks.h"
#include "audio/WavLayout.h"

#include <unistd.h>

using namespace vlp;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryInputStream in (data, size, false);
    const auto layout = WavLayout::read (in);
    const auto bytes = (std::int64_t)size;
    if (! layout.valid)
        return 0;

    fuzz::require (layout.bytesPerFrame > 0, "a valid layout without a frame size");
    fuzz::require (layout.dataOffset >= 12 && layout.dataOffset <= bytes, "data outside the file");
    const auto present = layout.framesPresent (bytes);
    fuzz::require (present >= 0 && present <= layout.claimedFrames(), "more present than claimed");
    fuzz::require (layout.dataOffset + present * layout.bytesPerFrame <= bytes, "frames beyond the file's end");
    // A stale claim (a recording never closed) counts every frame written; any other file what it claims.
    const auto recorded = layout.framesRecorded (bytes);
    fuzz::require (recorded >= present && layout.dataOffset + recorded * layout.bytesPerFrame <= bytes,
                   "recorded frames beyond the file's end");
    fuzz::require (layout.claimStale || recorded == present, "frames past a claim that is not stale");

    static const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("fuzz-wav-layout-" + juce::String ((int)::getpid()) + ".wav");
    for (const std::int64_t frames : {std::int64_t (0), present / 2, present, present + 1, recorded})
    {
        if (! file.replaceWithData (data, size) || ! cutWavFile (file, frames))
            continue;
        const auto cut = WavLayout::read (file);
        fuzz::require (cut.valid, "a cut file is no WAV file");
        fuzz::require (cut.framesPresent (file.getSize()) == cut.claimedFrames(), "a cut file claims what it lacks");
        fuzz::require (! cut.claimStale, "a cut file still claims too little");
        fuzz::require (cut.claimedFrames() <= std::min (frames, recorded), "a cut file grew past what was written");
        fuzz::require (cut.claimedFrames() >= std::min (frames, recorded) - 1, "a cut lost more than one frame");
    }
    file.deleteFile();
    return 0;
}
