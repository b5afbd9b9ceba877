#!/bin/sh
# CTest's emulator for the Windows build: runs PROGRAM under Wine in the
# prefix PREFIX, making the prefix first on a machine where Wine has never
# run. No display is needed, and Mono and Gecko are never offered.
#   run-under-wine.sh WINE PREFIX PROGRAM [ARGUMENTS...]
set -eu
wine=$1
prefix=$2
shift 2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -e "$prefix.ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  # Tests start in parallel: one makes the prefix, the others wait. Its
  # output goes to a log, as the test listing is read from stdout.
  (
    flock 9
    if [ ! -e "$prefix.ready" ]; then
      "$wine" wineboot -i >"$prefix.log" 2>&1
      touch "$prefix.ready"
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
