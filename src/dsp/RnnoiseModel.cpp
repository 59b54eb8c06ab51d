#include "RnnoiseModel.h"

#include "RnnoiseKernels.h"
#include "ScopedFlushDenormals.h"
#include "rnnoise.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/mman.h>

// The module's imports ('a'.'a' and 'a'.'b'): what the WebAssembly build expects from its host.
struct Z_a_instance_t
{
    Z_rnnoise_instance_t* module = nullptr;
    bool nativeKernels = true; // the layers, the pitch correlation and the FFT in RnnoiseKernels
    vlp::rnnoise::FftPlan fftPlan;
};

// Where the translated module keeps the table its tansig_approx interpolates.
extern "C" u32 vlp_rnnoise_tansig_table (void);

namespace
{

// Where a trap inside the module returns to: the innermost call on this thread, or none.
thread_local std::jmp_buf* trapTarget = nullptr;

constexpr std::uint64_t kPageBytes = 65536;

const float* tansigTable (Z_rnnoise_instance_t* module)
{
    return reinterpret_cast<const float*> (module->w2c_c.data + vlp_rnnoise_tansig_table());
}

} // namespace

extern "C"
{

    [[noreturn]] void vlp_rnnoise_trap (wasm_rt_trap_t)
    {
        if (trapTarget != nullptr)
            std::longjmp (*trapTarget, 1);
        std::abort();
    }

    /** emscripten_resize_heap: grows the linear memory to at least `requested` bytes; 1 on success. */
    u32 Z_aZ_a (Z_a_instance_t* host, u32 requested)
    {
        wasm_rt_memory_t& memory = host->module->w2c_c;
        if ((std::uint64_t)requested <= memory.size)
            return 1;

        const std::uint64_t pages = ((std::uint64_t)requested + kPageBytes - 1) / kPageBytes;
        if (pages > memory.max_pages)
            return 0;
        return wasm_rt_grow_memory (&memory, (u32)(pages - memory.pages)) != (u32)-1 ? 1 : 0;
    }

    /** emscripten_memcpy_big: memmove inside the linear memory; a range outside it traps. */
    void Z_aZ_b (Z_a_instance_t* host, u32 destination, u32 source, u32 count)
    {
        wasm_rt_memory_t& memory = host->module->w2c_c;
        if ((std::uint64_t)destination + count > memory.size || (std::uint64_t)source + count > memory.size)
            vlp_rnnoise_trap (WASM_RT_TRAP_OOB);
        std::memmove (memory.data + destination, memory.data + source, count);
    }

    /** The hooks in front of the module's compute_gru, compute_dense, celt_pitch_xcorr and opus_fft_c: 1 when done here. */
    int vlp_rnnoise_native_gru (Z_rnnoise_instance_t* module, u32 layer, u32 state, u32 input)
    {
        return module->Z_a_instance->nativeKernels
               && vlp::rnnoise::computeGru (module->w2c_c.data, layer, state, input, tansigTable (module));
    }

    int vlp_rnnoise_native_dense (Z_rnnoise_instance_t* module, u32 layer, u32 output, u32 input)
    {
        return module->Z_a_instance->nativeKernels
               && vlp::rnnoise::computeDense (module->w2c_c.data, layer, output, input, tansigTable (module));
    }

    int vlp_rnnoise_native_xcorr (Z_rnnoise_instance_t* module, u32 x, u32 y, u32 xcorr, u32 len, u32 maxPitch)
    {
        return module->Z_a_instance->nativeKernels
               && vlp::rnnoise::pitchXcorr (module->w2c_c.data, x, y, xcorr, (s32) len, (s32) maxPitch);
    }

    int vlp_rnnoise_native_fft (Z_rnnoise_instance_t* module, u32 state, u32 input, u32 output)
    {
        Z_a_instance_t& host = *module->Z_a_instance;
        return host.nativeKernels && vlp::rnnoise::fft (module->w2c_c.data, state, input, output, host.fftPlan);
    }

} // extern "C"

namespace vlp
{

struct RnnoiseModel::Instance
{
    Z_rnnoise_instance_t module{};
    Z_a_instance_t host{};
    bool instantiated = false;
    u32 state = 0;       // DenoiseState* inside the linear memory, 0 = none
    u32 inBuffer = 0;    // kFrameSize floats inside the linear memory
    u32 outBuffer = 0;   // kFrameSize floats inside the linear memory
    bool failed = false; // the module trapped; it is not called again
};

namespace
{

void initialiseRuntimeOnce()
{
    static std::once_flag once;
    std::call_once (once,
                    []
                    {
                        wasm_rt_init();
                        Z_rnnoise_init_module();
                    });
}

// Runs call inside the module; false when it trapped. The module's state is unusable after a trap.
template <typename Call> bool callModule (Call&& call) noexcept
{
    std::jmp_buf target;
    std::jmp_buf* const outer = trapTarget;
    trapTarget = &target;

    // Nothing with a destructor lives between here and the trap: only generated C code runs in between.
    if (setjmp (target) == 0)
    {
        call();
        trapTarget = outer;
        return true;
    }

    trapTarget = outer;
    return false;
}

} // namespace

RnnoiseModel::RnnoiseModel() noexcept = default;

RnnoiseModel::~RnnoiseModel()
{
    destroy();
}

bool RnnoiseModel::create()
{
    if (isCreated())
        return true;

    destroy();
    initialiseRuntimeOnce();

    auto fresh = std::make_unique<Instance>();
    Instance& in = *fresh;
    in.host.module = &in.module;
    in.host.nativeKernels = nativeKernels;
    Z_rnnoise_instantiate (&in.module, &in.host);
    in.instantiated = true;
    instance = std::move (fresh);

    const bool ok = callModule (
        [&in]
        {
            Z_rnnoiseZ_d (&in.module); // the module's constructors
            in.inBuffer = Z_rnnoiseZ_g (&in.module, (u32)(kFrameSize * sizeof (float)));
            in.outBuffer = Z_rnnoiseZ_g (&in.module, (u32)(kFrameSize * sizeof (float)));
            in.state = Z_rnnoiseZ_f (&in.module, 0);
        });

    if (! ok || in.state == 0 || in.inBuffer == 0 || in.outBuffer == 0)
    {
        destroy();
        return false;
    }

    previousInput.fill (0.0f);
    return true;
}

void RnnoiseModel::reset() noexcept
{
    previousInput.fill (0.0f);
    if (! isCreated())
        return;

    // This build's rnnoise_init allocates the network's state buffers afresh without freeing the old ones,
    // so a state is reset by replacing it; the freed blocks are reused, so the memory does not grow.
    Instance& in = *instance;
    const bool ok = callModule (
        [&in]
        {
            Z_rnnoiseZ_h (&in.module, in.state);
            in.state = 0;
            in.state = Z_rnnoiseZ_f (&in.module, 0);
        });
    if (! ok)
        in.failed = true;
}

float RnnoiseModel::processFrame (float* out, const float* in) noexcept
{
    if (instance == nullptr || instance->failed || instance->state == 0)
    {
        passThrough (out, in);
        return 1.0f;
    }

    const vlp::ScopedFlushDenormals noDenormals; // the network state decays into denormals on quiet input
    Instance& inst = *instance;
    constexpr size_t bytes = kFrameSize * sizeof (float);
    std::memcpy (inst.module.w2c_c.data + inst.inBuffer, in, bytes);

    float probability = 0.0f;
    const bool ok =
        callModule ([&inst, &probability]
                    { probability = Z_rnnoiseZ_j (&inst.module, inst.state, inst.outBuffer, inst.inBuffer); });

    if (! ok)
    {
        inst.failed = true;
        passThrough (out, in);
        return 1.0f;
    }

    std::memcpy (out, inst.module.w2c_c.data + inst.outBuffer, bytes);
    std::copy (in, in + kFrameSize, previousInput.begin());
    return std::clamp (probability, 0.0f, 1.0f);
}

void RnnoiseModel::passThrough (float* out, const float* in) noexcept
{
    std::copy (previousInput.begin(), previousInput.end(), out);
    std::copy (in, in + kFrameSize, previousInput.begin());
}

void RnnoiseModel::destroy() noexcept
{
    if (instance == nullptr)
        return;

    Instance& in = *instance;
    if (in.state != 0 && ! in.failed)
        callModule ([&in] { Z_rnnoiseZ_h (&in.module, in.state); });
    in.state = 0;

    if (in.instantiated)
    {
#if WASM_RT_MEMCHECK_SIGNAL_HANDLER
        // The runtime reserves 8 GiB of address space per memory but unmaps only the pages in use; give back
        // the rest of the reservation first, so that no other mapping can land in it in between.
        constexpr std::uint64_t kReservedBytes = 0x200000000ull;
        wasm_rt_memory_t& memory = in.module.w2c_c;
        if (memory.data != nullptr && memory.size < kReservedBytes)
            munmap (memory.data + memory.size, (size_t)(kReservedBytes - memory.size));
#endif
        Z_rnnoise_free (&in.module);
    }
    instance.reset();
}

bool RnnoiseModel::isCreated() const noexcept
{
    return instance != nullptr && instance->state != 0;
}

void RnnoiseModel::setNativeKernels (bool native) noexcept
{
    nativeKernels = native;
    if (instance != nullptr)
        instance->host.nativeKernels = native;
}

std::uint32_t RnnoiseModel::getMemoryPages() const noexcept
{
    return instance != nullptr ? instance->module.w2c_c.pages : 0;
}

} // namespace vlp
