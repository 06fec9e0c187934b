# 32 bits: i686, linked statically so that an x86-64 Linux kernel runs the
# programs as they are, with no 32-bit libraries installed on the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(quorvane_triplet i686-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
