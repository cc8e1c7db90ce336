#!/usr/bin/env bash
# Starts that Wine refuses, as it does under memory pressure: the new process
# dies before it runs, CreateProcess fails (ERROR_INTERNAL_ERROR on Wine 8,
# ERROR_PROCESS_ABORTED on Wine 10), and the debugger is told of that
# process's exit with no start before it. Such exits must take nothing from
# the processes that still run: the tree's later starts are still seen and
# continued, and the run ends when the tree does, not at its timeout.
#
# The fixture's own starts are made to fail by limiting its address space
# (prlimit on its Unix process: the new process cannot map Wine's reserved
# areas); a helper it started before the limit starts a child of its own
# afterwards. CTest runs it for each build (QV_BUILD_DIR).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/support/shell_test.sh"
shell_test_work refused-start-test
shell_test_wine

# Until FILE has a line that matches PATTERN COUNT times (120 s at most).
wait_for_lines() {
  local file=$1 pattern=$2 count=$3 waited found
  for waited in $(seq 1200); do
    found=$(grep -c "$pattern" "$file" 2>/dev/null)
    [ "${found:-0}" -ge "$count" ] && return 0
    sleep 0.1
  done
  return 1
}

# The Unix process of the fixture whose command line holds TOKEN: Wine gives
# it the command line the interpreter started it with, the fixture's path
# first (the interpreters', the tool's and the runner's hold TOKEN too).
fixture_process() {
  local token=$1 program pid line
  program=$(windows_path "$fixture")
  for pid in $(pgrep -f "$token"); do
    line=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || continue
    line=${line#\"}
    [[ "$line" == "$program"*"$token"* ]] && { echo "$pid"; return 0; }
  done
  return 1
}

# In the target's report name, which no other process of the fixture has.
token="refusing-$$"
target_report=$work/target-$token.txt
helper_report=$work/helper.txt
late_report=$work/late.txt
first=$work/go-refused
second=$work/go-helper
# The target: a helper that starts its child once told, then, once told,
# starts of its own, one more than the five debuggees of the run (each may be
# tried again when refused, and each try is one more refused process).
# Neither has a window: each ends once its setup is done.
refused_starts=6
args="report=$(windows_path "$target_report") spawn report=$(windows_path "$helper_report")"
args+=" waitfor=$(windows_path "$second") spawn report=$(windows_path "$late_report") end end"
args+=" waitfor=$(windows_path "$first")"
for _ in $(seq "$refused_starts"); do args+=" spawn end"; done
"$root/scripts/wine-test" "$tool" --program="$(windows_path "$fixture")" "--args=$args" --timeout=240 \
  >"$work/out.txt" 2>"$work/err.txt" &
runner=$!
if ! wait_for_lines "$target_report" '^started ' 1 || ! wait_for_lines "$helper_report" '^started ' 1; then
  fail "the fixture or its helper never started: $(cat "$work/err.txt")"
fi
target=$(fixture_process "$token") || fail "no Unix process of the fixture holds $token"
if [ -n "${target:-}" ]; then
  # Far below what Wine maps for a new process; the fixture's own mappings stay.
  prlimit --pid "$target" --as=$((64 * 1024 * 1024)) || fail "prlimit refused on process $target"
fi
touch "$first"
# ERROR_INTERNAL_ERROR (Wine 8) or ERROR_PROCESS_ABORTED (Wine 10).
wait_for_lines "$target_report" '^spawn refused \(1359\|731\)$' "$refused_starts" ||
  fail "the fixture's starts were not refused as Wine refuses them: $(cat "$target_report")"
touch "$second"
wait "$runner"
RC=$?
ERR=$(tr -d '\r' <"$work/err.txt")
[ "$RC" = 7 ] || fail "exit code $RC, not 7 (the tree ended): $ERR"
# The fixture and Wine's refused processes share the tool's standard error.
TOOL_ERR=$(printf '%s\n' "$ERR" | grep '^quorvane: ')
[ "$TOOL_ERR" = "quorvane: the program ended by itself with exit code 0 before a window matched" ] ||
  fail "standard error: $ERR"
[ -s "$work/out.txt" ] && fail "standard output: $(cat "$work/out.txt")"
grep -q '^exit 0$' "$helper_report" || fail "the helper did not end by itself: $(cat "$helper_report")"
# Its child, started after the refused ones, ran: it was not left stopped at
# its start, unseen, until the tree's end ended it.
grep -q '^started ' "$late_report" && grep -q '^exit 0$' "$late_report" ||
  fail "the child started after the refusals did not run to its end: $(cat "$late_report" 2>&1)"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "refused starts: all checks passed"
