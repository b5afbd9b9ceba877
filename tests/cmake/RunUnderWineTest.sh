#!/bin/sh
# The Windows tests' runner starts a program again only when Wine ended
# before the program began; a failure or a crash of the program stands.
# A stand-in for Wine plays each case, as GoogleTest marks its runs.
#   RunUnderWineTest.sh RUNNER WORKDIR
set -u
runner=$1
work=$2
rm -rf "$work" && mkdir -p "$work"
touch "$work/prefix.ready"
failures=0

# fake-wine OUTCOMES...: the Nth run plays the Nth outcome (the last one
# repeats): "nostart CODE", "pass", "fail", "crash".
cat >"$work/fake-wine" <<'FAKE'
#!/bin/sh
runs=$(cat "$FAKE_RUNS" 2>/dev/null || echo 0)
runs=$((runs + 1))
echo "$runs" >"$FAKE_RUNS"
set -- $FAKE_OUTCOMES
shift $(( runs <= $# ? runs - 1 : $# - 1 ))
case $1 in
  nostart) exit 7 ;;
  pass) echo 0 >"$TEST_PREMATURE_EXIT_FILE"; rm "$TEST_PREMATURE_EXIT_FILE"; exit 0 ;;
  fail) echo 0 >"$TEST_PREMATURE_EXIT_FILE"; rm "$TEST_PREMATURE_EXIT_FILE"; exit 1 ;;
  crash) echo 0 >"$TEST_PREMATURE_EXIT_FILE"; exit 3 ;;
esac
FAKE
chmod +x "$work/fake-wine"

# expect NAME "OUTCOMES" CODE RUNS
expect() {
  rm -f "$work/runs"
  FAKE_RUNS="$work/runs" FAKE_OUTCOMES="$2" \
    sh "$runner" "$work/fake-wine" "$work/prefix" program.exe 2>"$work/stderr"
  code=$?
  runs=$(cat "$work/runs")
  left=$(find "$work" -name 'prefix-started.*' | wc -l)
  if [ "$code" -ne "$3" ] || [ "$runs" -ne "$4" ] || [ "$left" -ne 0 ]; then
    echo "FAILED $1: code $code (expected $3), runs $runs (expected $4), marker files left $left"
    sed 's/^/  stderr: /' "$work/stderr"
    failures=$((failures + 1))
  else
    echo "ok $1"
  fi
}

expect "passes first time" "pass" 0 1
expect "Wine ends before the start once" "nostart pass" 0 2
expect "a failing program is not retried" "fail pass" 1 1
expect "a crashing program is not retried" "crash pass" 3 1
expect "Wine never starts it" "nostart" 7 3
grep -q "never began" "$work/stderr" || { echo "FAILED: no message for a program that never began"; failures=$((failures + 1)); }
exit "$failures"
