# Adds one CTest test per GoogleTest test of `target`, listed when CTest
# runs, as gtest_discover_tests(DISCOVERY_MODE PRE_TEST) does; but an
# executable whose listing fails becomes one failing test that shows why,
# instead of an error that hides every other test of the project. A cross
# build lists and runs the tests through its emulator, and reports those
# its toolchain names in QUORVANE_EMULATOR_SKIPS ("Suite.Test|reason"
# entries) as skipped, with the reason. ENVIRONMENT holds VARIABLE=VALUE
# settings for the tests. Their scratch files (testing::TempDir()) go to a
# folder of the build's own, where several builds on one machine, of other
# clones too, would write the same names under /tmp at once.
function(quorvane_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS;ENVIRONMENT")
  if(NOT WIN32)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-scratch)
    list(APPEND arg_ENVIRONMENT TEST_TMPDIR=${CMAKE_BINARY_DIR}/test-scratch)
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake)
  file(GENERATE OUTPUT ${script} CONTENT
       "set(executable [==[$<TARGET_FILE:${target}>]==])\nset(emulator [==[$<TARGET_PROPERTY:${target},CROSSCOMPILING_EMULATOR>]==])\nset(labels [==[${arg_LABELS}]==])\nset(environment [==[${arg_ENVIRONMENT}]==])\nset(skips [==[${QUORVANE_EMULATOR_SKIPS}]==])\nset(cmake [==[${CMAKE_COMMAND}]==])\ninclude([==[${PROJECT_SOURCE_DIR}/cmake/ListTests.cmake]==])\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
