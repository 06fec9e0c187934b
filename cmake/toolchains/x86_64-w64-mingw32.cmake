# Windows: x86-64 MinGW-w64, linked statically so that no MinGW DLL has to
# be found, run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(quorvane_triplet x86_64-w64-mingw32)
set(quorvane_compiler_suffix -posix)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
