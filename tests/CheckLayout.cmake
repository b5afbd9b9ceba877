# Fails unless every folder of SOURCE_DIR includes only what its layer may
# know. Run as: cmake -DSOURCE_DIR=... -P CheckLayout.cmake
#
# The effect, bottom up: host/ (the C boundary), core/ (the arithmetic and
# the control table, shared with the front ends), command/ (what a command
# builds), controls/, render/ (which may read the controls), description/
# (what the host reads about the effect), entry/ (the doors). Beside it:
# parts/ (work handed out to threads, which the effect never starts),
# presets/ (named looks, which the tool and the filter share and read with a
# JSON library), the stand-in host, the tool and the frei0r filter.

cmake_minimum_required(VERSION 3.25)

# Which folder may include which. One row per folder: the folder, then what
# its quoted includes may name besides its own folder: folders ("core") or
# single headers ("host/Types.h"). A folder with sources and no row fails
# the test, so a new folder needs a row here; a folder that another may
# include goes into that folder's row. Tests and benchmarks may include
# anything and have no row.
set(rows
  "host"
  "core         host/Types.h"
  "command      host core"
  "controls     host core command"
  "render       host core command controls"
  "description  host core"
  "entry        host core command controls render description"
  "parts"
  "presets      host/Types.h core"
  "hostsim      host parts"
  "frei0r       host/Types.h core parts presets"
  "cli          host core hostsim presets"
)
set(unchecked bench tests cmake scripts build)

# The effect's folders, which use the standard library only: no threads or
# locks (that is parts/, for the front ends) and nothing of frei0r.
set(effect host core command controls render description entry)
# Only the presets read JSON.
set(json "<nlohmann/json.hpp>" "<nlohmann/json_fwd.hpp>")
set(effect_forbidden
  "<thread>" "<mutex>" "<shared_mutex>" "<condition_variable>" "<future>" "<atomic>"
  "<semaphore>" "<latch>" "<barrier>" "<stop_token>" "<frei0r.h>" ${json})
# Only the filter knows frei0r.
set(others_forbidden "<frei0r.h>" ${json})

set(failures)

# Checks the quoted includes of the files below FOLDER against ALLOWED (its
# own folder is always allowed) and every include against FORBIDDEN.
function(check_folder folder)
  cmake_parse_arguments(arg "" "" "ALLOWED;FORBIDDEN" ${ARGN})
  set(prefixes "${folder}/")
  foreach(entry IN LISTS arg_ALLOWED)
    if(entry MATCHES "\\.")
      list(APPEND prefixes "${entry}")  # a single header
    else()
      list(APPEND prefixes "${entry}/")
    endif()
  endforeach()
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp
                          ${SOURCE_DIR}/${folder}/*.c ${SOURCE_DIR}/${folder}/*.inl)
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "[\"<][^\">]+[\">]" target "${line}")
      set(bad FALSE)
      if(target MATCHES "^\"")
        set(bad TRUE)
        foreach(prefix IN LISTS prefixes)
          string(LENGTH "${prefix}" length)
          string(SUBSTRING "${target}" 1 ${length} start)
          if(start STREQUAL prefix)
            set(bad FALSE)
          endif()
        endforeach()
      endif()
      if(target IN_LIST arg_FORBIDDEN)
        set(bad TRUE)
      endif()
      if(bad)
        file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
        list(APPEND failures "${name}: #include ${target}")
      endif()
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(checked)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "[ \t]+" ";" row "${row}")
  list(POP_FRONT row folder)
  list(APPEND checked ${folder})
  if(folder IN_LIST effect)
    set(forbidden ${effect_forbidden})
  else()
    set(forbidden ${others_forbidden})
    if(folder STREQUAL "frei0r")
      set(forbidden ${json})
    elseif(folder STREQUAL "presets")
      set(forbidden "<frei0r.h>")
    endif()
  endif()
  check_folder(${folder} ALLOWED ${row} FORBIDDEN ${forbidden})
endforeach()

# Every folder with sources has a row.
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(entry IN LISTS entries)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${entry} OR entry MATCHES "^\\." OR entry IN_LIST checked
     OR entry IN_LIST unchecked)
    continue()
  endif()
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${entry}/*.h ${SOURCE_DIR}/${entry}/*.cpp
                            ${SOURCE_DIR}/${entry}/*.c)
  if(sources)
    list(APPEND failures "${entry}/: a folder of sources without a row in the table")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "includes across the layers:\n  ${text}")
endif()
