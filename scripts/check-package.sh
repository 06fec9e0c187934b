#!/usr/bin/env bash
# The Debian package as another project meets it, unpacked into a root of
# its own: found with find_package, each component alone and both, and with
# pkg-config; a missing component refused by name, the texture manager of a
# build without GL too; Quorvane as the subproject of a project that
# installs its own library with install(EXPORT); and a shared build that
# exports the public API and nothing else.
# Usage: scripts/check-package.sh [CMAKE-ARG...]: the ARGs are added to each
# configure of this project. Builds in build-package*/ of the source folder,
# with CMAKE_BUILD_PARALLEL_LEVEL jobs (as many as there are cores by default).
# Stops at a step that fails; tells each check as test.sh's stages do, and where
# QUORVANE_CHECK_COUNTS names a file (test.sh's packaging stage) adds its
# figures there and stops at a failed check too.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-lib.sh
make_work
configure=("$@")
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# configured_and_built PRESET: the preset's configure and build.
configured_and_built() {
  cmake --preset "$1" "${configure[@]}"
  cmake --build --preset "$1" -j"$jobs"
}

root=$work/root nogl=$work/nogl shared=$work/shared
parent=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror")
# texture-cache copies the cache, so that a Debug build of it makes its own copies of the
# std::map code the static texture manager holds; a link that mixed them up would fail.
expected="assets/texture.bmp: 256 x 256, 3 bytes per pixel" cached="0 textures cached, 0 before the release"
blocks="16 x 8: 64 bytes 8 x 4: 16 bytes 4 x 2: 8 bytes 2 x 1: 8 bytes 1 x 1: 8 bytes "
# consumer_of PREFIX COMPONENTS DIR: examples/ asking PREFIX for COMPONENTS, built in DIR.
consumer_of() {
  cmake -S examples -B "$3" -DCMAKE_PREFIX_PATH="$1" "-DQUORVANE_COMPONENTS=$2" "${parent[@]}" &&
    cmake --build "$3" -j"$jobs"
}
# fails_saying MESSAGE COMMAND...: COMMAND fails and says MESSAGE, however CMake wraps its lines.
fails_saying() {
  local log status=0
  log=$("${@:2}" 2>&1) || status=$?
  log=$(tr -s ' \n' '  ' <<< "$log")
  if [ "$status" -ne 0 ] && [[ $log == *"$1"* ]]; then return 0; fi
  echo "$log"
  return 1
}
# refused PREFIX COMPONENTS MESSAGE: examples/ asking PREFIX for COMPONENTS fails to configure, saying MESSAGE.
refused() {
  rm -rf "$work/refused"
  fails_saying "$3" cmake -S examples -B "$work/refused" -DCMAKE_PREFIX_PATH="$1" "-DQUORVANE_COMPONENTS=$2"
}
# pkg_config_build PROGRAM MODULE [--static]: examples/PROGRAM.cpp built with the package's pkg-config flags.
pkg_config_build() {
  local flags
  read -ra flags <<< "$(PKG_CONFIG_PATH="$root/usr/lib/pkgconfig" pkg-config --define-prefix "${@:3}" --cflags --libs "$2")"
  [ "${#flags[@]}" -gt 0 ] && mkdir -p build-package-pkg-config &&
    c++ -std=c++20 -Wall -Wextra -Werror "examples/$1.cpp" "${flags[@]}" -o "build-package-pkg-config/$1"
}
# parent_installs DIR PREFIX: examples/exporting-parent, with Quorvane as its subproject, built and installed.
parent_installs() {
  cmake -S examples/exporting-parent -B "$1" -DQUORVANE_SOURCE_DIR="$PWD" "${parent[@]}" &&
    cmake --build "$1" -j"$jobs" && cmake --install "$1" --prefix "$2"
}

rm -rf build-package/*.deb "$root"
configured_and_built package
(cd build-package && cpack -G DEB)
deb=$(echo build-package/quorvane_*.deb)
dpkg -x "$deb" "$root"
check "the package holds the libraries, headers, CMake and pkg-config files, tools, demo, texture and docs" \
  test -f "$root/usr/lib/libquorvane_image.a" -a -f "$root/usr/lib/libquorvane_texture.a" \
       -a -f "$root/usr/lib/libquorvane_compress.a" -a -f "$root/usr/include/quorvane/BlockCompression.h" \
       -a -f "$root/usr/lib/libquorvane_container.a" -a -f "$root/usr/include/quorvane/TextureContainer.h" \
       -a -f "$root/usr/lib/pkgconfig/quorvane-container.pc" \
       -a -f "$root/usr/include/quorvane/ImageReader.h" -a -f "$root/usr/include/quorvane/TextureManager.h" \
       -a -f "$root/usr/lib/cmake/Quorvane/QuorvaneConfig.cmake" -a -f "$root/usr/lib/pkgconfig/quorvane-image.pc" \
       -a -f "$root/usr/lib/pkgconfig/quorvane-texture.pc" -a -x "$root/usr/bin/image-info" \
       -a -x "$root/usr/bin/quorvane-bake" \
       -a -x "$root/usr/bin/quorvane-example" -a -f "$root/usr/share/quorvane/texture.bmp" \
       -a -f "$root/usr/share/doc/quorvane/README.md" -a -f "$root/usr/share/doc/quorvane/formats.md" \
       -a -f "$root/usr/share/doc/quorvane/CHANGELOG.md" -a -f "$root/usr/share/doc/quorvane/LICENSE"
check "the package depends on the C++ runtime, GLUT, the GL and the format libraries' development files" \
  grep -qE '^libopengl-dev, libglx-dev, libegl-dev, libxxhash-dev, libspng-dev, libjpeg-dev, liblcms2-dev, libzstd-dev, .*libc6.*libglut.*libstdc\+\+6' <<< "$(dpkg-deb -f "$deb" Depends)"
check "the package's copyright file names the licence MIT" grep -qx 'License: MIT' "$root/usr/share/doc/quorvane/copyright"
check "the package's static libraries define only the public API" \
  scripts/check-public-symbols.sh "$root/usr/include" -- \
    nm -C --defined-only "$root/usr/lib/libquorvane_image.a" "$root/usr/lib/libquorvane_texture.a" \
      "$root/usr/lib/libquorvane_compress.a" "$root/usr/lib/libquorvane_container.a"

for components in image texture compress container "image;texture"; do
  name=${components/;/-}
  check "a consumer asking the package for $components builds" \
    consumer_of "$root/usr" "$components" "build-package-consumer-$name"
done
check "image-size from the package reads assets/texture.bmp" \
  test "$(build-package-consumer-image/image-size assets/texture.bmp)" = "$expected"
check "texture-cache from the package runs" test "$(build-package-consumer-texture/texture-cache)" = "$cached"
check "block-count from the package compresses its picture" \
  test "$(build-package-consumer-compress/block-count | tr '\n' ' ')" = "$blocks"
check "texture-file from the package writes and reads a KTX2 file" \
  test "$(build-package-consumer-container/texture-file)" = "KTX2, BC1, 5 levels"
check "a consumer asking for both components runs both programs" \
  test "$(build-package-consumer-image-texture/image-size assets/texture.bmp)" = "$expected" \
       -a "$(build-package-consumer-image-texture/texture-cache)" = "$cached"
check "a consumer of the readers alone does not look for GL" \
  test -z "$(grep '^OPENGL_' build-package-consumer-image/CMakeCache.txt)"
check "a bogus component is refused by name" refused "$root/usr" "image;bogus" \
  "Quorvane 2.1.0 in $root/usr has no component bogus; its components are: image, compress, container, texture."

configured_and_built package-readers-only
cmake --install build-package-nogl --prefix "$nogl"
check "texture asked of a build without GL is refused by name, with the option" refused "$nogl" texture \
  "has no component texture; its components are: image, compress, container. The texture component is built only with -DQUORVANE_WITH_GL=ON."
check "image asked of a build without GL is found" consumer_of "$nogl" image build-package-consumer-nogl

check "quorvane-image names the format libraries among its static dependencies" \
  test "$(pkg-config --print-requires-private "$root/usr/lib/pkgconfig/quorvane-image.pc" | tr '\n' ' ')" = "spng libjpeg lcms2 "
check "pkg-config --static quorvane-image builds image-size from the package" \
  pkg_config_build image-size quorvane-image --static
check "that image-size reads assets/texture.bmp" \
  test "$(build-package-pkg-config/image-size assets/texture.bmp)" = "$expected"
check "quorvane-texture names GL and xxHash among its static dependencies" \
  test "$(pkg-config --print-requires-private "$root/usr/lib/pkgconfig/quorvane-texture.pc" | tr '\n' ' ')" = "opengl glx egl libxxhash "
check "pkg-config --static quorvane-container builds texture-file from the package" \
  pkg_config_build texture-file quorvane-container --static
check "that texture-file runs" test "$(build-package-pkg-config/texture-file)" = "KTX2, BC1, 5 levels"
check "pkg-config --static quorvane-texture builds texture-cache from the package" \
  pkg_config_build texture-cache quorvane-texture --static
check "that texture-cache runs" test "$(build-package-pkg-config/texture-cache)" = "$cached"

check "a parent that installs its own library with install(EXPORT) builds and installs Quorvane as a subproject" \
  parent_installs build-package-parent "$work/parent"
check "the parent's exported library names Quorvane::image" \
  grep -q 'INTERFACE_LINK_LIBRARIES "Quorvane::image"' "$work/parent/lib/cmake/Thumbnails/ThumbnailsTargets.cmake"
check "Quorvane's package installed beside the parent's" test -f "$work/parent/lib/cmake/Quorvane/QuorvaneConfig.cmake"

configured_and_built package-shared
cmake --install build-package-shared --prefix "$shared"
check "the shared libraries' SONAMEs carry the major version" \
  test "$(objdump -p "$shared/lib/libquorvane_image.so" "$shared/lib/libquorvane_compress.so" \
            "$shared/lib/libquorvane_container.so" "$shared/lib/libquorvane_texture.so" |
            awk '$1 == "SONAME" { print $2 }' | tr '\n' ' ')" \
    = "libquorvane_image.so.2 libquorvane_compress.so.2 libquorvane_container.so.2 libquorvane_texture.so.2 "
check "the shared libraries export only the public API" \
  scripts/check-public-symbols.sh "$shared/include" -- \
    nm -DC --defined-only "$shared/lib/libquorvane_image.so" "$shared/lib/libquorvane_texture.so" \
      "$shared/lib/libquorvane_compress.so" "$shared/lib/libquorvane_container.so"
check "a consumer of the shared libraries builds" consumer_of "$shared" "image;texture" build-package-consumer-shared
# The texture manager finds the readers where the loader looks, as an install outside its paths needs.
check "it runs both programs" \
  test "$(build-package-consumer-shared/image-size assets/texture.bmp)" = "$expected" \
       -a "$(LD_LIBRARY_PATH=$shared/lib build-package-consumer-shared/texture-cache)" = "$cached"
check "a shared build with the tests is refused with the option that leaves them out" \
  fails_saying "configure a shared build with -DBUILD_TESTING=OFF" \
    cmake -S . -B "$work/shared-tests" -DBUILD_SHARED_LIBS=ON "${configure[@]}"

checks_summary
