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

# A library of the package: only the names its headers mark with
# QUORVANE_<LIBRARY>_API (quorvane/Export.h) are exported, and a shared build
# carries the major version in its SONAME.
function(quorvane_public_library target library)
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
