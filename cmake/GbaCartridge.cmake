# Guest programs for the handheld, built with the ARM cross toolchain.
#
# gba_cartridge(NAME SOURCES src...
#               [TITLE t] [GAME_CODE cccc] [MAKER mm] [PAD_TO bytes]
#               [CFLAGS flag...] [LINKER_SCRIPT file] [NO_CRT0]
#               [EXCLUDE_FROM_ALL])
#
# Builds NAME.elf from the sources (C files in Thumb state, *.arm.c in ARM
# state, .s/.S assembly as written), links it with the shared start-up code
# and linker script, extracts the raw image with objcopy and runs
# gk_cart_header over it, giving ${CMAKE_CURRENT_BINARY_DIR}/NAME.gba.
# Creates the custom target NAME with the properties GBA_IMAGE and GBA_ELF,
# and sets NAME_IMAGE in the caller's scope. With NO_CRT0 the sources must
# bring their own 0xC0-byte .gba_header section and entry code (.crt0);
# LINKER_SCRIPT replaces the shared script. EXCLUDE_FROM_ALL builds the image
# only when something asks for it.

set(GBA_CART_COMMON_DIR ${PROJECT_SOURCE_DIR}/tests/carts/common CACHE INTERNAL
    "start-up code and linker script of cartridge programs")

find_program(GBA_CC arm-none-eabi-gcc)
find_program(GBA_OBJCOPY arm-none-eabi-objcopy)
if(NOT GBA_CC OR NOT GBA_OBJCOPY)
  message(FATAL_ERROR
    "arm-none-eabi-gcc and arm-none-eabi-objcopy are needed to build the guest "
    "programs (test cartridges, BIOS stand-in, demo); run: bash tools/setup.sh")
endif()

set(GBA_ARCH_FLAGS -mcpu=arm7tdmi -mthumb-interwork)
set(GBA_BASE_CFLAGS -O2 -g -Wall -Wextra -ffreestanding -nostdlib -fno-builtin
    -ffunction-sections -fdata-sections)

function(gba_cartridge name)
  cmake_parse_arguments(GC "NO_CRT0;EXCLUDE_FROM_ALL" "TITLE;GAME_CODE;MAKER;PAD_TO;LINKER_SCRIPT"
                        "SOURCES;CFLAGS" ${ARGN})
  if(NOT GC_SOURCES)
    message(FATAL_ERROR "gba_cartridge(${name}): no SOURCES")
  endif()
  if(NOT GC_LINKER_SCRIPT)
    set(GC_LINKER_SCRIPT ${GBA_CART_COMMON_DIR}/gba_cart.ld)
  endif()
  set(srcs ${GC_SOURCES})
  if(NOT GC_NO_CRT0)
    list(PREPEND srcs ${GBA_CART_COMMON_DIR}/crt0.s)
  endif()

  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.objs)
  file(MAKE_DIRECTORY ${objdir})
  set(objs)
  set(idx 0)
  foreach(src ${srcs})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(fname ${abs} NAME)
    set(obj ${objdir}/${idx}_${fname}.o)
    math(EXPR idx "${idx} + 1")
    if(fname MATCHES "\\.arm\\.c$")
      set(mode -marm)
    elseif(fname MATCHES "\\.c$")
      set(mode -mthumb)
    elseif(fname MATCHES "\\.(s|S)$")
      set(mode)
    else()
      message(FATAL_ERROR "gba_cartridge(${name}): unsupported source ${src}")
    endif()
    if(fname MATCHES "\\.c$")
      add_custom_command(OUTPUT ${obj}
        COMMAND ${GBA_CC} ${GBA_ARCH_FLAGS} ${mode} ${GBA_BASE_CFLAGS} ${GC_CFLAGS}
                -I${PROJECT_SOURCE_DIR} -I${GBA_CART_COMMON_DIR}
                -MD -MF ${obj}.d -c ${abs} -o ${obj}
        DEPENDS ${abs}
        DEPFILE ${obj}.d
        COMMENT "Compiling guest ${fname}"
        VERBATIM)
    else()
      add_custom_command(OUTPUT ${obj}
        COMMAND ${GBA_CC} ${GBA_ARCH_FLAGS} ${GC_CFLAGS}
                -I${CMAKE_CURRENT_SOURCE_DIR} -I${GBA_CART_COMMON_DIR}
                -x assembler-with-cpp -MD -MF ${obj}.d -c ${abs} -o ${obj}
        DEPENDS ${abs}
        DEPFILE ${obj}.d
        COMMENT "Assembling guest ${fname}"
        VERBATIM)
    endif()
    list(APPEND objs ${obj})
  endforeach()

  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin)
  set(gba ${CMAKE_CURRENT_BINARY_DIR}/${name}.gba)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${GBA_CC} ${GBA_ARCH_FLAGS} -nostdlib -nostartfiles
            -T ${GC_LINKER_SCRIPT} -Wl,--gc-sections -Wl,-Map,${name}.map
            ${objs} -lgcc -o ${elf}
    DEPENDS ${objs} ${GC_LINKER_SCRIPT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    COMMENT "Linking guest ${name}.elf"
    VERBATIM)

  set(hdr_args)
  if(DEFINED GC_TITLE)
    list(APPEND hdr_args --title ${GC_TITLE})
  else()
    string(TOUPPER "${name}" up)
    string(SUBSTRING "${up}" 0 12 up)
    list(APPEND hdr_args --title ${up})
  endif()
  if(GC_GAME_CODE)
    list(APPEND hdr_args --game-code ${GC_GAME_CODE})
  endif()
  if(GC_MAKER)
    list(APPEND hdr_args --maker ${GC_MAKER})
  endif()
  if(GC_PAD_TO)
    list(APPEND hdr_args --pad-to ${GC_PAD_TO})
  endif()
  add_custom_command(OUTPUT ${gba}
    COMMAND ${GBA_OBJCOPY} -O binary ${elf} ${bin}
    COMMAND ${CMAKE_COMMAND} -E copy ${bin} ${gba}
    COMMAND gk_cart_header ${gba} ${hdr_args}
    DEPENDS ${elf} gk_cart_header
    COMMENT "Making cartridge image ${name}.gba"
    VERBATIM)

  if(GC_EXCLUDE_FROM_ALL)
    add_custom_target(${name} DEPENDS ${gba})
  else()
    add_custom_target(${name} ALL DEPENDS ${gba})
  endif()
  set_target_properties(${name} PROPERTIES GBA_IMAGE ${gba} GBA_ELF ${elf})
  set(${name}_IMAGE ${gba} PARENT_SCOPE)
endfunction()
