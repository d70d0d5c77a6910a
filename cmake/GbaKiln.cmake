# gba_kiln_generate(NAME [ROM <image>] [BIOS <image>] [CONFIG <toml>] OUT <dir>
#                   [UNITS <k>] [PROGRESS] [DEPENDS <targets or files>...])
#
# Runs the host-built gba_kiln at build time over the images into OUT (a
# folder of the build tree) and compiles what it writes into the static
# library NAME. gba_kiln always writes exactly UNITS units (unit_00.c ...),
# dispatch.c and symbols.c, so the outputs are known when CMake configures;
# how many of the units carry functions it decides from the amount of code
# (at least 16; the rest hold nothing). Unchanged files keep their time
# stamps, so a rebuild recompiles only the units whose text changed.
#
# PROGRESS runs gba_kiln in the terminal with its phase and progress lines
# (for a game of full size, where translation takes a while).
#
# The units are compiled with GK_KILN_UNIT_FLAGS after the build type's
# flags.
#
# The library's headers folder holds kiln_identity.h with the SHA-1 digests
# of the images it was built from (GBAKILN_BUILT_ROM_SHA1,
# GBAKILN_BUILT_BIOS_SHA1 and the constants kGbaKilnRomSha1 and
# kGbaKilnBiosSha1).
#
# The generated tables override the runtime's weak empty defaults and the
# symbol table registers itself from a static initialiser, so programs must
# take every object of the library: link NAME_linked (NAME as a whole
# archive), not NAME.
# Generated units are compiled without debug information: on a game of full
# size it costs a quarter of the compile time and nearly half the compiler's
# memory, and nothing reads it (a generated function is one guest function,
# located by its name and the address comments of its text).
set(GK_KILN_UNIT_FLAGS -g0 CACHE STRING "compile flags of the generated units, after the build type's")

function(gba_kiln_generate name)
  cmake_parse_arguments(GK "PROGRESS" "ROM;BIOS;CONFIG;OUT;UNITS" "DEPENDS" ${ARGN})
  if(NOT GK_OUT)
    message(FATAL_ERROR "gba_kiln_generate(${name}): OUT is required")
  endif()
  if(NOT GK_ROM AND NOT GK_BIOS)
    message(FATAL_ERROR "gba_kiln_generate(${name}): give ROM, BIOS or both")
  endif()
  if(NOT GK_UNITS)
    set(GK_UNITS 16)
  endif()
  get_filename_component(out ${GK_OUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  if(out MATCHES "^${PROJECT_SOURCE_DIR}/" AND NOT out MATCHES "^${PROJECT_BINARY_DIR}/")
    message(FATAL_ERROR "gba_kiln_generate(${name}): OUT must lie in the build tree, not in the sources")
  endif()

  set(args)
  set(deps gba_kiln ${GK_DEPENDS})
  foreach(kind ROM BIOS CONFIG)
    if(GK_${kind})
      get_filename_component(p ${GK_${kind}} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      string(TOLOWER ${kind} flag)
      list(APPEND args --${flag} ${p})
      list(APPEND deps ${p})
    endif()
  endforeach()

  set(terminal)
  if(GK_PROGRESS)
    list(APPEND args --progress)
    set(terminal USES_TERMINAL)
  endif()

  set(units)
  math(EXPR last "${GK_UNITS} - 1")
  foreach(i RANGE ${last})
    if(i LESS 10)
      set(n "0${i}")
    else()
      set(n "${i}")
    endif()
    list(APPEND units ${out}/unit_${n}.c)
  endforeach()
  set(generated ${units} ${out}/dispatch.c ${out}/symbols.c ${out}/kiln_functions.h
      ${out}/kiln_identity.h ${out}/manifest.toml)

  # The stamp is the output; the generated files are byproducts, which lets
  # Ninja see that unchanged files were left alone.
  set(stamp ${out}.stamp)
  add_custom_command(OUTPUT ${stamp}
    BYPRODUCTS ${generated}
    COMMAND $<TARGET_FILE:gba_kiln> ${args} --out ${out} --units ${GK_UNITS}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${deps}
    COMMENT "gba_kiln: generating ${name}"
    ${terminal}
    VERBATIM)
  add_custom_target(${name}_generate DEPENDS ${stamp})

  add_library(${name} STATIC ${units} ${out}/dispatch.c ${out}/symbols.c)
  add_dependencies(${name} ${name}_generate)
  target_include_directories(${name} PUBLIC ${out} ${PROJECT_SOURCE_DIR})
  # gcc's misleading-indentation check costs most of the compile time of a
  # large generated unit and finds nothing in emitted code.
  target_compile_options(${name} PRIVATE ${GK_TAILCALL_FLAGS} ${GK_TAILCALL_SANITIZE_FLAGS}
                         $<$<C_COMPILER_ID:GNU>:-Wno-misleading-indentation> ${GK_KILN_UNIT_FLAGS})
  # The units call the runtime's services by name; the program chooses who
  # provides them by linking gk_runtime or a test's stand-in.
  target_link_libraries(${name} PUBLIC gk_runtime_core)
  add_library(${name}_linked INTERFACE)
  target_link_libraries(${name}_linked INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
endfunction()
