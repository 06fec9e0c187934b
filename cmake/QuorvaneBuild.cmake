include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/QuorvaneTests.cmake)

# Our warnings go on our own targets only, never on a parent project's.
function(quorvane_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  endif()
endfunction()

# A piece only some tests need: when it is missing those tests are left out
# with one line that says what to install, unless the build must have them.
function(quorvane_missing what install)
  if(QUORVANE_REQUIRE_TEST_TOOLS)
    message(FATAL_ERROR "Quorvane: ${what} is missing: install ${install}")
  endif()
  message(NOTICE "Quorvane: ${what} not built: install ${install}")
endfunction()

# Sets `out` to the list of sanitizers QUORVANE_SANITIZE names, ON standing
# for address and undefined as it did when the option was a switch; the
# fuzz build has those two always.
function(quorvane_sanitizers out)
  string(TOUPPER "${QUORVANE_SANITIZE}" switch)
  if(switch MATCHES "^(ON|YES|TRUE|Y|1)$")
    set(sanitizers address undefined)
  elseif(QUORVANE_SANITIZE)
    set(sanitizers ${QUORVANE_SANITIZE})
  endif()
  foreach(sanitizer IN LISTS sanitizers)
    if(NOT sanitizer MATCHES "^(address|undefined|thread)$")
      message(FATAL_ERROR "QUORVANE_SANITIZE: unknown sanitizer \"${sanitizer}\": "
                          "give address;undefined, thread, or a part of them")
    endif()
  endforeach()
  if(QUORVANE_FUZZ)
    list(APPEND sanitizers address undefined)
    list(REMOVE_DUPLICATES sanitizers)
  endif()
  if("thread" IN_LIST sanitizers AND "address" IN_LIST sanitizers)
    message(FATAL_ERROR "QUORVANE_SANITIZE: thread cannot go with address, which the fuzz build has too")
  endif()
  set(${out} ${sanitizers} PARENT_SCOPE)
endfunction()

# Sets `out` to the picture cap the readers are built with, or to nothing
# for their own limit of 2^31 - 1 bytes. The fuzz build's default, 96 KiB,
# keeps every picture and its redzones in AddressSanitizer's own heap of
# blocks up to 128 KiB, reused from input to input: a larger block is mapped
# for each picture, faulted in page by page, zeroed and unmapped, which took
# most of the fuzz targets' time. It is more than the byte reader's buffer
# of 64 KiB, so that a file read straight into the picture is fuzzed too;
# larger claims are the hostile-header tests' and the byte sweep's.
set(QUORVANE_FUZZ_PICTURE_BYTES 98304)
function(quorvane_max_picture_bytes out)
  set(bytes "${QUORVANE_MAX_PICTURE_BYTES}")
  if(QUORVANE_FUZZ AND bytes STREQUAL "")
    set(bytes ${QUORVANE_FUZZ_PICTURE_BYTES})
  endif()
  if(NOT "${bytes}" MATCHES "^([1-9][0-9]*)?$" OR "${bytes}" GREATER 2147483647)
    message(FATAL_ERROR "QUORVANE_MAX_PICTURE_BYTES: \"${bytes}\" is not a number of bytes from 1 to 2147483647")
  endif()
  set(${out} ${bytes} PARENT_SCOPE)
endfunction()

# A library of the package: only the names its headers mark with
# QUORVANE_<LIBRARY>_API (quorvane/Export.h) are exported, and a shared build
# carries the major version in its SONAME. Every library takes common/: its
# include/ (Export.h, installed beside each library's headers) for itself
# and its users, and the internal headers all of them share for itself; its
# own public headers are its folder's include/. C++20, the house's warnings.
function(quorvane_public_library target library)
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/common/include>
           $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${PROJECT_SOURCE_DIR}/common)
  quorvane_warnings(${target})
  target_compile_features(${target} PUBLIC cxx_std_20)
  string(TOUPPER ${library} macro)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${library} CXX_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR})
  target_compile_definitions(${target} PRIVATE QUORVANE_BUILDING_${macro})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL STATIC_LIBRARY)
    target_compile_definitions(${target} PUBLIC QUORVANE_STATIC)
  endif()
endfunction()

# Links `target` privately with the library LIBRARY of HEADER where OPTION
# is on, defining DEFINE for its sources, and sets RESULT in the caller
# (and its parent) to whether it did. A cross build finds only the target's
# own copy, which Debian's cross toolchains do not have: there the option
# falls back to off with a notice that WITHOUT is left out; a native build
# without it stops, naming PACKAGE. An installed static library names the
# library as the linker finds it.
function(quorvane_private_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OPTION;HEADER;LIBRARY;PACKAGE;DEFINE;WITHOUT;RESULT" "")
  set(found OFF)
  if(${arg_OPTION})
    find_path(${arg_OPTION}_INCLUDE_DIR ${arg_HEADER})
    find_library(${arg_OPTION}_LIBRARY ${arg_LIBRARY})
    if(${arg_OPTION}_INCLUDE_DIR AND ${arg_OPTION}_LIBRARY)
      set(found ON)
    elseif(CMAKE_CROSSCOMPILING)
      message(NOTICE "Quorvane: no ${arg_HEADER} for this target: ${arg_WITHOUT} left out")
    else()
      message(FATAL_ERROR "${arg_HEADER} was not found: install ${arg_PACKAGE}, or configure with -D${arg_OPTION}=OFF")
    endif()
  endif()
  if(found)
    target_include_directories(${target} PRIVATE ${${arg_OPTION}_INCLUDE_DIR})
    target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:${${arg_OPTION}_LIBRARY}>
                                            $<INSTALL_INTERFACE:${arg_LIBRARY}>)
    target_compile_definitions(${target} PRIVATE ${arg_DEFINE})
  endif()
  set(${arg_RESULT} ${found} PARENT_SCOPE)
endfunction()
