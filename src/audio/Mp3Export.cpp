#include "Mp3Export.h"

#include <lame/lame.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include <unistd.h>

namespace vlp
{

/*
    Failure codes of the MP3 export. The user never sees a code: failureText says what failed (the file, with
    the system's reason, or the encoder, with LAME's own negative code):

    | cause                                                         | code                          |
    |---------------------------------------------------------------|-------------------------------|
    | lame_init gives no encoder                                    | 0x8007000E (out of memory)    |
    | our own buffers cannot be allocated                           | 0x8007000E                    |
    | lame_init_params refuses mono 192 kbit/s CBR at the rate      | 0xC00D36B4 (no matching type) |
    | lame_encode_buffer / lame_encode_flush return a negative code | the code as 32-bit two's      |
    |   -1 output buffer too small, -2 LAME out of memory,          |   complement: 0xFFFFFFFF,     |
    |   -3 parameters not initialised, -4 psychoacoustic failure    |   0xFFFFFFFE, 0xFFFFFFFD,     |
    |                                                               |   0xFFFFFFFC                  |
    | lame_get_lametag_frame needs more room than a frame           | 0xFFFFFFFF (buffer too small) |
    | creating, writing, syncing, closing or renaming the file      | 0x80070000 | errno, e.g.      |
    |   fails (errno of the failing call)                           |   ENOENT 0x80070002,          |
    |                                                               |   ENOTDIR 0x80070014,         |
    |                                                               |   EFBIG 0x8007001B,           |
    |                                                               |   ENOSPC 0x8007001C           |

    The out-of-memory and no-matching-type codes are the ones the platform encoders of other systems
    report for the same causes, so a code means the same on every system.
*/
namespace
{
constexpr std::uint32_t kOutOfMemoryCode = 0x8007000Eu;
constexpr std::uint32_t kNoMatchingTypeCode = 0xC00D36B4u;
constexpr std::uint32_t kFileErrorBase = 0x80070000u;

constexpr int kBitRateKbps = 192;
constexpr double kResampleRateHz = 48000.0;
constexpr int kMaxLameTagBytes = 2880; // a layer III frame is never longer

std::uint32_t lameCode (int negativeResult) noexcept
{
    return (std::uint32_t)negativeResult;
}

std::uint32_t fileErrorCode (int errorNumber) noexcept
{
    return kFileErrorBase | ((std::uint32_t)errorNumber & 0xFFFFu);
}

/** Why a file could not be written, in the user's words; the system's own words for a rarer cause. */
juce::String fileFailureReason (int errorNumber)
{
    switch (errorNumber)
    {
        case ENOENT: return "Der Ordner existiert nicht.";
        case ENOTDIR: return "Ein Teil des Pfades ist kein Ordner.";
        case EISDIR: return "Am Ziel liegt ein Ordner.";
        case EACCES:
        case EPERM: return juce::String::fromUTF8 ("Keine Schreibrechte für diesen Ordner.");
        case EROFS: return juce::String::fromUTF8 ("Der Datenträger ist schreibgeschützt.");
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return juce::String::fromUTF8 ("Auf dem Datenträger ist nicht genug Platz.");
        default: return juce::String (std::strerror (errorNumber)) + ".";
    }
}

/** What failed, said the Linux way: the file and the system's reason, or the encoder and its own code. */
juce::String failureText (std::uint32_t code)
{
    if (code == kOutOfMemoryCode)
        return "MP3-Export fehlgeschlagen: nicht genug Arbeitsspeicher.";
    if (code == kNoMatchingTypeCode)
        return "MP3-Export fehlgeschlagen: Der Kodierer nimmt diese Abtastrate nicht an.";
    if ((code & 0xFFFF0000u) == kFileErrorBase)
        return "Die MP3-Datei konnte nicht geschrieben werden: " + fileFailureReason ((int)(code & 0xFFFFu));
    return "MP3-Export fehlgeschlagen: Der Kodierer meldet den Fehler " + juce::String ((int)code) + ".";
}

juce::String invalidRateText()
{
    return juce::String::fromUTF8 ("Ungültige Abtastrate für den MP3-Export.");
}

/** Owns one LAME encoder. */
struct LameDeleter
{
    void operator() (lame_global_flags* g) const noexcept { lame_close (g); }
};
using LamePtr = std::unique_ptr<lame_global_flags, LameDeleter>;

void ignoreLameMessage (const char*, va_list)
{
}

/** The temporary output file next to the target; removed again unless it was renamed. */
struct TemporaryOutput
{
    juce::File file;
    std::FILE* stream = nullptr;
    bool renamed = false;

    ~TemporaryOutput()
    {
        if (stream != nullptr)
            std::fclose (stream);
        if (! renamed && file != juce::File())
            std::remove (file.getFullPathName().toRawUTF8());
    }
};

juce::File makeTemporarySibling (const juce::File& target)
{
    // A hidden name in the target's folder, so that the final rename never crosses file systems.
    for (;;)
    {
        auto candidate = target.getSiblingFile ("." + target.getFileNameWithoutExtension() + ".tmp-" +
                                                juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) +
                                                target.getFileExtension());
        if (! candidate.exists())
            return candidate;
    }
}

} // namespace

std::int16_t mp3PcmSample (float x) noexcept
{
    if (std::isnan (x))
        return 0;
    const float clamped = std::clamp (x, -1.0f, 1.0f);
    return (std::int16_t)std::lround (clamped * 32767.0f);
}

std::uint32_t pickMp3OutputType (void* encoder, int rate)
{
    auto* g = static_cast<lame_global_flags*> (encoder);
    if (g == nullptr)
        return kOutOfMemoryCode;

    lame_set_msgf (g, ignoreLameMessage);
    lame_set_debugf (g, ignoreLameMessage);
    lame_set_errorf (g, ignoreLameMessage);

    lame_set_num_channels (g, 1);
    lame_set_in_samplerate (g, rate);
    lame_set_out_samplerate (g, rate);
    lame_set_mode (g, MONO);
    lame_set_VBR (g, vbr_off);
    lame_set_brate (g, kBitRateKbps);
    lame_set_bWriteVbrTag (g, 1); // the "Info" frame: exact length for decoders (delay and padding)
    lame_set_write_id3tag_automatic (g, 0);

    if (lame_init_params (g) < 0 || lame_get_out_samplerate (g) != rate || lame_get_brate (g) != kBitRateKbps)
        return kNoMatchingTypeCode;

    return 0;
}

juce::String exportMp3 (const float* samples, int count, double sampleRate, const juce::File& path)
{
    if (samples == nullptr || count <= 0)
        return "Keine Audiodaten.";

    return exportMp3 (
        [samples] (std::int64_t start, int n, float* destination)
        {
            std::copy (samples + start, samples + start + n, destination);
            return true;
        },
        count, sampleRate, path);
}

juce::String exportMp3 (const Mp3SampleReader& read, std::int64_t count, double sampleRate, const juce::File& path,
                        const std::atomic<bool>* cancel)
{
    if (count <= 0)
        return "Keine Audiodaten.";

    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return invalidRateText();

    // The encoder gets the take itself, or the take resampled to 48000 Hz by linear interpolation; either way
    // it is read chunk by chunk, so that a long take needs no copy of its own.
    bool resampled = false;
    double ratio = 1.0; // input samples per encoded sample
    std::int64_t encodedCount = count;

    int rate = 0;
    const double rounded = std::round (sampleRate); // halves away from zero
    if (rounded == 32000.0 || rounded == 44100.0 || rounded == 48000.0)
    {
        rate = (int)rounded;
    }
    else
    {
        resampled = true;
        ratio = sampleRate / kResampleRateHz;
        const double newCount = std::trunc ((double)count / ratio);
        if (newCount > (double)std::numeric_limits<int>::max()) // more than twelve hours: a rate that makes no sense
            return invalidRateText();
        encodedCount = (std::int64_t)newCount;
        rate = (int)kResampleRateHz;
        if (encodedCount <= 0)
            return "Keine Audiodaten.";
    }

    LamePtr encoder (lame_init());
    if (encoder == nullptr)
        return failureText (kOutOfMemoryCode);

    if (const auto code = pickMp3OutputType (encoder.get(), rate); code != 0)
        return failureText (code);

    const int chunk = std::max (1, rate / 10); // 100 ms per encoder call
    std::vector<short> pcm;
    std::vector<unsigned char> mp3;
    std::vector<float> input;
    try
    {
        pcm.resize ((size_t)chunk);
        mp3.resize ((size_t)(chunk + chunk / 4 + 7200)); // LAME's worst case for one call
        input.resize ((size_t)(resampled ? std::ceil ((double)chunk * ratio) + 2.0 : chunk));
    }
    catch (const std::bad_alloc&)
    {
        return failureText (kOutOfMemoryCode);
    }

    TemporaryOutput out;
    out.file = makeTemporarySibling (path);
    out.stream = std::fopen (out.file.getFullPathName().toRawUTF8(), "wbx");
    if (out.stream == nullptr)
        return failureText (fileErrorCode (errno));

    auto writeBytes = [&out] (const unsigned char* data, int size) -> std::uint32_t
    {
        errno = 0;
        if (size > 0 && std::fwrite (data, 1, (size_t)size, out.stream) != (size_t)size)
            return fileErrorCode (errno != 0 ? errno : EIO);
        return 0;
    };

    for (std::int64_t done = 0; done < encodedCount;)
    {
        if (cancel != nullptr && cancel->load())
            return "Export abgebrochen.";

        const int c = (int)std::min<std::int64_t> (chunk, encodedCount - done);
        if (! resampled)
        {
            if (! read (done, c, input.data()))
                return failureText (fileErrorCode (EIO));
            for (int i = 0; i < c; ++i)
                pcm[(size_t)i] = mp3PcmSample (input[(size_t)i]);
        }
        else
        {
            // The input samples this chunk interpolates between, read at once.
            const auto first = (std::int64_t)((double)done * ratio);
            const auto last = std::min ((std::int64_t)((double)(done + c - 1) * ratio) + 1, count - 1);
            const int span = (int)(last - first + 1);
            if ((size_t)span > input.size())
                input.resize ((size_t)span);
            if (! read (first, span, input.data()))
                return failureText (fileErrorCode (EIO));

            for (int i = 0; i < c; ++i)
            {
                const double p = (double)(done + i) * ratio;
                const auto k = (std::int64_t)p;
                const float a = input[(size_t)(std::min (k, count - 1) - first)];
                const float b = input[(size_t)(std::min (k + 1, count - 1) - first)];
                pcm[(size_t)i] = mp3PcmSample (a + (b - a) * (float)(p - (double)k));
            }
        }

        const int bytes = lame_encode_buffer (encoder.get(), pcm.data(), nullptr, c, mp3.data(), (int)mp3.size());
        if (bytes < 0)
            return failureText (lameCode (bytes));
        if (const auto code = writeBytes (mp3.data(), bytes); code != 0)
            return failureText (code);
        done += c;
    }

    const int tail = lame_encode_flush (encoder.get(), mp3.data(), (int)mp3.size());
    if (tail < 0)
        return failureText (lameCode (tail));
    if (const auto code = writeBytes (mp3.data(), tail); code != 0)
        return failureText (code);

    // LAME began the stream with an empty frame; it now becomes the tag frame with the final length.
    unsigned char tag[kMaxLameTagBytes];
    const size_t tagBytes = lame_get_lametag_frame (encoder.get(), tag, sizeof (tag));
    if (tagBytes > sizeof (tag))
        return failureText (lameCode (-1));
    if (tagBytes > 0)
    {
        if (std::fseek (out.stream, 0, SEEK_SET) != 0)
            return failureText (fileErrorCode (errno));
        if (const auto code = writeBytes (tag, (int)tagBytes); code != 0)
            return failureText (code);
    }

    if (std::fflush (out.stream) != 0)
        return failureText (fileErrorCode (errno));
    if (::fsync (fileno (out.stream)) != 0)
        return failureText (fileErrorCode (errno));
    const int closeResult = std::fclose (out.stream);
    out.stream = nullptr;
    if (closeResult != 0)
        return failureText (fileErrorCode (errno));

    if (std::rename (out.file.getFullPathName().toRawUTF8(), path.getFullPathName().toRawUTF8()) != 0)
        return failureText (fileErrorCode (errno));
    out.renamed = true;

    return {};
}

} // namespace vlp
