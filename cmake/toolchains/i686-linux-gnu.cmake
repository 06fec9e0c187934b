# 32 bits: i686, linked statically so that no 32-bit libraries need be
# installed on the host. An x86-64 kernel built without IA32 emulation
# cannot run them, so a static "return 0", built and run when the build is
# configured, tells whether the kernel runs them; where it does not,
# every program of the build, at build time and at test time, runs under
# qemu-i386. QUORVANE_I686_EMULATE=ON runs them under qemu-i386 where the
# kernel would run them too, OFF never does.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(quorvane_triplet i686-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

set(QUORVANE_I686_EMULATE AUTO CACHE STRING
    "Run the i686 programs under qemu-i386: AUTO where the kernel cannot run them, ON always, OFF never")
set_property(CACHE QUORVANE_I686_EMULATE PROPERTY STRINGS AUTO ON OFF)
if(NOT QUORVANE_I686_EMULATE MATCHES "^(AUTO|ON|OFF)$")
  message(FATAL_ERROR "QUORVANE_I686_EMULATE is AUTO, ON or OFF, not ${QUORVANE_I686_EMULATE}")
endif()

# Asked at every configure, as a build folder may move to another kernel
# (or test-support/without-ia32.py); the projects of CMake's own checks are
# handed the answer rather than asking again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVANE_I686_RUNS_NATIVELY)
if(NOT DEFINED QUORVANE_I686_RUNS_NATIVELY)
  set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/i686-probe)
  file(WRITE ${probe}.c "int main(void) { return 0; }\n")
  execute_process(COMMAND ${CMAKE_C_COMPILER} -static -o ${probe} ${probe}.c
                  RESULT_VARIABLE built OUTPUT_QUIET ERROR_QUIET)
  # A compiler that cannot build it is left for CMake's own check to report.
  if(built EQUAL 0)
    execute_process(COMMAND ${probe} RESULT_VARIABLE ran OUTPUT_QUIET ERROR_QUIET)
    if(ran EQUAL 0)
      set(QUORVANE_I686_RUNS_NATIVELY ON)
    else()
      set(QUORVANE_I686_RUNS_NATIVELY OFF)
    endif()
  endif()
endif()

if(QUORVANE_I686_EMULATE STREQUAL ON OR (QUORVANE_I686_EMULATE STREQUAL AUTO AND DEFINED
                                         QUORVANE_I686_RUNS_NATIVELY AND NOT QUORVANE_I686_RUNS_NATIVELY))
  find_program(QUORVANE_QEMU_I386 qemu-i386)
  if(NOT QUORVANE_QEMU_I386)
    message(FATAL_ERROR "The i686 programs must run under qemu-i386, which is not found: install qemu-user")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVANE_QEMU_I386})
  # Tests that qemu-i386 (7.2) cannot run: where it is the read a signal
  # interrupts that is in question, it ends the read as at the pipe's end,
  # and aborts in joining the thread that sent the signals.
  set(QUORVANE_EMULATOR_SKIPS
      "ReaderContractTest.AReadThatASignalInterruptsIsReadAgain|qemu-i386 ends a pipe read that a signal interrupts as at the pipe's end")
  if(QUORVANE_I686_EMULATE STREQUAL ON)
    set(way "under qemu-i386, as QUORVANE_I686_EMULATE is ON")
  else()
    set(way "under qemu-i386: this kernel does not run a static i686 program")
  endif()
elseif(QUORVANE_I686_RUNS_NATIVELY)
  set(way "natively: this kernel runs a static i686 program (QUORVANE_I686_EMULATE=ON runs them under qemu-i386)")
elseif(DEFINED QUORVANE_I686_RUNS_NATIVELY)
  set(way "natively, as QUORVANE_I686_EMULATE is OFF, though this kernel does not run a static i686 program")
endif()
# Said once, though CMake reads this file more than once.
get_property(told GLOBAL PROPERTY quorvane_i686_way_told)
if(way AND NOT told)
  message(STATUS "i686 programs run ${way}")
  foreach(skip IN LISTS QUORVANE_EMULATOR_SKIPS)
    string(REPLACE "|" " is skipped: " skip "${skip}")
    message(STATUS "${skip}")
  endforeach()
  set_property(GLOBAL PROPERTY quorvane_i686_way_told ON)
endif()
