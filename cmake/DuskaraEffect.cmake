# The effect library, defined once for every platform.
#
# duskara_add_effect(NAME) creates
#   NAME_objects  the effect's compiled sources, for unit tests of internals
#   NAME          the shared library the host loads
include(${CMAKE_CURRENT_LIST_DIR}/EffectSources.cmake)

function(duskara_add_effect name)
  list(TRANSFORM DUSKARA_EFFECT_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  add_library(${name}_objects OBJECT ${sources})
  target_include_directories(${name}_objects PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(${name}_objects PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # Pixel arithmetic is exact to the bit: no fused multiply-add, no fast-math.
  target_compile_options(${name}_objects PUBLIC -ffp-contract=off -fno-fast-math)
  duskara_warnings(${name}_objects)

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
  set_target_properties(${name} PROPERTIES PREFIX "lib")
  if(WIN32)
    set_target_properties(${name} PROPERTIES PREFIX "")
  else()
    # Exactly the two entry points are exported; nothing of the runtime.
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/entry/exports.map
      -Wl,--exclude-libs,ALL -Wl,--no-undefined)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/entry/exports.map)
  endif()
endfunction()
