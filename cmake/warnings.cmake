# Warnings for the project's own targets; errors when DATLIB_WERROR is on (CI).
function(datlib_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  if(DATLIB_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
