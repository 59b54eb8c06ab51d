#pragma once

// Real speech for the benchmarks: the German sentence the tests speak with espeak-ng (tests/support/Signals.h),
// with brown noise at -40 dBFS under it, as a microphone in a quiet room gives it.

#include "support/Signals.h"

#include <cstddef>
#include <vector>

namespace vlp::bench
{

/** The sentence (about 6 s at 48 kHz, peak -6 dBFS) in brown noise; empty when espeak-ng or sox is missing. */
inline const std::vector<float>& noisySpeech()
{
    static const std::vector<float> take = []
    {
        const auto speech = test::germanSpeech (test::defaultSentence());
        if (speech.empty())
            return std::vector<float>{};
        const auto noise = test::brownNoise (-40.0, (double)speech.size() / 48000.0, 7);
        return test::mix (speech, noise);
    }();
    return take;
}

/** noisySpeech repeated to `seconds` at 48 kHz; empty when there is no speech. */
inline std::vector<float> noisySpeech (double seconds)
{
    const auto& sentence = noisySpeech();
    std::vector<float> take;
    if (sentence.empty())
        return take;
    take.resize ((std::size_t)(seconds * 48000.0));
    for (std::size_t i = 0; i < take.size(); ++i)
        take[i] = sentence[i % sentence.size()];
    return take;
}

} // namespace vlp::bench
