# Runs korvel_sim_run and checks that every trader's card showed a LIVE prop line.
#   cmake -DSIM_RUN=<exe> -DTRADERS=2 -DSECONDS=4 -P check_sim_run.cmake
execute_process(COMMAND ${SIM_RUN} --traders ${TRADERS} --seconds ${SECONDS}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 25)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "korvel_sim_run exited with ${rc}: ${err}")
endif()
foreach(i RANGE 1 ${TRADERS})
  if(NOT out MATCHES "\\] T${i} [^ ]+ prop +status=LIVE ")
    message(FATAL_ERROR "no LIVE status line for trader T${i}")
  endif()
endforeach()
