# A copy of the program (a hard link, so that its own folder is another one)
# without the window module beside it: a windowed start fails with an error
# naming the module's file, a headless start runs.
#   cmake -DPROGRAM=<program> -DROM=<image> -DBIOS=<image> -DWORK=<dir> -P missing_module.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${PROGRAM} NAME)
set(lone ${WORK}/${name})
file(CREATE_LINK ${PROGRAM} ${lone} RESULT link_error)
if(link_error)
  file(COPY_FILE ${PROGRAM} ${lone})
endif()
if(EXISTS ${WORK}/gk_window.so)
  message(FATAL_ERROR "the work folder has a window module")
endif()

execute_process(COMMAND ${lone} --rom ${ROM} --bios ${BIOS} --save ${WORK}/w.sav --window --frames 1
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(rc EQUAL 0)
  message(FATAL_ERROR "a windowed start without the module succeeded:\n${out}\n${err}")
endif()
if(NOT err MATCHES "window module ${WORK}/gk_window.so")
  message(FATAL_ERROR "the error does not name the missing module:\n${err}")
endif()

execute_process(COMMAND ${lone} --rom ${ROM} --bios ${BIOS} --save ${WORK}/h.sav --no-window --frames 2
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a headless start without the module failed (${rc}):\n${out}\n${err}")
endif()
file(REMOVE_RECURSE ${WORK})
