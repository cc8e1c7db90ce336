#!/usr/bin/env bash
# The run report as a CI system takes it: for each ending the end-to-end
# runs reach (a match, a timeout, a window that does not close, a crash, a
# program that ends by itself, a cancel, a fatal report), the tool runs the
# fixture with --report, and the JSON document is read with a real parser,
# validated against the shipped schema and checked against what the test
# knows (the fixture's own exit code and process id, the crash site, the
# matched title, the files written); the JUnit document is loaded with
# junitparser. A report name that is neither .json nor .xml is refused before
# the run, and a report that cannot be written is said and changes no
# outcome. CTest runs it for each build (QV_BUILD_DIR).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/support/shell_test.sh"
schema=$root/schema/run-report.schema.json
check=$root/tests/report/check_run_report.py
shell_test_work run-report-test
# The display the Windows programs show on, for xdotool too.
shell_test_wine
program=$(windows_path "$fixture")

# Runs the tool with the report at REPORT and the other options given; sets
# RC and ERR (its standard error, line ends as the tool wrote them).
report_run() {
  local report=$1
  shift
  rm -f "$report"
  tool_run --program="$program" --report="$(windows_path "$report")" "$@"
}

# check KIND CASE REPORT [NAME=VALUE...]: the report read by its consumer.
check() {
  local kind=$1 case=$2 report=$3
  shift 3
  [ -s "$report" ] || { fail "$case: no report written (exit code $RC; $ERR)"; return; }
  /usr/bin/python3 "$check" "$kind" "$report" "$schema" "$case" program="$program" \
    report="$(windows_path "$report")" "$@" || failures=$((failures + 1))
}

# Until the fixture reports its window shown (60 s at most).
wait_for_window() {
  local waited
  for waited in $(seq 600); do grep -q '^rect ' "$1" 2>/dev/null && return 0; sleep 0.1; done
  fail "the fixture's window never showed ($1)"
}

# The line the tool printed last, without its line end.
last_line() { printf '%s\n' "$ERR" | tr -d '\r' | grep -v '^$' | tail -n 1; }
line_text() { local line; line=$(last_line); echo "${line#quorvane: }"; }

# A match, closed: exit 0, the whole title (with characters JSON and XML
# escape), the snapshot and its bytes.
title="Reported <&> '$$'"
for format in json xml; do
  fixture_report=$work/match-$format.txt
  report_run "$work/match.$format" --args="window=\"$title\" report=$(windows_path "$fixture_report")" \
    --regex=Reported --closeonmatch=on --regexsnapshot="$(windows_path "$work/match-$format.png")"
  [ "$RC" = 0 ] || fail "match ($format): exit code $RC, not 0: $ERR"
  if [ "$format" = json ]; then
    check json match "$work/match.json" code=0 name=success title="$title" close_result=closed \
      files=regexsnapshot regexsnapshot_local="$work/match-json.png" target_exit=0 ended_by_run=false \
      fixture_report="$fixture_report"
  else
    check junit "match (junit)" "$work/match.xml" result=passed
  fi
done

# A program that ends by itself with its own code: 7, and the code told.
fixture_report=$work/exit.txt
report_run "$work/exit.json" --args="exit-after=500:42 report=$(windows_path "$fixture_report")" --regex=never
[ "$RC" = 7 ] || fail "own exit: exit code $RC, not 7: $ERR"
check json "own exit" "$work/exit.json" code=7 name=closed_early target_exit=42 ended_by_run=false \
  line="the program ended by itself with exit code 42 before a window matched" fixture_report="$fixture_report"

# A timeout with its snapshot; as JUnit, with the verbose log's last lines.
fixture_report=$work/timeout.txt
report_run "$work/timeout.json" --args="window=\"Waiting $$\" stay report=$(windows_path "$fixture_report")" \
  --regex=never --timeout=3 --timeoutsnapshot="$(windows_path "$work/timeout.bmp")"
[ "$RC" = 4 ] || fail "timeout: exit code $RC, not 4: $ERR"
check json timeout "$work/timeout.json" code=4 name=timeout ended_by_run=true target_exit=null files=timeoutsnapshot \
  timeoutsnapshot_local="$work/timeout.bmp" line="$(line_text)" line_prefix="timed out after 3 s" \
  fixture_report="$fixture_report"
report_run "$work/timeout.xml" --args="window=\"Waiting $$\" stay" --regex=never --timeout=3 --verbose=on
[ "$RC" = 4 ] || fail "timeout (junit): exit code $RC, not 4"
check junit "timeout (junit)" "$work/timeout.xml" result=failure line="$(line_text)" \
  system_err="verbose: Return Code was 4"

# A window that ignores the close: 5 once the grace is over.
fixture_report=$work/grace.txt
report_run "$work/grace.json" --args="window=\"Stubborn $$\" ignoreclose report=$(windows_path "$fixture_report")" \
  --regex=Stubborn --closeonmatch=on --timeout=120
[ "$RC" = 5 ] || fail "grace: exit code $RC, not 5: $ERR"
check json grace "$work/grace.json" code=5 name=forced_close title="Stubborn $$" \
  close_result=not_closed_within_grace ended_by_run=true line="$(line_text)" fixture_report="$fixture_report"

# A crash with its snapshot and dump: the exception where the fixture says it is.
for format in json xml; do
  fixture_report=$work/crash-$format.txt
  report_run "$work/crash.$format" \
    --args="window=\"Crashing $$\" fault-after=300:crash report=$(windows_path "$fixture_report")" \
    --regex=never --timeout=120 --crashsnapshot="$(windows_path "$work/crash-$format.png")" \
    --crashdump="$(windows_path "$work/crash-$format.dmp")"
  [ "$RC" = 6 ] || fail "crash ($format): exit code $RC, not 6: $ERR"
  if [ "$format" = json ]; then
    check json crash "$work/crash.json" code=6 name=crash exception=C0000005 ended_by_run=true target_exit=null \
      files=crashsnapshot,crashdump crashsnapshot_local="$work/crash-json.png" \
      crashdump_local="$work/crash-json.dmp" line="$(line_text)" fixture_report="$fixture_report"
  else
    check junit "crash (junit)" "$work/crash.xml" result=error line="$(line_text)"
  fi
done

# A fatal report: the snapshot's folder is gone when the match comes. The
# run ends with 1, and the report still says what it saw and why. The title
# that matches comes 8 s after the fixture's start, long after its window
# shows even on a loaded machine, so the folder is gone by then.
gone=$work/gone
mkdir -p "$gone"
fixture_report=$work/fatal.txt
rm -f "$work/fatal.json" "$fixture_report"
"$root/scripts/wine-test" "$tool" --program="$program" --report="$(windows_path "$work/fatal.json")" \
  --args="window=\"Early $$\" title-after=8000:\"Late $$\" stay report=$(windows_path "$fixture_report")" \
  --regex=Late --timeout=120 --regexsnapshot="$(windows_path "$gone/shot.png")" >/dev/null 2>"$work/fatal.err" &
runner=$!
wait_for_window "$fixture_report"
rm -rf "$gone"
wait "$runner"
RC=$?
ERR=$(cat "$work/fatal.err")
[ "$RC" = 1 ] || fail "fatal: exit code $RC, not 1: $ERR"
check json fatal "$work/fatal.json" code=1 name=internal_error title="Late $$" files=regexsnapshot \
  regexsnapshot_fails=true ended_by_run=true fixture_report="$fixture_report"

# A cancel (Ctrl+C, which Wine gives the tool for a SIGINT) once the window
# is up. The tool is started with INT's default handling: a shell's
# background job ignores it.
fixture_report=$work/interrupt.txt
rm -f "$work/interrupt.json" "$fixture_report"
env --default-signal=INT "$root/scripts/wine-test" "$tool" --program="$program" \
  --report="$(windows_path "$work/interrupt.json")" --args="window=\"Cancelled $$\" stay report=$(windows_path "$fixture_report")" \
  --regex=never --timeout=120 >/dev/null 2>"$work/interrupt.err" &
runner=$!
wait_for_window "$fixture_report"
# Under 32-bit Wine the process wine-test runs is the tool's; under 64-bit
# Wine it is a start.exe that runs the tool as a process of its own: the one
# whose program is quorvane.exe, without the nested executive's
# --shutdownevent.
kill -INT "$runner"
for pid in $(pgrep -f 'quorvane\.exe.*interrupt\.json'); do
  tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | head -n 1 | grep -q 'quorvane\.exe$' || continue
  tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | grep -q '^--shutdownevent=' && continue
  kill -INT "$pid" 2>/dev/null
done
wait "$runner"
RC=$?
ERR=$(cat "$work/interrupt.err")
check json interrupt "$work/interrupt.json" code=3221225786 name=interrupted ended_by_run=true \
  line="interrupted (Ctrl+C, Ctrl+Break, the console's close or a signal); the program was ended" \
  fixture_report="$fixture_report"

# Cancel in the defer dialog: a first instance of the fixture runs, the
# run's own is held, and the dialog is answered with Escape (its Cancel)
# through the X server, as a user's key would be.
fixture_report=$work/first.txt
rm -f "$fixture_report" "$work/defer.json"
"$root/scripts/wine-test" "$fixture" window="First $$" stay report="$(windows_path "$fixture_report")" \
  >/dev/null 2>&1 &
first=$!
wait_for_window "$fixture_report"
"$root/scripts/wine-test" "$tool" --program="$program" --report="$(windows_path "$work/defer.json")" \
  --args="window=\"Second $$\"" --defer=on --regex=never --timeout=120 >/dev/null 2>"$work/defer.err" &
runner=$!
dialog=
for _ in $(seq 600); do
  dialog=$(xdotool search --name '^Quorvane - Defer Handling$' 2>/dev/null | head -n 1)
  [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || fail "defer: the dialog never showed"
# Focus, then the key: Wine takes the key where the focus is.
for _ in $(seq 50); do
  kill -0 "$runner" 2>/dev/null || break
  xdotool windowfocus --sync "$dialog" key Escape 2>/dev/null
  sleep 0.5
done
wait "$runner"
RC=$?
ERR=$(cat "$work/defer.err")
kill "$first" 2>/dev/null
wait "$first" 2>/dev/null
[ "$RC" = 8 ] || fail "defer: exit code $RC, not 8: $ERR"
check json defer "$work/defer.json" code=8 name=defer_canceled ended_by_run=true \
  line="cancelled in the defer dialog"

# Refused before the run: a name that is neither .json nor .xml (2), a
# folder that does not exist (1, as for a snapshot). Nothing is started.
ERR=$("$root/scripts/wine-test" "$tool" --program="$program" --report="$(windows_path "$work/report.txt")" 2>&1 >/dev/null)
RC=$?
expected=$'Invalid option value for report: '"$(windows_path "$work/report.txt")"$'\r\nreport takes a file name ending in .json (a JSON report) or .xml (a JUnit report)\r'
[ "$RC" = 2 ] || fail "a .txt report: exit code $RC, not 2"
[ "$ERR" = "$expected" ] || fail "a .txt report: $(printf '%q' "$ERR")"
[ -e "$work/report.txt" ] && fail "a .txt report: a file was written"
ERR=$("$root/scripts/wine-test" "$tool" --program="$program" --report="$(windows_path "$work/none/report.json")" 2>&1 >/dev/null)
RC=$?
[ "$RC" = 1 ] || fail "a report in a missing folder: exit code $RC, not 1"
case "$ERR" in *"$(windows_path "$work/none/report.json")"*) ;; *) fail "a report in a missing folder: $ERR" ;; esac

# A report that cannot be written (a read-only file): said in a line of its
# own before the ending's, the outcome as it was, the file untouched.
echo kept >"$work/read-only.json"
chmod a-w "$work/read-only.json"
ERR=$("$root/scripts/wine-test" "$tool" --program="$program" --report="$(windows_path "$work/read-only.json")" \
  --args="exit-after=300:3" --regex=never 2>&1 >/dev/null)
RC=$?
[ "$RC" = 7 ] || fail "a read-only report: exit code $RC, not 7"
lines=$(printf '%s\n' "$ERR" | tr -d '\r')
case "$lines" in
  "quorvane: the report could not be written to $(windows_path "$work/read-only.json"): "*$'\n'"quorvane: the program ended by itself with exit code 3 before a window matched") ;;
  *) fail "a read-only report: $(printf '%q' "$lines")" ;;
esac
[ "$(cat "$work/read-only.json")" = kept ] || fail "a read-only report: the file changed"
ls "$work" | grep -q '^~qv' && fail "a temporary file was left: $(ls "$work")"

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "every report read"
