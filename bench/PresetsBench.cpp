// Presets, share codes and their refusals: making and importing a code, refusing inflation bombs (time and
// the heap they take), and listing 500 user presets.

#include "StateRig.h"
#include "dsp/FactoryPresets.h"
#include "state/PresetFile.h"
#include "state/ShareCode.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <atomic>
#include <malloc.h>
#include <memory>
#include <vector>

//==============================================================================
// The heap a piece of code takes at its peak: malloc and friends counted while a HeapPeak lives. Everything in
// the process allocates through these (the framework, zlib, the standard library); counting is off otherwise.

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void __libc_free (void*);

namespace
{
std::atomic<bool> heapCounting {false};
std::atomic<long long> heapNow {0}, heapPeak {0};

void noteHeap (long long delta)
{
    const auto now = heapNow.fetch_add (delta, std::memory_order_relaxed) + delta;
    auto peak = heapPeak.load (std::memory_order_relaxed);
    while (now > peak && ! heapPeak.compare_exchange_weak (peak, now, std::memory_order_relaxed))
    {
    }
}

/** Counts the heap from its construction; peakBytes is the most that was in use above the start. */
struct HeapPeak
{
    HeapPeak()
    {
        heapNow = 0;
        heapPeak = 0;
        heapCounting = true;
    }
    ~HeapPeak() { heapCounting = false; }
    long long peakBytes() const { return heapPeak.load(); }
};
} // namespace

extern "C"
{
void* malloc (size_t size)
{
    auto* p = __libc_malloc (size);
    if (p != nullptr && heapCounting.load (std::memory_order_relaxed))
        noteHeap ((long long)malloc_usable_size (p));
    return p;
}

void* calloc (size_t count, size_t size)
{
    auto* p = __libc_calloc (count, size);
    if (p != nullptr && heapCounting.load (std::memory_order_relaxed))
        noteHeap ((long long)malloc_usable_size (p));
    return p;
}

void* realloc (void* old, size_t size)
{
    const auto before = old != nullptr ? (long long)malloc_usable_size (old) : 0;
    auto* p = __libc_realloc (old, size);
    if (heapCounting.load (std::memory_order_relaxed) && (p != nullptr || size == 0))
        noteHeap ((p != nullptr ? (long long)malloc_usable_size (p) : 0) - before);
    return p;
}

void free (void* p)
{
    if (p != nullptr && heapCounting.load (std::memory_order_relaxed))
        noteHeap (-(long long)malloc_usable_size (p));
    __libc_free (p);
}
}

namespace
{

using PresetRig = vlp::bench::StateRig;

vlp::PresetEntry gamingPro()
{
    const auto& preset = vlp::factoryPresets()[2];
    return {preset.name, preset.description, true, {}, preset.params};
}

/** A code whose zlib stream inflates to `inflatedBytes` zero bytes, compressed in pieces (no 1 GB buffer). */
juce::String bombCode (size_t inflatedBytes)
{
    z_stream stream {};
    deflateInit (&stream, 9);
    std::vector<Bytef> zeros (1 << 20, 0), out (1 << 20);
    juce::MemoryOutputStream compressed;
    size_t left = inflatedBytes;

    for (;;)
    {
        const auto chunk = std::min (left, zeros.size());
        left -= chunk;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = zeros.data();
        stream.avail_in = (uInt)chunk;
        do
        {
            stream.next_out = out.data();
            stream.avail_out = (uInt)out.size();
            deflate (&stream, flush);
            compressed.write (out.data(), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd (&stream);
    return juce::String (vlp::ShareCode::kPrefix) + juce::Base64::toBase64 (compressed.getData(), compressed.getDataSize());
}

//==============================================================================

void BM_MakeShareCode (benchmark::State& bench)
{
    PresetRig rig;
    const auto entry = gamingPro();
    for (auto _ : bench)
        benchmark::DoNotOptimize (rig.state->makeShareCode (entry));
}
BENCHMARK (BM_MakeShareCode)->Unit (benchmark::kMicrosecond);

/** Reading a code into the preset it carries, without the file. */
void BM_DecodeShareCode (benchmark::State& bench)
{
    PresetRig rig;
    const auto code = rig.state->makeShareCode (gamingPro());
    for (auto _ : bench)
    {
        juce::var decoded;
        juce::String name;
        if (vlp::ShareCode::decode (code, decoded).isNotEmpty())
            bench.SkipWithError ("the code did not decode");
        benchmark::DoNotOptimize (vlp::ShareCode::makePresetObject (decoded, name));
    }
}
BENCHMARK (BM_DecodeShareCode)->Unit (benchmark::kMicrosecond);

/** The whole import: decode, a free file name and the safe write with its flush to the disk. */
void BM_ImportShareCode (benchmark::State& bench)
{
    PresetRig rig;
    const auto code = rig.state->makeShareCode (gamingPro());
    const auto folder = vlp::PresetFile::getFolder();
    for (auto _ : bench)
    {
        juce::String name;
        if (rig.state->importShareCode (code, name).isNotEmpty())
            bench.SkipWithError ("the import failed");
        bench.PauseTiming();
        folder.getChildFile (name + ".vlpreset").deleteFile(); // the same free name every time
        folder.getChildFile ("Gaming Pro (geteilt).vlpreset").deleteFile();
        bench.ResumeTiming();
    }
}
BENCHMARK (BM_ImportShareCode)->Unit (benchmark::kMicrosecond);

/**
    Codes whose stream inflates to the argument's MB of zeros. The 1 GB bomb (a code of about 1.4 MB) is refused
    by its length before anything is decoded; the 90 MB one (about 120 KB, within the code limit) is decoded
    and refused at the inflation cap.
*/
void BM_RefuseInflationBomb (benchmark::State& bench)
{
    const auto code = bombCode ((size_t)bench.range (0) << 20);
    long long peak = 0;
    for (auto _ : bench)
    {
        juce::var decoded;
        HeapPeak heap;
        const auto error = vlp::ShareCode::decode (code, decoded);
        peak = std::max (peak, heap.peakBytes());
        if (error != vlp::ShareCode::brokenCodeMessage())
            bench.SkipWithError ("the bomb was not refused");
    }
    bench.counters["codeKB"] = (double)code.getNumBytesAsUTF8() / 1024.0;
    bench.counters["peakHeapKB"] = (double)peak / 1024.0;
}
BENCHMARK (BM_RefuseInflationBomb)->Arg (1024)->Arg (90)->Unit (benchmark::kMillisecond);

void BM_ListFiveHundredUserPresets (benchmark::State& bench)
{
    PresetRig rig;
    const auto folder = vlp::PresetFile::getFolder();
    for (int i = 0; i < 500; ++i)
    {
        auto params = vlp::factoryPresets()[(size_t)(i % 12)].params;
        params.output.gainDb = (float)(i % 10) - 5.0f;
        const auto name = "Preset Nummer " + juce::String (i);
        vlp::PresetFile::write (vlp::PresetFile::fileFor (folder, name), vlp::PresetFile::makeObject (name, "", params));
    }

    for (auto _ : bench)
    {
        const auto list = rig.state->listPresets();
        if (list.size() != 512)
            bench.SkipWithError ("not every preset was listed");
        benchmark::DoNotOptimize (list.getRawDataPointer());
    }
}
BENCHMARK (BM_ListFiveHundredUserPresets)->Unit (benchmark::kMillisecond);

/** The first list of a program run: no file has been read yet, so all 500 are parsed. */
void BM_ListFiveHundredUserPresetsFirstCall (benchmark::State& bench)
{
    PresetRig rig;
    const auto folder = vlp::PresetFile::getFolder();
    for (int i = 0; i < 500; ++i)
    {
        const auto name = "Preset Nummer " + juce::String (i);
        vlp::PresetFile::write (vlp::PresetFile::fileFor (folder, name),
                                vlp::PresetFile::makeObject (name, "", vlp::factoryPresets()[(size_t)(i % 12)].params));
    }

    for (auto _ : bench)
    {
        bench.PauseTiming();
        rig.state.reset();
        rig.state = std::make_unique<vlp::AppState> (*rig.engine);
        rig.state->stopTimer();
        bench.ResumeTiming();

        const auto list = rig.state->listPresets();
        if (list.size() != 512)
            bench.SkipWithError ("not every preset was listed");
        benchmark::DoNotOptimize (list.getRawDataPointer());
    }
}
BENCHMARK (BM_ListFiveHundredUserPresetsFirstCall)->Unit (benchmark::kMillisecond);

} // namespace
