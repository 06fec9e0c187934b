#!/usr/bin/env bash
# Installs what the build needs from Debian's archive, where it is missing.
# Usage: tools/install-deps.sh run|test   ("test" adds the test tools).
set -euo pipefail

packages=(cmake g++ make pkg-config freeglut3-dev libglu1-mesa-dev mesa-common-dev libgl1-mesa-dri
          libx11-dev libgtest-dev libgmock-dev libbenchmark-dev libstb-dev
          xvfb xauth x11-utils xdotool imagemagick)
if [ "${1:-run}" = test ]; then
  packages+=(python3-pil clang libclang-rt-14-dev)
  packages+=(g++-s390x-linux-gnu g++-i686-linux-gnu g++-mingw-w64-x86-64 qemu-user wine64 googletest)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
