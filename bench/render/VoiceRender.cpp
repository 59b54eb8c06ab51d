// A command-line render of one take through the voice chain, for the side-by-side comparison with
// other programs (bench/side_by_side.py): whole processes against whole processes.
//
//   vlp_render MODE IN.f32 OUT
//
// IN is raw mono 32-bit float at 48 kHz. Whole-take modes read the take into memory and render it with
// DspChain::renderOffline, which asks the kernel for transparent huge pages for its result (worth 1.1 to 1.2x
// here); streamed modes read, process and write one live-sized block at a time, as the peers stream, with no
// whole-take copy and no huge pages. "Every stage" means every stage with work to do: the default voice with the
// hum notches and the leveler switched on and the ten equaliser bands lifting and cutting (2 and -1.5 dB in
// turns; a band at 0 dB is skipped by the chain). MODE:
//   chain-nosup          every stage but the noise suppressor, whole take                         -> OUT raw float
//   chain-rnnoise        every stage with the RNNoise suppressor (level 2), whole take            -> OUT raw float
//   spectral             the bypassed chain (every stage off) with the spectral suppressor          -> OUT raw float
//                        (level 2), whole take
//   stream-chain-nosup   chain-nosup, streamed in blocks of 256 samples                           -> OUT raw float
//   stream-chain-rnnoise chain-rnnoise, streamed in blocks of 256 samples                         -> OUT raw float
//   stream-spectral      spectral, streamed in blocks of 256 samples                              -> OUT raw float
//   rnnoise-suppressor   the RNNoise suppressor alone as the live chain runs it (the model with its -> OUT raw float
//                        voice gate and level logic, NoiseSuppressor::process sample by sample), streamed
//   spectral-suppressor  the spectral suppressor alone (level 2), NoiseSuppressor::process sample  -> OUT raw float
//                        by sample, streamed
//   rnnoise              RNNoise's model alone, frame by frame in 16-bit scale, with its one      -> OUT raw float
//                        frame of lag, streamed as RNNoise's own example program runs it
//   mp3                  the MP3 export of the take (192 kbit/s CBR)                             -> OUT .mp3

#include "audio/Mp3Export.h"
#include "dsp/ChainParams.h"
#include "dsp/DspChain.h"
#include "dsp/NoiseSuppressor.h"
#include "dsp/RnnoiseModel.h"

#include "../BenchSupport.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <memory>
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

/** Every stage on, with the equaliser's bands lifting and cutting; the suppressor at `noiseLevel` (0 leaves it
    out) with RNNoise. */
vlp::ChainParams everyStage (int noiseLevel)
{
    vlp::ChainParams p = vlp::makeDefaultParams();
    p.hum.enabled = true;
    p.noise.level = noiseLevel;
    p.noise.engine = 1;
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

/** RNNoise's model alone, streamed frame by frame from `in` to `out`; false when a file or the model fails. */
bool rnnoiseAlone (const char* inPath, const char* outPath)
{
    vlp::RnnoiseModel model;
    if (! model.create())
        return false;
    std::FILE* in = std::fopen (inPath, "rb");
    std::FILE* out = in != nullptr ? std::fopen (outPath, "wb") : nullptr;
    bool ok = out != nullptr;

    constexpr std::size_t kFrame = vlp::RnnoiseModel::kFrameSize;
    float frame[kFrame], denoised[kFrame];
    while (ok && std::fread (frame, sizeof (float), kFrame, in) == kFrame)
    {
        for (float& x : frame)
            x *= 32768.0f;
        model.processFrame (denoised, frame);
        for (float& x : denoised)
            x *= 1.0f / 32768.0f;
        ok = std::fwrite (denoised, sizeof (float), kFrame, out) == kFrame;
    }
    if (in != nullptr)
        std::fclose (in);
    if (out != nullptr)
        ok = std::fclose (out) == 0 && ok;
    return ok;
}

/** Streams IN to OUT in blocks of `blockSize` samples through `processBlock (float*, int)`; false when a file
    cannot be opened, read or written. A last short block is processed as it is. */
template <typename ProcessBlock>
bool streamBlocks (const char* inPath, const char* outPath, int blockSize, ProcessBlock&& processBlock)
{
    std::FILE* in = std::fopen (inPath, "rb");
    std::FILE* out = in != nullptr ? std::fopen (outPath, "wb") : nullptr;
    bool ok = out != nullptr;

    std::vector<float> block ((std::size_t)blockSize);
    while (ok)
    {
        const auto got = std::fread (block.data(), sizeof (float), block.size(), in);
        if (got == 0)
            break;
        processBlock (block.data(), (int)got);
        ok = std::fwrite (block.data(), sizeof (float), got, out) == got;
    }
    if (in != nullptr)
    {
        ok = std::ferror (in) == 0 && ok;
        std::fclose (in);
    }
    if (out != nullptr)
        ok = std::fclose (out) == 0 && ok;
    return ok;
}

constexpr int kLiveBlock = 256; // samples: the engine's default buffer size

/** The chain as the live path runs it: prepared for one block size, fed block by block. */
bool streamChain (const vlp::ChainParams& p, const char* inPath, const char* outPath)
{
    auto chain = std::make_unique<vlp::DspChain>();
    chain->applyParams (p);
    chain->prepare (kRate, kLiveBlock);
    return streamBlocks (inPath, outPath, kLiveBlock, [&] (float* x, int n) { chain->process (x, n); });
}

/** The suppressor alone, sample by sample as the chain calls it, at level 2 with `engine` (0 spectral, 1 RNNoise with
    its voice gate); false when RNNoise is asked for and cannot run. */
bool streamSuppressor (int engine, const char* inPath, const char* outPath)
{
    vlp::NoiseSuppressor suppressor;
    suppressor.prepare (kRate);
    suppressor.setEngine (engine);
    suppressor.setLevel (2);
    if (engine == 1 && ! suppressor.isRnnoiseActive())
        return false;
    return streamBlocks (inPath, outPath, kLiveBlock, [&] (float* x, int n) {
        for (int i = 0; i < n; ++i)
            x[i] = suppressor.process (x[i]);
    });
}

/** The parameters of a chain mode (with or without the "stream-" prefix); false for other modes. */
bool chainParamsFor (std::string mode, vlp::ChainParams& p)
{
    if (mode.rfind ("stream-", 0) == 0)
        mode = mode.substr (7);
    if (mode == "chain-nosup")
        p = everyStage (0);
    else if (mode == "chain-rnnoise")
        p = everyStage (2);
    else if (mode == "spectral")
        p = spectralAlone();
    else
        return false;
    return true;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: vlp_render [stream-]chain-nosup|[stream-]chain-rnnoise|[stream-]spectral|rnnoise-suppressor|"
                              "spectral-suppressor|rnnoise|mp3 IN.f32 OUT\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "rnnoise" || mode == "rnnoise-suppressor" || mode == "spectral-suppressor")
    {
        const bool ok = mode == "rnnoise" ? rnnoiseAlone (argv[2], argv[3])
                                          : streamSuppressor (mode == "rnnoise-suppressor" ? 1 : 0, argv[2], argv[3]);
        if (ok)
            return 0;
        std::fprintf (stderr, "the suppressor could not denoise %s into %s\n", argv[2], argv[3]);
        return 1;
    }

    vlp::ChainParams p;
    if (mode.rfind ("stream-", 0) == 0)
    {
        if (! chainParamsFor (mode, p))
        {
            std::fprintf (stderr, "unknown mode %s\n", mode.c_str());
            return 2;
        }
        if (streamChain (p, argv[2], argv[3]))
            return 0;
        std::fprintf (stderr, "cannot render %s into %s\n", argv[2], argv[3]);
        return 1;
    }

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

    if (! chainParamsFor (mode, p))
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
