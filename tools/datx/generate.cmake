# cmake -DDATX=datx -DOUT=DIR -P generate.cmake: DIR/man/*.1 and DIR/completions/{datx,_datx,
# datx.fish}, as datx makes them. The pages' folder starts empty, so that a command gone
# leaves no page behind.
file(REMOVE_RECURSE ${OUT}/man ${OUT}/completions)
file(MAKE_DIRECTORY ${OUT}/man ${OUT}/completions)
execute_process(COMMAND ${DATX} __man-pages ${OUT}/man RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DATX} __man-pages ${OUT}/man: exit status ${status}")
endif()
foreach(shell_file "bash;datx" "zsh;_datx" "fish;datx.fish")
  list(GET shell_file 0 shell)
  list(GET shell_file 1 file)
  execute_process(COMMAND ${DATX} completion ${shell} OUTPUT_FILE ${OUT}/completions/${file}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${DATX} completion ${shell}: exit status ${status}")
  endif()
endforeach()
file(TOUCH ${OUT}/stamp)
