# The README's headless command through tools/run.sh in a tree laid out as a
# fresh clone: no out/ folder yet. The script's own build steps are stood in
# for (its set-up and CMake do nothing here; the built program and its
# images file are put where the build leaves them), the rest is the script
# as it is.
#   cmake -DSOURCE=<repo> -DPROGRAM=<program> -DROM=<image> -DBIOS=<image> -DWORK=<dir> -P run_script.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/clone/tools ${WORK}/clone/build ${WORK}/bin)
file(COPY ${SOURCE}/tools/run.sh DESTINATION ${WORK}/clone/tools)
file(WRITE ${WORK}/clone/tools/setup.sh "#!/usr/bin/env bash\nexit 0\n")
file(WRITE ${WORK}/bin/cmake "#!/bin/sh\nexit 0\n")
file(CHMOD ${WORK}/bin/cmake PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(CREATE_LINK ${PROGRAM} ${WORK}/clone/build/ThornwickEmberfallKiln SYMBOLIC)
file(WRITE ${WORK}/clone/build/ThornwickEmberfallKiln.images "rom=${ROM}\nbios=${BIOS}\n")
if(EXISTS ${WORK}/clone/out)
  message(FATAL_ERROR "the clone has an out/ folder already")
endif()

set(png ${WORK}/clone/out/frame.png)
execute_process(COMMAND env -u DISPLAY -u WAYLAND_DISPLAY PATH=${WORK}/bin:$ENV{PATH}
                        bash tools/run.sh --no-window --frames 600 --dump-png ${png}
                WORKING_DIRECTORY ${WORK}/clone
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the README's headless command failed (${rc}):\n${out}\n${err}")
endif()
if(NOT EXISTS ${png})
  message(FATAL_ERROR "no picture at ${png}:\n${out}\n${err}")
endif()
file(READ ${png} head LIMIT 4 HEX)
if(NOT head STREQUAL "89504e47")
  message(FATAL_ERROR "${png} is not a PNG file (it starts with ${head})")
endif()
