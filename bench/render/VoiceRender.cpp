// A command-line render of one take through the voice chain, for the side-by-side comparison with
// other programs (bench/side_by_side.py): whole processes against whole processes.
//
//   vlp_render MODE IN.f32 OUT
//
// IN is raw mono 32-bit float at 48 kHz. MODE:
//   chain-nosup   every stage but the noise suppressor, equaliser bands with gain   -> OUT raw float
//   chain-rnnoise the whole default chain with RNNoise                            -> OUT raw float
//   spectral      the spectral suppressor alone (level 2), every other stage off    -> OUT raw float
//   rnnoise       RNNoise's model alone, frame by frame in 16-bit scale, with its   -> OUT raw float
//                 one frame of lag, as RNNoise's own example program runs it
//   mp3           the MP3 export of the take (192 kbit/s CBR)                      -> OUT .mp3

#include "audio/Mp3Export.h"
#include "dsp/ChainParams.h"
#include "dsp/DspChain.h"
#include "dsp/RnnoiseModel.h"

#include "../BenchSupport.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;

/** The file's samples, read through a mapping (one copy, no zero-filling of a buffer first). */
bool readRaw (const char* path, std::vector<float>& samples)
{
    const int fd = ::open (path, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat info;
    if (::fstat (fd, &info) != 0)
    {
        ::close (fd);
        return false;
    }
    const auto bytes = (std::size_t)info.st_size;
    if (bytes < sizeof (float))
    {
        ::close (fd);
        samples.clear();
        return true;
    }
    void* mapped = ::mmap (nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close (fd);
    if (mapped == MAP_FAILED)
        return false;
    const auto* first = static_cast<const float*> (mapped);
    samples.assign (first, first + bytes / sizeof (float));
    ::munmap (mapped, bytes);
    return true;
}

bool writeRaw (const char* path, const std::vector<float>& samples)
{
    std::FILE* file = std::fopen (path, "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite (samples.data(), sizeof (float), samples.size(), file) == samples.size();
    return std::fclose (file) == 0 && ok;
}

/** Every stage on but the suppressor, with the equaliser's bands lifting and cutting. */
vlp::ChainParams allButSuppressor()
{
    vlp::ChainParams p = vlp::makeDefaultParams();
    p.hum.enabled = true;
    p.noise.level = 0;
    p.leveler.enabled = true;
    for (std::size_t i = 0; i < p.eq.bands.size(); ++i)
        p.eq.bands[i].gainDb = (i % 2 == 0 ? 2.0f : -1.5f);
    p.sanitize();
    return p;
}

/** The spectral suppressor alone, every other stage off. */
vlp::ChainParams spectralAlone()
{
    vlp::ChainParams p = vlp::bench::bypassedParams();
    p.noise.level = 2;
    p.noise.engine = 0;
    return p;
}

/** RNNoise's model alone over the take, in place: each whole frame becomes the model's output for it. */
bool rnnoiseAlone (std::vector<float>& take)
{
    vlp::RnnoiseModel model;
    if (! model.create())
        return false;
    constexpr std::size_t kFrame = vlp::RnnoiseModel::kFrameSize;
    std::vector<float> in (kFrame), out (kFrame);
    for (std::size_t start = 0; start + kFrame <= take.size(); start += kFrame)
    {
        for (std::size_t i = 0; i < kFrame; ++i)
            in[i] = take[start + i] * 32768.0f;
        model.processFrame (out.data(), in.data());
        for (std::size_t i = 0; i < kFrame; ++i)
            take[start + i] = out[i] * (1.0f / 32768.0f);
    }
    return true;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: vlp_render chain-nosup|chain-rnnoise|spectral|rnnoise|mp3 IN.f32 OUT\n");
        return 2;
    }
    const std::string mode = argv[1];
    std::vector<float> take;
    if (! readRaw (argv[2], take))
    {
        std::fprintf (stderr, "cannot read %s\n", argv[2]);
        return 1;
    }

    if (mode == "mp3")
    {
        const auto error = vlp::exportMp3 (take.data(), (int)take.size(), kRate, juce::File (argv[3]));
        if (error.isNotEmpty())
        {
            std::fprintf (stderr, "%s\n", error.toRawUTF8());
            return 1;
        }
        return 0;
    }

    if (mode == "rnnoise")
    {
        if (! rnnoiseAlone (take))
        {
            std::fprintf (stderr, "RNNoise could not be created\n");
            return 1;
        }
        return writeRaw (argv[3], take) ? 0 : 1;
    }

    vlp::ChainParams p;
    if (mode == "chain-nosup")
        p = allButSuppressor();
    else if (mode == "chain-rnnoise")
    {
        p = vlp::makeDefaultParams();
        p.noise.level = 2;
        p.noise.engine = 1;
    }
    else if (mode == "spectral")
        p = spectralAlone();
    else
    {
        std::fprintf (stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }

    const auto rendered = vlp::DspChain::renderOffline (p, take, kRate);
    take = {}; // the input is no longer needed; only the result is written
    if (! writeRaw (argv[3], rendered))
    {
        std::fprintf (stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
