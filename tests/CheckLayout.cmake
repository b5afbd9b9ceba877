# Fails unless every folder of SOURCE_DIR includes only what its layer may
# know. Run as: cmake -DSOURCE_DIR=... -P CheckLayout.cmake
#
# The effect, bottom up: host/ (the C boundary), core/ (the arithmetic and
# the control table, shared with the front ends), command/ (what a command
# builds), controls/, render/ (which may read the controls), description/
# (what the host reads about the effect), entry/ (the doors). Beside it:
# parts/ (work handed out to threads, which the effect never starts),
# presets/ (named looks, which the tool and the filter share and read with a
# JSON library), the stand-in host, the tool, the frei0r filter and the
# Python module.

cmake_minimum_required(VERSION 3.25)

# Which folder may include which, bottom up. One row per folder, nested
# ones too ("cli/files"): the folder, then what its quoted includes may name
# besides its own files: folders ("core", "cli/base") or single headers
# ("host/Types.h"), each with a row above. A folder's row covers its own
# files only, not the folders below it, and a folder with sources and no
# row fails the test, so a new folder needs a row here. Tests and
# benchmarks may include anything and have no row.
set(rows
  "host"
  "core           host/Types.h"
  "command        host core"
  "controls       host core command"
  "render         host core command controls"
  "description    host core"
  "entry          host core command controls render description"
  "parts"
  "presets        host/Types.h core"
  "hostsim        host parts"
  "frei0r         host/Types.h core parts presets"
  # The tool, room by room: its basics, image files, colour, the controls
  # as typed, the effect at work, the farm, and the command line on top.
  "cli/base       core parts presets"
  "cli/files      host core hostsim parts cli/base"
  # The bridge to OpenImageIO, a library of its own that the tool loads.
  "cli/bridge     cli/base cli/files"
  "cli/colour     host core hostsim cli/base cli/files"
  "cli/looks      host core hostsim presets cli/base"
  "cli/render     host core parts hostsim presets cli/base cli/files cli/colour cli/looks"
  "cli/farm       host core hostsim presets cli/base cli/files cli/colour cli/looks cli/render"
  "cli/studio     host core hostsim presets cli/base cli/files cli/colour cli/looks cli/render"
  "cli/commands   host core hostsim presets cli/base cli/files cli/colour cli/looks cli/render cli/farm cli/studio"
  # The colour chart the demo renders.
  "cli/sample"
  # The Python module, beside the filter, on the tool's parts rooms.
  "python         host/Types.h core parts presets cli/base cli/files/Depth.h cli/files/ImageLibrary.h cli/looks cli/render"
)
set(unchecked bench tests cmake scripts build)

# The effect's folders, which use the standard library only: no threads or
# locks (that is parts/, for the front ends) and nothing of frei0r.
set(effect host core command controls render description entry)
# Only the presets, and the farm in Slurm's replies, read JSON.
set(json "<nlohmann/json.hpp>" "<nlohmann/json_fwd.hpp>")
set(effect_forbidden
  "<thread>" "<mutex>" "<shared_mutex>" "<condition_variable>" "<future>" "<atomic>"
  "<semaphore>" "<latch>" "<barrier>" "<stop_token>" "<frei0r.h>" ${json})
# Only the filter knows frei0r, and only the tool's command line CLI11.
set(cli11 "<CLI/CLI.hpp>")
set(others_forbidden "<frei0r.h>" ${json} ${cli11})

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
  file(GLOB files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp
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
          # A folder's prefix covers its own files, not the folders below.
          math(EXPR after "${length} + 1")
          string(LENGTH "${target}" targetLength)
          set(rest "")
          if(after LESS_EQUAL targetLength)  # a prefix longer than the include
            string(SUBSTRING "${target}" ${after} -1 rest)
          endif()
          if(start STREQUAL prefix AND (NOT prefix MATCHES "/$" OR NOT rest MATCHES "/"))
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
  # Bottom up: a row names only folders whose rows stand above it, so no
  # include runs back up and no folders form a circle.
  foreach(entry IN LISTS row)
    string(REGEX REPLACE "/[^/]*\\.[a-z]+$" "" below "${entry}")
    if(NOT below IN_LIST checked)
      list(APPEND failures "${folder}: may include ${entry}, whose row is not above its own")
    endif()
  endforeach()
  list(APPEND checked ${folder})
  if(folder IN_LIST effect)
    set(forbidden ${effect_forbidden})
  else()
    set(forbidden ${others_forbidden})
    if(folder STREQUAL "frei0r")
      set(forbidden ${json} ${cli11})
    elseif(folder STREQUAL "presets" OR folder STREQUAL "cli/farm")
      set(forbidden "<frei0r.h>" ${cli11})
    elseif(folder STREQUAL "cli/commands")
      set(forbidden "<frei0r.h>" ${json})
    elseif(folder STREQUAL "cli/studio")
      # The studio's messages are JSON.
      set(forbidden "<frei0r.h>" ${cli11})
    endif()
  endif()
  check_folder(${folder} ALLOWED ${row} FORBIDDEN ${forbidden})
endforeach()

# Every folder with sources has a row, at any depth.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp
                                                 ${SOURCE_DIR}/*.c ${SOURCE_DIR}/*.inl)
set(folders)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" top "${source}")
  if(NOT source MATCHES "/" OR top MATCHES "^\\." OR top IN_LIST unchecked)
    continue()
  endif()
  get_filename_component(folder ${source} DIRECTORY)
  list(APPEND folders ${folder})
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  if(NOT folder IN_LIST checked)
    list(APPEND failures "${folder}/: a folder of sources without a row in the table")
  endif()
endforeach()

# No circle of units (a .h with the .cpp of its name) in the rooms that
# hold many: the tool's and the stand-in host's. A unit's includes of
# other units are its edges; units that are left once every unit without
# edges to what is left has been taken away are in a circle.
foreach(room cli hostsim)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${room}/*.h
                                                 ${SOURCE_DIR}/${room}/*.cpp)
  set(units)
  foreach(file IN LISTS files)
    string(REGEX REPLACE "\\.[a-z]+$" "" unit "${file}")
    list(APPEND units ${unit})
  endforeach()
  list(REMOVE_DUPLICATES units)
  foreach(unit IN LISTS units)
    string(MAKE_C_IDENTIFIER "${unit}" key)
    set(edges_${key})
    foreach(file IN LISTS files)
      string(REGEX REPLACE "\\.[a-z]+$" "" owner "${file}")
      if(NOT owner STREQUAL unit)
        continue()
      endif()
      file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS lines)
        string(REGEX MATCH "\"([^\"]+)\\.[a-z]+\"" target "${line}")
        set(target "${CMAKE_MATCH_1}")
        if(target AND NOT target STREQUAL unit AND target IN_LIST units)
          list(APPEND edges_${key} ${target})
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(left ${units})
  set(progress TRUE)
  while(progress)
    set(progress FALSE)
    set(still)
    foreach(unit IN LISTS left)
      string(MAKE_C_IDENTIFIER "${unit}" key)
      set(open FALSE)
      foreach(target IN LISTS edges_${key})
        if(target IN_LIST left)
          set(open TRUE)
        endif()
      endforeach()
      if(open)
        list(APPEND still ${unit})
      else()
        set(progress TRUE)
      endif()
    endforeach()
    set(left ${still})
  endwhile()
  # Then those that only lead into a circle: no unit left includes them.
  set(progress TRUE)
  while(progress)
    set(progress FALSE)
    set(reached)
    foreach(unit IN LISTS left)
      string(MAKE_C_IDENTIFIER "${unit}" key)
      list(APPEND reached ${edges_${key}})
    endforeach()
    set(still)
    foreach(unit IN LISTS left)
      if(unit IN_LIST reached)
        list(APPEND still ${unit})
      else()
        set(progress TRUE)
      endif()
    endforeach()
    set(left ${still})
  endwhile()
  foreach(unit IN LISTS left)
    string(MAKE_C_IDENTIFIER "${unit}" key)
    set(into)
    foreach(target IN LISTS edges_${key})
      if(target IN_LIST left)
        list(APPEND into ${target})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES into)
    list(JOIN into ", " into)
    list(APPEND failures "${unit}: in a circle of units, through ${into}")
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "includes across the layers:\n  ${text}")
endif()
