# Shared by the toolchain files beside it: Debian's cross compiler for
# `quorvane_triplet`, with the target's libraries and headers found only
# under /usr/<triplet> and the build's programs (Python, ImageMagick) on
# the host.
set(CMAKE_C_COMPILER ${quorvane_triplet}-gcc${quorvane_compiler_suffix})
set(CMAKE_CXX_COMPILER ${quorvane_triplet}-g++${quorvane_compiler_suffix})
set(CMAKE_FIND_ROOT_PATH /usr/${quorvane_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
