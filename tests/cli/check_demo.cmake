# Makes the demo archive again with demo/make-demo.py and compares it byte for
# byte with the shipped one. EMULATOR: the cross build's runner, its arguments
# separated by '|'.
string(REPLACE "|" " " EMULATOR "${EMULATOR}")
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${PYTHON} ${SRC}/make-demo.py --datx "${EMULATOR} ${DATX}" --out ${OUT}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make-demo.py failed: ${rc}")
endif()
foreach(f demo.idx demo.dat)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${f} ${SRC}/${f} RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "demo/${f} differs from what demo/make-demo.py makes today: run "
                        "demo/make-demo.py --datx build/release/tools/datx/datx")
  endif()
endforeach()
