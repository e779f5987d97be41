# What only the Windows plug-in files need: its export list and the host's
# property list resource. Included by every build; only Windows builds use it.
if(NOT WIN32)
  return()
endif()
enable_language(RC)

# Export `main` alone, undecorated.
configure_file(${CMAKE_CURRENT_LIST_DIR}/aequor.def.in ${CMAKE_BINARY_DIR}/aequor.def @ONLY)
target_sources(quor_plugin PRIVATE ${CMAKE_BINARY_DIR}/aequor.def)

# The entry-point property names the file's processor: 32-bit x86 or x86-64.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QUOR_PIPL_TARGET win64)
else()
  set(QUOR_PIPL_TARGET win32)
endif()

# The property list resource. Its bytes are the table in
# host/property_list.cpp; pipl_gen, built for the build machine, writes them
# to a file that the resource script embeds.
set(QUOR_PIPL_SOURCES
  ${PROJECT_SOURCE_DIR}/host/property_list.cpp
  ${PROJECT_SOURCE_DIR}/tools/pipl_gen/pipl_gen.cpp)
set(QUOR_PIPL_DIR ${CMAKE_BINARY_DIR}/pipl)
set(QUOR_PIPL_BIN ${QUOR_PIPL_DIR}/pipl.bin)
set(QUOR_PIPL_GEN ${QUOR_PIPL_DIR}/pipl_gen)

find_program(QUOR_NATIVE_CXX NAMES c++ g++ clang++
  DOC "C++ compiler of the build machine, for pipl_gen")
if(NOT QUOR_NATIVE_CXX)
  message(FATAL_ERROR "No C++ compiler for the build machine: set QUOR_NATIVE_CXX")
endif()

add_custom_command(
  OUTPUT ${QUOR_PIPL_GEN}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUOR_PIPL_DIR}
  COMMAND ${QUOR_NATIVE_CXX} -std=c++17 -O1 -Wall -Wextra -I${PROJECT_SOURCE_DIR}
          ${QUOR_PIPL_SOURCES} -o ${QUOR_PIPL_GEN}
  DEPENDS ${QUOR_PIPL_SOURCES} ${PROJECT_SOURCE_DIR}/host/property_list.h
  COMMENT "Building pipl_gen for the build machine"
  VERBATIM)
add_custom_command(
  OUTPUT ${QUOR_PIPL_BIN}
  COMMAND ${QUOR_PIPL_GEN} ${QUOR_PIPL_BIN} ${QUOR_PIPL_TARGET}
  DEPENDS ${QUOR_PIPL_GEN}
  COMMENT "Writing the property list bytes"
  VERBATIM)
add_custom_target(quor_pipl DEPENDS ${QUOR_PIPL_BIN})

configure_file(${CMAKE_CURRENT_LIST_DIR}/pipl.rc.in ${QUOR_PIPL_DIR}/pipl.rc @ONLY)
target_sources(quor_plugin PRIVATE ${QUOR_PIPL_DIR}/pipl.rc)
set_source_files_properties(${QUOR_PIPL_DIR}/pipl.rc PROPERTIES OBJECT_DEPENDS ${QUOR_PIPL_BIN})
add_dependencies(quor_plugin quor_pipl)
