# The full-size benchmark cartridge bench_cart_big (built only when something
# asks for it) and its gba_kiln configuration: included by the benchmarks
# that build the program over it and by its lockstep test, defined once, in
# the folder that includes it first. The image and ELF are the target's
# properties GBA_IMAGE and GBA_ELF, the configuration its property
# GBA_KILN_CONFIG.
if(TARGET bench_cart_big)
  return()
endif()
find_package(Python3 COMPONENTS Interpreter REQUIRED)
find_program(GK_ARM_NM arm-none-eabi-nm REQUIRED)
set(big_dir ${PROJECT_SOURCE_DIR}/bench/big_build)

# 3840 functions in 30 files (every third one ARM), plus the IWRAM code and
# main; make_big_cart.py writes these names.
set(big_functions 3840)
set(big_files 30)
set(gen ${CMAKE_CURRENT_BINARY_DIR}/big_cart_src)
set(big_sources)
math(EXPR last "${big_files} - 1")
foreach(j RANGE ${last})
  math(EXPR kind "${j} % 3")
  if(j LESS 10)
    set(n "0${j}")
  else()
    set(n "${j}")
  endif()
  if(kind EQUAL 2)
    list(APPEND big_sources ${gen}/big_${n}.arm.c)
  else()
    list(APPEND big_sources ${gen}/big_${n}.c)
  endif()
endforeach()
list(APPEND big_sources ${gen}/big_iwram.arm.c ${gen}/big_main.c)
add_custom_command(OUTPUT ${big_sources} ${gen}/big_cart.h
  COMMAND ${Python3_EXECUTABLE} ${big_dir}/make_big_cart.py ${gen}
          --functions ${big_functions} --files ${big_files}
  DEPENDS ${big_dir}/make_big_cart.py
  COMMENT "Writing the sources of the full-size benchmark cartridge"
  VERBATIM)
gba_cartridge(bench_cart_big SOURCES ${big_sources} TITLE BIGBUILD GAME_CODE BTWE MAKER GK PAD_TO 8388608
              EXCLUDE_FROM_ALL)
get_target_property(big_elf bench_cart_big GBA_ELF)

# Where the start-up code copies the IWRAM code from, for gba_kiln.
set(big_config ${CMAKE_CURRENT_BINARY_DIR}/bench_cart_big.toml)
add_custom_command(OUTPUT ${big_config}
  COMMAND ${Python3_EXECUTABLE} ${big_dir}/big_config.py --nm ${GK_ARM_NM} --elf ${big_elf} --out ${big_config}
  DEPENDS bench_cart_big ${big_elf} ${big_dir}/big_config.py
  VERBATIM)
add_custom_target(bench_cart_big_config DEPENDS ${big_config})
set_target_properties(bench_cart_big PROPERTIES GBA_KILN_CONFIG ${big_config})
