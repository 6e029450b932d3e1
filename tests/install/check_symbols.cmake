# check_symbols.cmake - every global symbol that datlib's libraries define is
# one of the nine C functions or lives in namespace datlib, so that a host
# linking them meets no name of theirs in its own global namespace.
#   -DNM=  -DLIBRARIES=lib1;lib2;...  (shared or static libraries)  [-DCXXFILT=]
#
# Also allowed, as the compiler's and not the library's: weak definitions of
# the standard library's templates and inline functions (and their typeinfo
# and vtables, and placement new and delete), which every object using them
# carries and the linker merges with the host's own copies, and DW.ref.* (the
# exception tables' references to the personality routine and to typeinfo);
# and on 32-bit x86 the compiler's hidden helpers that load the program counter
# for position-independent code (__x86.get_pc_thunk.*), merged the same way.
cmake_minimum_required(VERSION 3.20)
foreach(v NM LIBRARIES)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "check_symbols.cmake: -D${v}= missing")
  endif()
endforeach()

set(c_names datLoadFileIndex datUnloadFileIndex datGetItemInfo datLoadItem datUnloadItem
  datLoadBitmap memAlloc_rel memFree_rel memSize_rel)
# Mangled names: datlib::..., its typeinfo, vtables, guards, thread-local
# wrappers and thunks, and entities local to its functions.
set(datlib_entity "^_Z(T[VTIS]|GV|GR|TH|TW|Th[n0-9]+_|Tv[n0-9_]+_)?Z?N[rVKRO]*6datlib")
set(std_entity "^_Z(T[VTIS]|GV|GR|TH|TW)?Z?N?[rVKRO]*(St|Sa|Sb|Ss|Si|So|Sd|9__gnu_cxx)")
# <new>'s inline placement forms (a debug build keeps them out of line). A
# strong operator new or delete would replace the host's own: never allowed.
set(placement_new "^_Z(nw|na)[jm]Pv$|^_Zd[la]PvS_$")

set(failures "")
foreach(lib ${LIBRARIES})
  if(NOT EXISTS ${lib})
    message(FATAL_ERROR "check_symbols.cmake: ${lib} does not exist")
  endif()
  execute_process(COMMAND ${NM} -g --defined-only ${lib} RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} could not list the symbols of ${lib} (${rc}): ${err}")
  endif()
  # One line per symbol: address, type, name (members' headers and blank lines dropped).
  string(REPLACE "\n" ";" lines "${out}")
  list(FILTER lines INCLUDE REGEX "^[0-9a-fA-F]+ [A-Za-z] ")
  if(NOT lines)
    message(FATAL_ERROR "${lib} defines no global symbol: not one of datlib's libraries?")
  endif()
  set(strays "")
  foreach(line ${lines})
    string(REGEX REPLACE "^[0-9a-fA-F]+ ([A-Za-z]) (.*)$" "\\1" type "${line}")
    string(REGEX REPLACE "^[0-9a-fA-F]+ ([A-Za-z]) (.*)$" "\\2" name "${line}")
    # AddressSanitizer's indicator for each global it guards carries the global's name.
    string(REGEX REPLACE "^__odr_asan\\." "" name "${name}")
    if(name IN_LIST c_names OR name MATCHES "${datlib_entity}")
      continue()
    endif()
    if(name MATCHES "^__x86\\.get_pc_thunk\\.[a-z]+$")
      continue()
    endif()
    if(type MATCHES "^[WVwvu]$" AND (name MATCHES "${std_entity}" OR name MATCHES "${placement_new}"
        OR name MATCHES "^DW\\.ref\\."))
      continue()
    endif()
    list(APPEND strays "${name}")
  endforeach()
  if(strays AND CXXFILT)
    execute_process(COMMAND ${CXXFILT} ${strays} OUTPUT_VARIABLE shown)
    string(STRIP "${shown}" shown)
    string(REPLACE "\n" ";" strays "${shown}")
  endif()
  foreach(name ${strays})
    string(APPEND failures "\n  ${lib}: ${name}")
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "global symbols outside namespace datlib that are not the library's nine "
    "C functions:${failures}")
endif()
