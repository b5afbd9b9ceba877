# The core and the effect library, defined once for every platform.
#
# duskara_add_core(NAME) creates
#   NAME          a static library of the core, for the effect and other
#                 front ends
# duskara_add_effect(NAME CORE) creates
#   NAME_objects  the effect's compiled sources, for unit tests of internals
#                 (they bring the core CORE with them)
#   NAME          the shared library the host loads
include(${CMAKE_CURRENT_LIST_DIR}/EffectSources.cmake)
if(WIN32)
  enable_language(RC)  # the property-list resource
endif()

# Position-independent and hidden, so that it can go into any shared library
# without adding to what that library exports.
function(_duskara_library_properties target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # Pixel arithmetic is exact to the bit: no fused multiply-add, no
  # fast-math, also in what includes the core's inline parts.
  target_compile_options(${target} PUBLIC -ffp-contract=off -fno-fast-math)
  duskara_warnings(${target})
endfunction()

function(duskara_add_core name)
  list(TRANSFORM DUSKARA_CORE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  add_library(${name} STATIC ${sources})
  _duskara_library_properties(${name})
  # The rows' inline helpers take and return vectors of 8 lanes, wider than
  # the baseline's registers. All of them are inlined within the file, so
  # the note that such calls would change the ABI concerns no call that
  # exists.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/core/ToneRows.cpp
                              TARGET_DIRECTORY ${name} PROPERTIES COMPILE_OPTIONS -Wno-psabi)
endfunction()

function(duskara_add_effect name core)
  list(TRANSFORM DUSKARA_EFFECT_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  add_library(${name}_objects OBJECT ${sources})
  _duskara_library_properties(${name}_objects)
  target_link_libraries(${name}_objects PUBLIC ${core})

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
  target_link_libraries(${name} PRIVATE ${core})
  set_target_properties(${name} PROPERTIES PREFIX "lib")
  if(WIN32)
    set_target_properties(${name} PROPERTIES PREFIX "")
    # The property list as a resource, its bytes written at build time from
    # the same compile-time table as the ELF section of other platforms.
    _duskara_property_list_file(${name} resource_dir)
    set(rc ${PROJECT_SOURCE_DIR}/entry/duskara.rc)
    target_sources(${name} PRIVATE ${rc} ${PROJECT_SOURCE_DIR}/entry/duskara.def)
    set_source_files_properties(${rc} PROPERTIES
      OBJECT_DEPENDS ${resource_dir}/duskara_property_list.bin)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${resource_dir})
    # Exactly the two entry points of the module-definition file are
    # exported, and the DLL needs no runtime DLL beside it: the C++ runtime
    # and winpthread are linked in. The runtime's own DLL entry is the only
    # one; the effect defines no DllMain.
    target_link_options(${name} PRIVATE
      -static -static-libgcc -static-libstdc++ -Wl,--exclude-all-symbols -Wl,--no-undefined)
  else()
    # Exactly the two entry points are exported; nothing of the runtime.
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/entry/exports.map
      -Wl,--exclude-libs,ALL -Wl,--no-undefined)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/entry/exports.map)
  endif()
endfunction()

# Writes NAME's property-list bytes to OUT_DIR/duskara_property_list.bin for
# the resource compiler, with a program of the build machine. In a cross
# build that program is compiled by the build machine's own compiler.
function(_duskara_property_list_file name out_dir_var)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_resources)
  set(source ${PROJECT_SOURCE_DIR}/description/PropertyListFile.cpp)
  if(CMAKE_CROSSCOMPILING)
    find_program(DUSKARA_HOST_CXX NAMES c++ g++ clang++ REQUIRED
                 DOC "C++20 compiler of the build machine, for the property-list writer")
    set(writer ${dir}/property_list_writer)
    set(writer_target ${writer})
    set(werror "")
    if(DUSKARA_WARNINGS_AS_ERRORS)
      set(werror -Werror)
    endif()
    add_custom_command(OUTPUT ${writer}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${DUSKARA_HOST_CXX} -std=c++20 -Wall -Wextra ${werror} -I${PROJECT_SOURCE_DIR}
              -MD -MF ${writer}.d ${source} -o ${writer}
      DEPENDS ${source} DEPFILE ${writer}.d
      COMMENT "Building the property-list writer for the build machine")
  else()
    add_executable(${name}_property_list_writer ${source})
    target_include_directories(${name}_property_list_writer PRIVATE ${PROJECT_SOURCE_DIR})
    duskara_warnings(${name}_property_list_writer)
    set(writer $<TARGET_FILE:${name}_property_list_writer>)
    set(writer_target ${name}_property_list_writer)
  endif()
  add_custom_command(OUTPUT ${dir}/duskara_property_list.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${writer} ${dir}/duskara_property_list.bin
    DEPENDS ${writer_target}
    COMMENT "Writing the property list of ${name}")
  set(${out_dir_var} ${dir} PARENT_SCOPE)
endfunction()
