#!/usr/bin/env bash
# Installs what is missing, builds Vellora Pro optimised and starts it.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/release"

bash "$here/scripts/setup.sh"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)"

program="$build/src/VelloraPro_artefacts/Release/Vellora Pro"
if [[ ! -x "$program" ]]; then
    echo "run.sh: the build did not produce $program" >&2
    exit 1
fi
exec "$program" "$@"
