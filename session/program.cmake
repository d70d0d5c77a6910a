# The game program: the session library, the process entry and the code
# translated from one cartridge image and the BIOS image, with the window
# module (gk_window) beside it.
#
# gk_game_program(NAME ROM <image> BIOS <image> [CONFIG <toml>]
#                 [DEPENDS targets...] [MAIN <source>] [OUTPUT_DIR <dir>])
# translates the images (with the gba_kiln configuration CONFIG, if given)
# into NAME_kiln and builds the executable NAME from MAIN (default:
# session/main.cpp). The generated identity header is on the include path,
# so MAIN may read the images' digests from kiln_identity.h.
#
# A game of full size translates into a few hundred megabytes of C, so the
# program gets 128 unit files: gba_kiln fills as many of them as keep each
# unit to a few megabytes, and the translation shows its progress.
function(gk_game_program name)
  cmake_parse_arguments(GP "" "ROM;BIOS;CONFIG;MAIN;OUTPUT_DIR" "DEPENDS" ${ARGN})
  if(NOT GP_MAIN)
    set(GP_MAIN ${PROJECT_SOURCE_DIR}/session/main.cpp)
  endif()
  set(bios_args)
  if(GP_BIOS)
    set(bios_args BIOS ${GP_BIOS})
  endif()
  if(GP_CONFIG)
    list(APPEND bios_args CONFIG ${GP_CONFIG})
  endif()
  gba_kiln_generate(${name}_kiln ROM ${GP_ROM} ${bios_args} OUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_kiln
                    UNITS 128 PROGRESS DEPENDS ${GP_DEPENDS})
  # The digests the start-up checks the user's images against are those of
  # the images translated here: program_images.cpp registers them from the
  # generated kiln_identity.h.
  set(kiln_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_kiln)
  add_executable(${name} ${GP_MAIN} ${PROJECT_SOURCE_DIR}/session/program_images.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${kiln_dir})
  target_compile_options(${name} PRIVATE ${GK_WARNINGS})
  target_link_libraries(${name} PRIVATE gk_session ${name}_kiln_linked gk_runtime gk_gba gk_platform)
  # The window module beside the program resolves the session, runtime and
  # machine it drives against the program's own symbols.
  # The platform layer goes in whole: the module uses parts of it (the
  # launcher's UDP sockets) that no headless run does.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  target_link_options(${name} PRIVATE "SHELL:-Wl,--whole-archive $<TARGET_FILE:gk_platform> -Wl,--no-whole-archive")
  add_dependencies(${name} gk_window)
  if(GP_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${GP_OUTPUT_DIR})
    set(exe_dir ${GP_OUTPUT_DIR})
  else()
    set(exe_dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(NOT exe_dir STREQUAL CMAKE_BINARY_DIR)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:gk_window> ${exe_dir}/${GK_WINDOW_MODULE_FILE})
  endif()
  # Code compiled at run time (self-heal overlays) includes the overlay
  # header from the toolchain folder beside the executable.
  foreach(header overlay_runtime_arm.h arm_rules.h)
    configure_file(${PROJECT_SOURCE_DIR}/runtime/${header} ${exe_dir}/overlay_toolchain/include/${header} COPYONLY)
  endforeach()
  # The launcher's font beside the program.
  gk_launcher_assets(${name})
endfunction()

set(GK_ROM "" CACHE FILEPATH "cartridge image the program is built over (empty: the demo game, else a test cartridge)")
set(GK_BIOS "" CACHE FILEPATH "BIOS image the program is built over (empty: the BIOS stand-in)")
set(GK_KILN_CONFIG "" CACHE FILEPATH "gba_kiln configuration of the images the program is built over (empty: none)")

# The demo game and the BIOS stand-in are defined after this folder, so the
# program is set up once the whole tree has been read.
function(gk_define_main_program)
  set(rom "${GK_ROM}")
  set(deps)
  if("${rom}" STREQUAL "")
    set(rom ${GK_DEMO_ROM})
    list(APPEND deps gk_demo_rom)
  endif()
  set(bios "${GK_BIOS}")
  if("${bios}" STREQUAL "")
    set(bios ${GK_BIOS_STANDIN})
    list(APPEND deps gk_bios_standin)
  endif()
  set(config_args)
  if(NOT "${GK_KILN_CONFIG}" STREQUAL "")
    set(config_args CONFIG ${GK_KILN_CONFIG})
  endif()
  gk_game_program(ThornwickEmberfallKiln ROM ${rom} BIOS ${bios} ${config_args} DEPENDS ${deps}
                  OUTPUT_DIR ${CMAKE_BINARY_DIR})
  # Which images the program was built over, for tools/run.sh.
  file(WRITE ${CMAKE_BINARY_DIR}/ThornwickEmberfallKiln.images "rom=${rom}\nbios=${bios}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL gk_define_main_program)
