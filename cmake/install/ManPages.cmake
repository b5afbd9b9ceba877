# Makes the man pages from the tool's own help, so that the two cannot
# drift apart: duskara(1) and duskara-COMMAND(1) for every command that
# `duskara --help` lists. Run as:
#   cmake -DTOOL=... -DVERSION=... -DOUTPUT_DIR=... -P ManPages.cmake
cmake_minimum_required(VERSION 3.25)
find_program(HELP2MAN help2man REQUIRED)

# The help printed must not depend on who builds: no user presets, the
# plain C locale.
set(ENV{HOME} "${OUTPUT_DIR}")
set(ENV{XDG_CONFIG_HOME} "${OUTPUT_DIR}/.config")
set(ENV{LC_ALL} C)

function(first_line out)
  execute_process(COMMAND ${TOOL} ${ARGN} --help OUTPUT_VARIABLE help RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${ARGN} --help failed")
  endif()
  string(REGEX REPLACE "\n.*" "" line "${help}")
  set(${out} "${line}" PARENT_SCOPE)
  set(help "${help}" PARENT_SCOPE)
endfunction()

# help2man names the page after the program it runs: a script of the
# page's name that runs the tool, with the command for a command's page.
function(page name summary)
  set(runner ${OUTPUT_DIR}-runners/${name})
  file(WRITE ${runner} "#!/bin/sh\nexec '${TOOL}' ${ARGN} \"$@\"\n")
  file(CHMOD ${runner} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(
    COMMAND ${HELP2MAN} --no-info --version-string=${VERSION} --section=1 "--name=${summary}"
            --output=${OUTPUT_DIR}/${name}.1.new ${runner}
    RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "help2man failed for ${name}")
  endif()
  # Compressed, as man pages are installed; -n: no name or time inside.
  execute_process(COMMAND gzip -9 -n -f ${OUTPUT_DIR}/${name}.1.new RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "gzip failed for ${name}")
  endif()
  file(RENAME ${OUTPUT_DIR}/${name}.1.new.gz ${OUTPUT_DIR}/${name}.1.gz)
endfunction()

file(MAKE_DIRECTORY ${OUTPUT_DIR} ${OUTPUT_DIR}-runners)
file(GLOB old ${OUTPUT_DIR}/*.1.gz)
if(old)
  file(REMOVE ${old})
endif()
first_line(summary)
set(tool_help "${help}")
page(duskara "${summary}")

# The commands: the lines under "Subcommands:", up to the next blank line.
string(REGEX MATCH "Subcommands:\n([^\n]+\n)+" block "${tool_help}")
string(REGEX MATCHALL "\n  ([a-z]+)" names "${block}")
set(commands)
foreach(entry IN LISTS names)
  string(STRIP "${entry}" command)
  list(APPEND commands ${command})
  first_line(summary ${command})
  page(duskara-${command} "${summary}" ${command})
endforeach()
if(NOT commands)
  message(FATAL_ERROR "${TOOL} --help lists no commands")
endif()
file(WRITE ${OUTPUT_DIR}/commands.txt "${commands}\n")
