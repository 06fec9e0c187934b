# Run by CTest for quorvane_discover_tests with `executable`, `emulator`
# (empty but in a cross build that has one), `labels`, `environment`,
# `skips` (the tests the emulator cannot run, each "Suite.Test|reason") and
# `cmake` set.
get_filename_component(program ${executable} NAME_WE)
execute_process(COMMAND ${emulator} ${executable} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_QUIET TIMEOUT 60)
if(NOT status EQUAL 0)
  # Its tests were not listed, so none of them runs: the test that stands
  # for them shows the listing now and fails whatever it shows.
  add_test(${program}.listing ${emulator} ${executable} --gtest_list_tests)
  set_tests_properties(${program}.listing PROPERTIES LABELS "${labels}" FAIL_REGULAR_EXPRESSION ".")
  return()
endif()

# Windows programs end their lines with CR LF.
string(REPLACE "\r" "" listing "${listing}")
# Suites start in the first column and end with "."; their tests follow,
# indented by two spaces, perhaps with a "# GetParam() = ..." comment.
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*\\.)( .*)?$")
    set(suite ${CMAKE_MATCH_1})
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    set(name ${suite}${CMAKE_MATCH_1})
    set(reason "")
    foreach(skip IN LISTS skips)
      string(FIND "${skip}" "${name}|" at)
      if(at EQUAL 0)
        string(LENGTH "${name}|" length)
        string(SUBSTRING "${skip}" ${length} -1 reason)
      endif()
    endforeach()
    if(reason)
      list(GET emulator 0 emulator_program)
      add_test(${name} ${cmake} -E echo "skipped under ${emulator_program}: ${reason}")
      set_tests_properties(${name} PROPERTIES LABELS "${labels}" SKIP_REGULAR_EXPRESSION "^skipped under ")
    else()
      add_test(${name} ${emulator} ${executable} --gtest_filter=${name})
      set_tests_properties(${name} PROPERTIES LABELS "${labels}" ENVIRONMENT "${environment}")
    endif()
  endif()
endforeach()
