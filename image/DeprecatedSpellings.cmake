# cmake -DCOMPILER=... -DSOURCE=... -DINCLUDES="a;b" -P DeprecatedSpellings.cmake
# The old spellings compile as they are, and each fails to compile alone
# where deprecation is an error.
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags -I${dir})
endforeach()
function(compile expect)
  execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${flags} ${ARGN} ${SOURCE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expect STREQUAL "compiles" AND NOT status EQUAL 0)
    message(FATAL_ERROR "${SOURCE} ${ARGN} does not compile:\n${output}")
  elseif(expect STREQUAL "fails" AND status EQUAL 0)
    message(FATAL_ERROR "${SOURCE} ${ARGN} compiles where deprecation is an error")
  endif()
endfunction()
compile(compiles)
compile(fails -Werror=deprecated-declarations -DQUORVANE_ONLY_ENUMERATOR)
compile(fails -Werror=deprecated-declarations -DQUORVANE_ONLY_MEMBER)
