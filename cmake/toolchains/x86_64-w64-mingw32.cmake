# Windows: x86-64 MinGW-w64, linked statically so that no MinGW DLL has to
# be found, run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(quorvane_triplet x86_64-w64-mingw32)
set(quorvane_compiler_suffix -posix)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# Wine with the address space laid out alike at every start (setarch -R):
# laid out at random, about one start in four thousand could not map the
# shared user data Wine needs at its fixed address, and ended with status 1
# before the program ran, saying nothing.
if(EXISTS /usr/bin/setarch)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/setarch x86_64 -R /usr/lib/wine/wine64)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
