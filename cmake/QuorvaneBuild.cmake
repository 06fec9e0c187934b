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
