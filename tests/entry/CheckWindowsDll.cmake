# Fails unless the DLL exports exactly MainEntry at ordinal 1 and
# PluginDataEntryFunction2 at ordinal 2, by name, and imports from system
# DLLs only. Run on the build machine with the cross toolchain's objdump:
#   cmake -DOBJDUMP=... -DLIBRARY=duskara.dll -P CheckWindowsDll.cmake
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
                OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()

# The export address table: its ordinal base and one "+base[n]" line per
# exported address.
if(NOT dump MATCHES "Ordinal Base ([0-9]+)")
  message(FATAL_ERROR "no export table in ${LIBRARY}")
endif()
set(base ${CMAKE_MATCH_1})
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\]" addresses "${dump}")
list(LENGTH addresses count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "the DLL exports ${count} addresses, not 2")
endif()

# The name table: "[i] Name", i the name's index into the address table,
# so its ordinal is base + i.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[^\n]*\n)+)" table "${dump}")
string(REGEX MATCHALL "[^\n]+" lines "${CMAKE_MATCH_1}")
set(exports "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "\\[ *([0-9]+)\\][ \t]+([^ \t]+)$")
    message(FATAL_ERROR "cannot read the export name line '${line}'")
  endif()
  math(EXPR ordinal "${base} + ${CMAKE_MATCH_1}")
  list(APPEND exports "${CMAKE_MATCH_2}@${ordinal}")
endforeach()
if(NOT exports STREQUAL "MainEntry@1;PluginDataEntryFunction2@2")
  message(FATAL_ERROR "the DLL exports '${exports}', not exactly MainEntry@1 and PluginDataEntryFunction2@2")
endif()

# Imports: the system's own DLLs, never a MinGW runtime DLL.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
if(imports STREQUAL "")
  message(FATAL_ERROR "no import table found in ${LIBRARY}")
endif()
foreach(import IN LISTS imports)
  string(TOLOWER "${import}" name)
  if(NOT name MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
    message(FATAL_ERROR "the DLL imports ${import}, not a system DLL (imports: ${imports})")
  endif()
endforeach()
message(STATUS "exports ${exports}; imports ${imports}")
