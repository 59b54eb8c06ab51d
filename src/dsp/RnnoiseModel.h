#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace vlp
{

/**
    The RNNoise denoiser with its built-in model, in a module instance of its own so that two threads never
    share any state. Frames are 480 samples at 48 kHz in 16-bit scale; the denoised output lags the input by
    one frame.

    create and destroy allocate and belong to prepare time; reset and processFrame neither allocate nor lock.
    An instance belongs to one thread at a time.
*/
class RnnoiseModel
{
public:
    static constexpr int kFrameSize = 480;

    RnnoiseModel() noexcept;
    ~RnnoiseModel();

    /** Instantiates the module and creates a denoiser state; true when a state exists afterwards. */
    bool create();

    /** Returns the state to its freshly created condition (a new state inside the same instance). */
    void reset() noexcept;

    /**
        Denoises one frame of kFrameSize samples and returns the voice probability 0..1. Should the module
        ever fail (it traps or lost its state), the input passes through with the same one-frame lag and
        the probability reads 1.
    */
    float processFrame (float* out, const float* in) noexcept;

    /** Releases the state and the module instance. */
    void destroy() noexcept;

    bool isCreated() const noexcept;

    /**
        Whether the network's layers and the pitch correlation run as native code (the default) or as the
        module's translated code; both give bit-identical output. Takes effect with the next frame.
    */
    void setNativeKernels (bool native) noexcept;

    /** 64 KiB pages of the instance's linear memory, 0 without an instance. */
    std::uint32_t getMemoryPages() const noexcept;

private:
    struct Instance;

    void passThrough (float* out, const float* in) noexcept;

    std::unique_ptr<Instance> instance;
    bool nativeKernels = true;
    std::array<float, kFrameSize> previousInput{}; // 16-bit scale, for the pass-through after a failure

    RnnoiseModel (const RnnoiseModel&) = delete;
    RnnoiseModel& operator= (const RnnoiseModel&) = delete;
};

} // namespace vlp
