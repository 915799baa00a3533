# Starts a test executable in a fresh, empty home folder.
file(REMOVE_RECURSE ${VX_HOME})
file(MAKE_DIRECTORY ${VX_HOME}/config ${VX_HOME}/data ${VX_HOME}/run)
execute_process(COMMAND chmod 700 ${VX_HOME}/run)
execute_process(COMMAND ${VX_EXE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "test exited with ${rc}")
endif()
