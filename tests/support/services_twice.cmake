# cmake -DBUILD=<build dir> -DTARGETS=<a;b> -P services_twice.cmake
#
# Builds each target, which links two providers of the runtime's services,
# and passes only when each fails to link on a service defined twice.
foreach(t ${TARGETS})
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${t}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${t} linked with two providers of the runtime's services")
  endif()
  if(NOT out MATCHES "(multiple definition of .|duplicate symbol: )runtime_tick")
    message(FATAL_ERROR "${t} failed, but not on a service defined twice:\n${out}")
  endif()
  message(STATUS "${t}: refused, runtime_tick defined twice")
endforeach()
