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

add_custom_command(
    OUTPUT "${vlp_rnnoise_dir}/rnnoise.c" "${vlp_rnnoise_dir}/rnnoise.h"
    COMMAND "${VLP_WASM2C}" "${VLP_RNNOISE_WASM}" -n rnnoise -o "${vlp_rnnoise_dir}/rnnoise.c"
    DEPENDS "${VLP_RNNOISE_WASM}"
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
target_compile_options(vlp_rnnoise PRIVATE -w -O2)

# The translated module touches nothing but its own linear memory, which AddressSanitizer sees as one valid
# mapping, so instrumenting it finds nothing and makes it six times slower. The runtime stays instrumented.
if(VLP_SANITIZE)
    set_source_files_properties("${vlp_rnnoise_dir}/rnnoise.c" PROPERTIES COMPILE_OPTIONS "-fno-sanitize=all")
endif()
set_target_properties(vlp_rnnoise PROPERTIES C_STANDARD 11 C_EXTENSIONS ON)
