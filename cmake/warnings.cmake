# Warnings for the project's own targets; errors when DATLIB_WERROR is on (CI).
function(datlib_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  # GCC 12 reports overlapping copies inside libstdc++'s string concatenation
  # that cannot happen (GCC bug 105651); seen on the 32-bit builds.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(DATLIB_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
