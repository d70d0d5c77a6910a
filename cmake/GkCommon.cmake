# Shared compile settings for every host target of the project.
set(GK_WARNINGS -Wall -Wextra -Wno-unused-parameter)
option(GK_WERROR "Treat warnings in the project's own code as errors" OFF)
if(GK_WERROR)
  list(APPEND GK_WARNINGS -Werror)
  # Under the sanitizers gcc warns of maybe-uninitialized values inside the
  # standard library's own templates (std::regex, std::function); those stay
  # warnings.
  if(GK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND GK_WARNINGS -Wno-error=maybe-uninitialized)
  endif()
endif()

if(GK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Generated code and dispatch call each other in tail position; a guest that
# jumps from function to function forever must not grow the host stack. Keep
# sibling-call optimisation on in every build type, sanitizers included.
set(GK_TAILCALL_FLAGS -O2 -foptimize-sibling-calls)

# gk_library(NAME [DEPS ...]): a static library from every .cpp/.c file of the
# current folder (not recursive into tests).
function(gk_library name)
  cmake_parse_arguments(GL "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT GL_SOURCES)
    file(GLOB GL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  add_library(${name} STATIC ${GL_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${GK_WARNINGS})
  if(GL_DEPS)
    target_link_libraries(${name} PUBLIC ${GL_DEPS})
  endif()
endfunction()
