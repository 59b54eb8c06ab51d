#include "audio/WavLayout.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlp
{

namespace
{
constexpr int kMaxChunks = 4096;
constexpr std::uint32_t kUnknownSize32 = 0xffffffffu;

std::uint32_t chunkId (const char* name) noexcept
{
    return juce::ByteOrder::littleEndianInt (name);
}

/** True when chunks and nothing else run from `position` to the stream's end (a last pad byte may be missing). */
bool onlyChunksFollow (juce::InputStream& in, std::int64_t position, std::int64_t total)
{
    for (int chunk = 0; chunk < kMaxChunks && position < total; ++chunk)
    {
        if (position + 8 > total || ! in.setPosition (position))
            return false;
        char id[4];
        if (in.read (id, 4) != 4)
            return false;
        for (const char c : id)
            if (c < 0x20 || c > 0x7e)
                return false;
        const auto size = (std::uint32_t) in.readInt();
        position += 8 + (std::int64_t) size;
        if (position > total)
            return false;
        position += size & 1;
    }
    return position >= total;
}

bool writeLittleEndian (int fd, std::int64_t position, std::uint64_t value, int bytes)
{
    char buffer[8];
    for (int i = 0; i < bytes; ++i)
        buffer[i] = (char)((value >> (8 * i)) & 0xff);
    return ::pwrite (fd, buffer, (size_t)bytes, (off_t)position) == bytes;
}
} // namespace

WavLayout WavLayout::read (juce::InputStream& in)
{
    WavLayout layout;
    const auto total = in.getTotalLength();
    if (! in.setPosition (0) || total < 12)
        return layout;

    const auto riff = (std::uint32_t)in.readInt();
    in.readInt(); // the RIFF length: recomputed from the file when needed
    if ((riff != chunkId ("RIFF") && riff != chunkId ("RF64")) || (std::uint32_t)in.readInt() != chunkId ("WAVE"))
        return layout;
    layout.rf64 = riff == chunkId ("RF64");

    std::int64_t ds64DataBytes = -1;
    bool haveFormat = false;
    bool roomForLengths = false; // the first chunk is the ds64 chunk or room for one, as a recording's writer leaves
    std::int64_t position = 12;

    for (int chunk = 0; chunk < kMaxChunks && position + 8 <= total; ++chunk)
    {
        if (! in.setPosition (position))
            return layout;
        const auto id = (std::uint32_t)in.readInt();
        const auto size = (std::uint32_t)in.readInt();
        const auto body = position + 8;

        if (chunk == 0)
            roomForLengths = (id == chunkId ("ds64") || id == chunkId ("JUNK")) && size >= 28;
        if (chunk == 0 && id == chunkId ("JUNK") && size >= 28)
        {
            layout.junkBody = body;
            layout.junkSize = size;
        }

        if (id == chunkId ("ds64") && size >= 16 && body + 16 <= total)
        {
            layout.ds64Body = body;
            in.readInt64(); // the RIFF length
            ds64DataBytes = in.readInt64();
        }
        else if (id == chunkId ("fmt ") && size >= 16 && body + 16 <= total)
        {
            in.readShort(); // the format tag
            const int channels = (juce::uint16)in.readShort();
            in.readInt();   // the rate
            in.readInt();   // bytes per second
            const int blockAlign = (juce::uint16)in.readShort();
            const int bits = (juce::uint16)in.readShort();
            layout.bytesPerFrame = blockAlign > 0 ? blockAlign : channels * ((bits + 7) / 8);
            haveFormat = layout.bytesPerFrame > 0;
        }
        else if (id == chunkId ("data"))
        {
            layout.dataSizeField = position + 4;
            layout.dataOffset = body;
            layout.claimedDataBytes = layout.rf64 && size == kUnknownSize32 && ds64DataBytes >= 0
                                          ? ds64DataBytes
                                          : (std::int64_t)size;
            layout.valid = haveFormat;
            if (! layout.rf64)
                layout.ds64Body = 0;
            else
                layout.junkBody = 0;

            // A recording's writer brings the lengths up to date only now and then and when it closes: after a crash
            // the file goes on past what the header claims, with samples rather than chunks.
            const auto claimEnd = body + layout.claimedDataBytes + (layout.claimedDataBytes & 1);
            layout.claimStale = layout.valid && roomForLengths && layout.claimedDataBytes >= 0 && claimEnd < total
                                && (total - body) / layout.bytesPerFrame > layout.claimedFrames()
                                && ! onlyChunksFollow (in, claimEnd, total);
            return layout;
        }

        position = body + (std::int64_t)size + (size & 1);
    }
    return layout;
}

WavLayout WavLayout::read (const juce::File& file)
{
    if (! isRegularFile (file))
        return {};
    juce::FileInputStream in (file);
    return in.openedOk() ? read (in) : WavLayout();
}

std::int64_t WavLayout::claimedFrames() const noexcept
{
    return valid ? std::max<std::int64_t> (claimedDataBytes, 0) / bytesPerFrame : 0;
}

std::int64_t WavLayout::framesPresent (std::int64_t fileBytes) const noexcept
{
    if (! valid)
        return 0;
    const auto present = std::max<std::int64_t> (fileBytes - dataOffset, 0) / bytesPerFrame;
    return std::min (present, claimedFrames());
}

std::int64_t WavLayout::framesRecorded (std::int64_t fileBytes) const noexcept
{
    if (! claimStale)
        return framesPresent (fileBytes);
    return std::max<std::int64_t> (fileBytes - dataOffset, 0) / bytesPerFrame;
}

bool cutWavFile (const juce::File& file, std::int64_t frames)
{
    auto layout = WavLayout::read (file);
    if (! layout.valid || frames < 0)
        return false;

    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;

    struct stat info {};
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
    const auto dataBytes = std::min (frames, layout.framesRecorded (info.st_size)) * layout.bytesPerFrame;
    // A data chunk of odd length is followed by a pad byte: written where the file already has the byte, else
    // the last frame goes (frames of an odd size only).
    auto keptBytes = dataBytes;
    auto end = layout.dataOffset + keptBytes;
    const bool padInPlace = (keptBytes & 1) != 0 && end < info.st_size;
    if ((keptBytes & 1) != 0 && ! padInPlace)
        end = layout.dataOffset + (keptBytes -= layout.bytesPerFrame);
    else if (padInPlace)
        ++end;

    // Lengths past 32 bits need a ds64 chunk: it takes the place of the room a recording's writer left for it.
    // Without that room the file is left as it is.
    constexpr std::int64_t kMax32 = 0xffffffffLL;
    const bool toRf64 = ! layout.rf64 && (end - 8 > kMax32 || keptBytes > kMax32);
    ok = ok && (! toRf64 || layout.junkBody > 0);
    if (padInPlace)
        ok = ok && writeLittleEndian (fd, end - 1, 0, 1);

    if (ok && toRf64)
    {
        // What the ds64 chunk does not need stays a "JUNK" chunk of its own, or is part of the ds64 chunk.
        const auto rest = (std::int64_t) layout.junkSize - 28;
        const auto ds64Size = rest >= 8 ? 28 : (std::int64_t) layout.junkSize;
        ok = writeLittleEndian (fd, 0, juce::ByteOrder::littleEndianInt ("RF64"), 4)
             && writeLittleEndian (fd, layout.junkBody - 8, juce::ByteOrder::littleEndianInt ("ds64"), 4)
             && writeLittleEndian (fd, layout.junkBody - 4, (std::uint64_t) ds64Size, 4)
             && writeLittleEndian (fd, layout.junkBody + 16, (std::uint64_t) (keptBytes / layout.bytesPerFrame), 8)
             && writeLittleEndian (fd, layout.junkBody + 24, 0, 4);
        if (rest >= 8)
            ok = ok && writeLittleEndian (fd, layout.junkBody + 28, juce::ByteOrder::littleEndianInt ("JUNK"), 4)
                 && writeLittleEndian (fd, layout.junkBody + 32, (std::uint64_t) (rest - 8), 4);
        layout.rf64 = true;
        layout.ds64Body = layout.junkBody;
    }

    ok = ok && ::ftruncate (fd, (off_t)end) == 0;
    // An RF64 file's sizes stand in its ds64 chunk; the 32-bit fields say so (all ones), or a reader takes them.
    if (layout.rf64)
        ok = ok && layout.ds64Body > 0 && writeLittleEndian (fd, layout.ds64Body, (std::uint64_t)(end - 8), 8)
             && writeLittleEndian (fd, layout.ds64Body + 8, (std::uint64_t)keptBytes, 8)
             && writeLittleEndian (fd, 4, kUnknownSize32, 4) && writeLittleEndian (fd, layout.dataSizeField, kUnknownSize32, 4);
    else
        ok = ok && writeLittleEndian (fd, 4, (std::uint64_t)(end - 8), 4)
             && writeLittleEndian (fd, layout.dataSizeField, (std::uint64_t)keptBytes, 4);
    ok = ::fsync (fd) == 0 && ok;
    return ::close (fd) == 0 && ok;
}

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return file.getFullPathName().isNotEmpty() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
           && S_ISREG (info.st_mode);
}

} // namespace vlp
