# Writes the demo archive again and compares it byte for byte with the shipped one.
# EMULATOR: the cross build's runner, its arguments separated by '|'.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
execute_process(COMMAND ${EMULATOR} ${MKDEMO} ${OUT}/demo.idx ${OUT}/demo.dat RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mkdemo failed: ${rc}")
endif()
foreach(f demo.idx demo.dat)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${f} ${SRC}/${f} RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "${f} differs from what mkdemo writes: run mkdemo demo/demo.idx demo/demo.dat")
  endif()
endforeach()
