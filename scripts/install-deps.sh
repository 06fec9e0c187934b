#!/usr/bin/env bash
# Installs what the build needs from Debian's archive, where it is missing.
# Usage: scripts/install-deps.sh run|test   ("test" adds the test tools).
# Without apt-get (or root or sudo), or with QUORVANE_NO_INSTALL=1, it only
# lists the packages and succeeds, so that CMake tells what is really missing.
set -euo pipefail

mode=${1:-run}
case $mode in
  run | test) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

# Debian package, then what it is for.
packages=(
  "cmake               CMake, the build system"
  "g++                 the C++20 compiler"
  "make                the build tool CMake drives"
  "pkg-config          finds the libraries' flags"
  "freeglut3-dev       GLUT headers and library"
  "libglu1-mesa-dev    GLU headers and library"
  "mesa-common-dev     OpenGL headers"
  "libgl1-mesa-dri     Mesa's software OpenGL driver"
  "libegl-dev          EGL headers and library, for the texture manager's context check"
  "libx11-dev          Xlib headers, for close-window"
  "libzstd-dev         Zstandard, the KTX2 containers' supercompression"
  "libxxhash-dev       xxHash, the key of the texture manager's baked cache"
  "libgtest-dev        GoogleTest, the unit tests"
  "libgmock-dev        GoogleMock, the unit tests"
  "libbenchmark-dev    Google Benchmark, the benchmark in bench/"
  "libstb-dev          stb_image, the benchmark's peer"
  "xvfb                the X server for running without a display"
  "xauth               xvfb-run's X authority"
  "x11-utils           xwininfo, the window's geometry"
  "xdotool             finds the demo's window and sends it keys"
  "imagemagick         import and convert, the screenshots"
  "libspng-dev         libspng, the PNG reader's decoder"
  "libjpeg-dev         libjpeg-turbo, the JPEG reader's decoder"
  "liblcms2-dev        Little CMS, the readers' conversion from ICC profiles to sRGB"
)
if [ "$mode" = test ]; then
  packages+=(
    "python3-pil         Pillow, the readers' test oracle"
    "libnvtt-bin         nvcompress, DDS files for the containers' test"
    "libegl-mesa0        Mesa's EGL, the texture tests' surfaceless contexts"
    "python3-matplotlib  draws the benchmark's chart"
    "libsoil-dev         SOIL, the texture benchmark's peer"
    "clang               the fuzzing build's compiler"
    "libclang-rt-14-dev  libFuzzer and the sanitizer runtimes for clang"
    "g++-s390x-linux-gnu  the big-endian cross compiler"
    "g++-i686-linux-gnu   the 32-bit cross compiler"
    "g++-mingw-w64-x86-64 the Windows cross compiler"
    "qemu-user            runs the big-endian build"
    "wine64               runs the Windows build"
    "googletest           GoogleTest's sources, built for each cross target"
    "llvm-14             llvm-profdata and llvm-cov, the coverage report"
    "clang-format-14     the layout check of every C++ file"
    "libimage-exiftool-perl  exiftool, the JPEG tests' orientations"
    "zstd                the zstd program, which unpacks KTX2 levels for their validator"
  )
fi

missing=()
for entry in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "${entry%% *}" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$entry")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "${QUORVANE_NO_INSTALL:-0}" != 0 ]; then
  reason="QUORVANE_NO_INSTALL is set"
elif ! command -v apt-get >/dev/null; then
  reason="there is no apt-get"
elif [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
  reason="this is not root and there is no sudo"
else
  reason=
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
fi
if [ -n "$reason" ]; then
  echo "Not installing anything, as $reason. The build needs these Debian packages (or their like), not found installed:"
  printf '  %s\n' "${missing[@]}"
  exit 0
fi

names=("${missing[@]%% *}")
echo "Installing: ${names[*]}"
# sudo resets the environment, so the variable goes in through env. Another
# apt-get at work holds the lock for a while; wait for it rather than fail.
apt_get=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
"${apt_get[@]}" update -qq
"${apt_get[@]}" install -y -qq --no-install-recommends "${names[@]}"
