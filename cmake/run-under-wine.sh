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

# Now and then Wine ends at once, with a failure code and no output, before
# the program has begun. GoogleTest writes "0" into this file when its run
# begins and removes it when the run ends, so a file left empty means that
# the program never ran: only then is it started again, and it is said.
# A failure or a crash of the program itself is never retried.
started=$(mktemp "$prefix-started.XXXXXX")
trap 'rm -f "$started"' EXIT
export TEST_PREMATURE_EXIT_FILE="$started"
attempt=1
while :; do
  status=0
  "$wine" "$@" || status=$?
  if [ "$status" -eq 0 ] || [ ! -e "$started" ] || [ -s "$started" ] || [ "$attempt" -ge 3 ]; then
    break
  fi
  # Said on stderr and kept in a log, so that a run which passes in the end
  # still shows what happened.
  echo "run-under-wine: Wine ended with code $status before $1 began (attempt $attempt); starting it again" |
    tee -a "$prefix-restarts.log" >&2
  attempt=$((attempt + 1))
done
if [ "$status" -ne 0 ] && [ -e "$started" ] && [ ! -s "$started" ]; then
  echo "run-under-wine: $1 never began under Wine (code $status, $attempt attempts)" >&2
fi
exit "$status"
