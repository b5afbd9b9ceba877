# Fails unless LIBRARY defines exactly the two entry points in its dynamic
# symbol table.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL "MainEntry;PluginDataEntryFunction2")
  message(FATAL_ERROR "exports are '${names}', expected exactly MainEntry and PluginDataEntryFunction2")
endif()
