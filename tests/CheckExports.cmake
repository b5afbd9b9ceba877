# Fails unless LIBRARY defines exactly the names of EXPECTED (separated by
# commas, sorted; the effect's two entry points when not given) in its
# dynamic symbol table.
if(NOT DEFINED EXPECTED)
  set(EXPECTED "MainEntry,PluginDataEntryFunction2")
endif()
string(REPLACE "," ";" expected "${EXPECTED}")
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
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exports are '${names}', expected exactly '${expected}'")
endif()
