# RNNoise with its standard model. Debian has no package of it, so scripts/setup.sh fetches the WebAssembly
# build from npm; at build time wasm2c (Debian's wabt) turns it into C, which compiles with wabt's runtime into
# the static library `vlp_rnnoise`. Only src/dsp/RnnoiseModel.cpp talks to it.

set(VLP_RNNOISE_WASM "${PROJECT_SOURCE_DIR}/third_party/rnnoise/node_modules/@jitsi/rnnoise-wasm/dist/rnnoise.wasm"
    CACHE FILEPATH "RNNoise WebAssembly module (installed by scripts/setup.sh)")

find_program(VLP_WASM2C wasm2c)
find_path(VLP_WASM_RT_IMPL_DIR wasm-rt-impl.c PATHS /usr/share/wabt/wasm2c NO_DEFAULT_PATH)
find_path(VLP_WASM_RT_INCLUDE_DIR wasm-rt.h PATHS /usr/include /usr/share/wabt/wasm2c)

if(NOT VLP_WASM2C OR NOT VLP_WASM_RT_IMPL_DIR OR NOT VLP_WASM_RT_INCLUDE_DIR)
    message(FATAL_ERROR "wasm2c and its runtime (Debian package wabt) are missing: run scripts/setup.sh")
endif()
if(NOT EXISTS "${VLP_RNNOISE_WASM}")
    message(FATAL_ERROR "The RNNoise module ${VLP_RNNOISE_WASM} is missing: run scripts/setup.sh")
endif()

set(vlp_rnnoise_dir "${PROJECT_BINARY_DIR}/generated/rnnoise")
file(MAKE_DIRECTORY "${vlp_rnnoise_dir}")

# The network's layers, the pitch search's cross-correlation and the FFT spend most of the module's time in
# loops that the translated code runs one operation at a time. After the translation, compute_gru,
# compute_dense, celt_pitch_xcorr and opus_fft_c are renamed to *_module and replaced by a forward to the
# native versions in src/dsp/RnnoiseKernels.cpp (reached through the hooks in RnnoiseModel.cpp), which compute
# the same float operations in the same order, several neurons, lags or butterflies at a time, with
# bit-identical results; a hook that declines (an odd layer or FFT, native kernels switched off) lets the
# module's own code run. The native layers read tansig_approx's table where the module keeps it.
file(CONFIGURE OUTPUT "${vlp_rnnoise_dir}/add_native_kernels.cmake" @ONLY CONTENT [==[
file(READ "${source}" code)
foreach(function IN ITEMS compute_gru compute_dense celt_pitch_xcorr opus_fft_c)
    set(definition "static void w2c_${function}(Z_rnnoise_instance_t* instance,")
    string(FIND "${code}" "${definition}" first)
    string(FIND "${code}" "${definition}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "The translated RNNoise module has no single definition of w2c_${function}")
    endif()
    string(REPLACE "${definition}" "static void w2c_${function}_module(Z_rnnoise_instance_t* instance," code "${code}")
endforeach()
string(APPEND code [=[

/* Native kernels: each hook computes the call on the linear memory and returns 1, or returns 0 and the
   module's own code runs. */
int vlp_rnnoise_native_gru(Z_rnnoise_instance_t*, u32, u32, u32);
int vlp_rnnoise_native_dense(Z_rnnoise_instance_t*, u32, u32, u32);
int vlp_rnnoise_native_xcorr(Z_rnnoise_instance_t*, u32, u32, u32, u32, u32);
int vlp_rnnoise_native_fft(Z_rnnoise_instance_t*, u32, u32, u32);

static void w2c_compute_gru(Z_rnnoise_instance_t* instance, u32 layer, u32 state, u32 input) {
  if (!vlp_rnnoise_native_gru(instance, layer, state, input))
    w2c_compute_gru_module(instance, layer, state, input);
}

static void w2c_compute_dense(Z_rnnoise_instance_t* instance, u32 layer, u32 output, u32 input) {
  if (!vlp_rnnoise_native_dense(instance, layer, output, input))
    w2c_compute_dense_module(instance, layer, output, input);
}

static void w2c_celt_pitch_xcorr(Z_rnnoise_instance_t* instance, u32 x, u32 y, u32 xcorr, u32 len, u32 max_pitch) {
  if (!vlp_rnnoise_native_xcorr(instance, x, y, xcorr, len, max_pitch))
    w2c_celt_pitch_xcorr_module(instance, x, y, xcorr, len, max_pitch);
}

static void w2c_opus_fft_c(Z_rnnoise_instance_t* instance, u32 state, u32 input, u32 output) {
  if (!vlp_rnnoise_native_fft(instance, state, input, output))
    w2c_opus_fft_c_module(instance, state, input, output);
}

/* Where tansig_approx's table lies in the linear memory, for the native activations. */
u32 vlp_rnnoise_tansig_table(void) {
  return VLP_RNNOISE_TANSIG_TABLE;
}
]=])

# The table's address is the constant that tansig_approx adds to its index before loading.
string(FIND "${code}" "static f32 w2c_tansig_approx(Z_rnnoise_instance_t* instance" at)
if(at EQUAL -1)
    message(FATAL_ERROR "The translated RNNoise module has no tansig_approx")
endif()
string(SUBSTRING "${code}" ${at} 4000 body)
string(REPLACE ";" "," body "${body}") # no list separators in the matches
string(REGEX MATCHALL "w2c_i3 = [0-9]+u,\n  w2c_i2 \\+= w2c_i3,\n  w2c_f2 = f32_load\\(&instance->w2c_c, \\(u64\\)\\(w2c_i2\\)\\)," loads "${body}")
list(LENGTH loads count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "The translated RNNoise module's tansig_approx does not load its table as expected")
endif()
string(REGEX MATCH "w2c_i3 = ([0-9]+)u," table "${loads}")
string(REPLACE "VLP_RNNOISE_TANSIG_TABLE" "${CMAKE_MATCH_1}u" code "${code}")
file(WRITE "${source}" "${code}")
]==])

add_custom_command(
    OUTPUT "${vlp_rnnoise_dir}/rnnoise.c" "${vlp_rnnoise_dir}/rnnoise.h"
    COMMAND "${VLP_WASM2C}" "${VLP_RNNOISE_WASM}" -n rnnoise -o "${vlp_rnnoise_dir}/rnnoise.c"
    COMMAND "${CMAKE_COMMAND}" "-Dsource=${vlp_rnnoise_dir}/rnnoise.c" -P "${vlp_rnnoise_dir}/add_native_kernels.cmake"
    DEPENDS "${VLP_RNNOISE_WASM}" "${vlp_rnnoise_dir}/add_native_kernels.cmake"
    COMMENT "Translating the RNNoise module to C"
    VERBATIM)

# The runtime with our own trap handler: a trap returns to the RnnoiseModel call on the same thread instead of
# to the runtime's single global jump buffer.
file(CONFIGURE OUTPUT "${vlp_rnnoise_dir}/rnnoise_runtime.c" CONTENT [[
#include "wasm-rt.h"
WASM_RT_NO_RETURN void vlp_rnnoise_trap (wasm_rt_trap_t code);
#define WASM_RT_TRAP_HANDLER vlp_rnnoise_trap
#include "wasm-rt-impl.c"
]])

add_library(vlp_rnnoise STATIC "${vlp_rnnoise_dir}/rnnoise.c" "${vlp_rnnoise_dir}/rnnoise_runtime.c")
target_include_directories(vlp_rnnoise SYSTEM PUBLIC "${vlp_rnnoise_dir}" "${VLP_WASM_RT_INCLUDE_DIR}")
target_include_directories(vlp_rnnoise PRIVATE "${VLP_WASM_RT_IMPL_DIR}")

# Linear memory is a reserved address range with guard pages, so loads and stores need no bounds checks.
# WASM_RT_SKIP_SIGNAL_RECOVERY keeps the runtime from installing its process-wide SIGSEGV handler: an
# access outside the memory crashes like any other bad access. Call depth is not counted: the runtime's
# counter is one global shared by all threads, and RNNoise does not recurse.
target_compile_definitions(vlp_rnnoise PUBLIC
    WASM_RT_MEMCHECK_SIGNAL_HANDLER=1
    WASM_RT_SKIP_SIGNAL_RECOVERY=1
    WASM_RT_USE_STACK_DEPTH_COUNT=0)

# Generated code: no warnings, always optimised (an unoptimised denoiser is too slow to run in real time).
# -O3 renders the whole chain with RNNoise about 15 % faster than -O2, bit for bit the same (it changes no
# float operation: no -ffast-math, no FMA without -march). -ffp-contract=off keeps WebAssembly's rounding of
# every product on processors with fused multiply-add too, where GCC would otherwise fuse them.
target_compile_options(vlp_rnnoise PRIVATE -w -O3 -ffp-contract=off)

# The translated module touches nothing but its own linear memory, which AddressSanitizer sees as one valid
# mapping, so instrumenting it finds nothing and makes it six times slower. The runtime stays instrumented.
if(VLP_SANITIZE)
    set_source_files_properties("${vlp_rnnoise_dir}/rnnoise.c" PROPERTIES COMPILE_OPTIONS "-fno-sanitize=all")
endif()
set_target_properties(vlp_rnnoise PROPERTIES C_STANDARD 11 C_EXTENSIONS ON)
