#!/usr/bin/env bash
# Installs every Debian 12 package the tree needs to build, test and run.
# Idempotent: on a machine that has them all it checks and says nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The test command prints this phase with its own (scripts/phase-times.sh).
source "$root/scripts/phase-times.sh"
install_start=$(_phase_now)
record_install() {
  local file
  file=$(phase_install_file "$root")
  _phase_child_cpu
  mkdir -p "$(dirname "$file")" 2>/dev/null &&
    awk -v a="$install_start" -v b="$(_phase_now)" -v c="$_phase_cpu" \
      'BEGIN { printf "%.1f %s\n", b - a, c }' >"$file" 2>/dev/null || true
}
trap record_install EXIT

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev lld
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth
  # the programs' window tests: pressing, screenshots, closing through the window manager
  xdotool imagemagick libx11-dev
  # vision and maths
  libopencv-dev libopencv-contrib-dev libtbb-dev libeigen3-dev
  # raw images and DNG
  libtiff-dev libtiff-tools libraw-dev libraw-bin
  # OpenCL on the CPU (PoCL)
  pocl-opencl-icd ocl-icd-opencl-dev
  # camera metadata
  libprotobuf-dev protobuf-compiler nlohmann-json3-dev libcurl4-openssl-dev
  # media
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libavfilter-dev libyuv-dev libcpp-httplib-dev libssl-dev openssl zlib1g-dev ffmpeg
  # stitch parameters and source images
  libtinyxml-dev libexiv2-dev libboost-filesystem-dev libimage-exiftool-perl libxml2-utils
  libpng-dev
  # the photo asset's peer reader
  exiv2
  # filter designs of the gyro tests are checked against SciPy's
  python3-scipy
  # calibration and the stitching peers of the benchmarks
  libceres-dev hugin-tools enblend enfuse
  # the render engine's loop and maths, and Qt (the programs, and a benchmark peer)
  libev-dev libglm-dev qtbase5-dev
  # the player engine's event loop, and the render loop's playback peer
  libevent-dev mpv
  # stb_image for the render library's image textures
  libstb-dev
  # the learned-model tests write their small ONNX models
  python3-onnx
  # the voice denoiser's stand-in
  libspeexdsp-dev
  # the previewer's translations and locales
  qttools5-dev-tools qttranslations5-l10n locales
  # a Chinese font for redrawing the lens pictures (resources/make_lens_pictures.cc)
  fonts-wqy-microhei
  # the player's sound output, and the sound checks of its tests
  libopenal-dev sox
  # OBJ meshes for the render objects
  libtinyobjloader-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
