#!/usr/bin/env bash
# Installs what Vellora Pro needs to build, run and test on Debian 12; quiet and quick when all is there.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
    build-essential cmake pkg-config ninja-build
    juce-modules-source juce-tools
    libasound2-dev libjack-jackd2-dev libcurl4-openssl-dev zlib1g-dev
    libflac-dev libogg-dev libvorbis-dev libfreetype-dev libx11-dev libxext-dev libxinerama-dev
    libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev fonts-dejavu-core
    libsodium-dev libmp3lame-dev
    wabt
    googletest libgtest-dev libbenchmark-dev libfftw3-dev libmpg123-dev
    espeak-ng sox jackd2 lame xvfb xauth x11-utils xdotool openbox trayer tint2
    libpulse-dev pulseaudio pulseaudio-utils desktop-file-utils clang-14 libfuzzer-14-dev
    python3 openssl
    pipewire pipewire-bin pipewire-pulse pipewire-jack wireplumber dbus libdbus-1-dev libpipewire-0.3-dev
)

missing=()
# npm comes with some nodejs builds and as its own package with Debian's.
command -v npm >/dev/null || missing+=(nodejs npm)
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo_cmd=""
    [[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
    export DEBIAN_FRONTEND=noninteractive
    # jackd2 asks whether to enable real-time priority; the answer does not matter here.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo_cmd debconf-set-selections
    $sudo_cmd apt-get update -qq
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# RNNoise with its standard model, as WebAssembly that the build translates to C.
if [[ ! -f "$here/third_party/rnnoise/node_modules/@jitsi/rnnoise-wasm/dist/rnnoise.wasm" ]]; then
    echo "setup: fetching the RNNoise module"
    (cd "$here/third_party/rnnoise" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
