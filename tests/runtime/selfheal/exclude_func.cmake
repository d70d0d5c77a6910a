# cmake -DSYMS=<nm output> -DSYM=<symbol> -DOUT=<toml> -P exclude_func.cmake
# Writes a gba_kiln configuration that leaves the function at SYM out.
file(STRINGS ${SYMS} lines)
set(found "")
foreach(l ${lines})
  if(l MATCHES "^([0-9a-fA-F]+) [A-Za-z] ${SYM}$")
    set(found ${CMAKE_MATCH_1})
  endif()
endforeach()
if(found STREQUAL "")
  message(FATAL_ERROR "exclude_func: no symbol ${SYM} in ${SYMS}")
endif()
file(WRITE ${OUT} "# A function left out on purpose.\n\n[[exclude]]\naddr = 0x${found}\nreason = \"self-heal test\"\n")
