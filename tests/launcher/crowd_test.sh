#!/usr/bin/env bash
# A crowd of launcher runs at once on one prefix, started on a cold server
# and the prefix's private display: each ends with its own true exit code and
# line (a match, a timeout, a program that ends by itself, a crash), none
# later than its timeout allows, and nothing of any run is left once the
# server has gone. QV_CROWD_RUNS sets the crowd (100). CTest runs it for each
# build (QV_BUILD_DIR); the prefix is the test's own.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${QV_BUILD_DIR:?the build directory}
runs=${QV_CROWD_RUNS:-100}
# Wine's server keeps a few open files for every process and thread of the
# prefix, about 45 for one run's processes, and the launcher gives it the
# hard open-file limit: below about 5,500 the crowd is as large as that
# leaves room for beside a thousand for the rest (at 4,096: 68 runs).
if [ -z "${QV_CROWD_RUNS:-}" ]; then
  open_files=$(ulimit -Hn)
  if [[ $open_files =~ ^[0-9]+$ ]] && [ "$open_files" -lt $((1024 + 45 * runs)) ]; then
    runs=$(((open_files - 1024) / 45 / 4 * 4))
    [ "$runs" -ge 20 ] || runs=20
    echo "note: an open-file limit of $open_files leaves Wine's server room for $runs runs at once, not 100"
  fi
fi
source "$root/tests/launcher/wine_processes.sh"
work=$build/crowd-test
mkdir -p "$work"
export QV_WINEPREFIX=$work/prefix WINEPREFIX=$work/prefix WINEDEBUG=-all
unset DISPLAY
fixture="Z:${build//\//\\}\\bin\\qvfixture.exe"
marker="Crowd $$"
# A run that times out by its own choice waits this long; the others carry a
# timeout only as a bound, far beyond what the crowd takes to start on two
# busy cores, which the run must never reach.
hold_s=40
timeout_s=60
bound_s=300
# The launcher's end after the tool's: starting the run under the crowd and
# ending its tree; generous, yet far below a run that hangs.
slack_s=120
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# First use of the prefix sets it up; then the server is made cold.
"$root/quorvane" --help >/dev/null 2>&1
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null

# Run I is of kind I mod 4. Each writes its exit code and its time in
# seconds to RUN.rc, its streams to RUN.out and RUN.err.
kinds=(match timeout exit crash)
one_run() {
  local i=$1 kind=${kinds[$(($1 % 4))]} title="$marker $1" args timeout=$bound_s regex
  # Every run keeps its window while the crowd starts, so that all of them
  # are on the display at once, then meets its end.
  case $kind in
    match) args="window=\"$title\" title-after=$((hold_s * 1000)):\"$title done\""; regex="^$title done\$" ;;
    timeout) args="window=\"$title\""; regex="never matches this"; timeout=$timeout_s ;;
    exit) args="window=\"$title\" exit-after=$((hold_s * 1000)):3"; regex="never matches this" ;;
    crash) args="window=\"$title\" crash-after=$((hold_s * 1000))"; regex="never matches this" ;;
  esac
  local started=$SECONDS
  # A run that hangs is ended, and then counts as what it is.
  timeout -k 30 $((timeout + slack_s)) "$root/quorvane" --program="$fixture" --args="$args" --regex="$regex" --closeonmatch=on --timeout="$timeout" \
    >"$work/$i.out" 2>"$work/$i.err"
  echo "$? $((SECONDS - started))" >"$work/$i.rc"
}

rm -f "$work"/*.rc "$work"/*.out "$work"/*.err
started=$SECONDS
pids=()
for i in $(seq 0 $((runs - 1))); do
  one_run "$i" &
  pids+=($!)
done
wait "${pids[@]}"
took=$((SECONDS - started))
xvfb=
read -r _ xvfb 2>/dev/null <"$WINEPREFIX.display"

declare -A tally=()
refused=0
for i in $(seq 0 $((runs - 1))); do
  kind=${kinds[$((i % 4))]}
  read -r rc secs <"$work/$i.rc" 2>/dev/null || { fail "run $i ($kind) left no exit code"; continue; }
  tally["$kind $rc"]=$((${tally["$kind $rc"]:-0} + 1))
  err=$(tr -d '\r' <"$work/$i.err")
  case $kind in
    match) expected=0 line= limit=$bound_s ;;
    timeout) expected=4 line="quorvane: timed out after $timeout_s s" limit=$timeout_s ;;
    exit) expected=7 line="quorvane: the program ended by itself with exit code 3 before a window matched" limit=$bound_s ;;
    crash) expected=6 line="quorvane: the program crashed: exception 0xC0000005 (access violation) in qvfixture.exe" limit=$bound_s ;;
  esac
  # Wine, with a hundred runs starting at once on two cores, now and then
  # refuses the start of the tool's own nested copy (CreateProcess fails with
  # ERROR_INTERNAL_ERROR, 0x54f, seen once in 100 runs). The tool then says
  # so in its fatal report and exits with 1, a clear error, before any of the
  # program has run: nothing is left and nothing is misreported. Only that
  # exact report is taken, for at most a few runs.
  if [ "$rc" = 1 ] && [ "$(wc -l <<<"$err")" = 2 ] && [[ $err == "Report @ "*$'\n'"error: 0x"*" in CreateProcess - "* ]]; then
    refused=$((refused + 1))
    [ "$refused" -le 3 ] || fail "run $i ($kind): more than 3 starts refused"
    continue
  fi
  [ "$rc" = "$expected" ] || fail "run $i ($kind) ended with $rc, not $expected: $(head -c 300 "$work/$i.err")"
  [ "$secs" -le $((limit + slack_s)) ] || fail "run $i ($kind) took $secs s, past its timeout of $limit s"
  [ -s "$work/$i.out" ] && fail "run $i ($kind) printed on stdout: $(head -c 300 "$work/$i.out")"
  if [ -z "$line" ]; then
    [ -n "$err" ] && fail "run $i ($kind) printed on stderr: ${err:0:300}"
  else
    [ "$(wc -l <<<"$err")" = 1 ] && [[ $err == "$line"* ]] || fail "run $i ($kind) said: ${err:0:300}"
  fi
done
for key in "${!tally[@]}"; do echo "$key: ${tally[$key]}"; done | sort
echo "$runs runs at once on one prefix: all ended $took s after the start ($refused starts refused by Wine)"

# Nothing of any run is left: no fixture, and once the server has gone (it
# lingers a few seconds), no Wine process of the prefix and no private
# display (its watcher ends it).
for _ in $(seq 300); do pgrep -f "$marker" >/dev/null || break; sleep 0.1; done
pgrep -af "$marker" && fail "processes of the runs are left"
timeout 120 wineserver -w 2>/dev/null || fail "the prefix's server still runs 120 s after the runs"
for _ in $(seq 300); do
  [ -f "$WINEPREFIX.display" ] || break
  sleep 0.1
done
[ -f "$WINEPREFIX.display" ] && fail "the private display outlived the server by 30 s"
# The watcher has asked the Xvfb to end once the state file is gone; on a
# loaded machine it takes a moment to go.
xvfb_runs() { [ -n "$xvfb" ] && [ -d "/proc/$xvfb" ] && [ "$(cut -d' ' -f3 "/proc/$xvfb/stat" 2>/dev/null)" != Z ]; }
for _ in $(seq 300); do xvfb_runs || break; sleep 0.1; done
xvfb_runs && fail "the private display's Xvfb still runs 30 s after its state went"
left=$(wine_processes)
[ -n "$left" ] && fail "processes of the prefix are left: $left"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all crowd checks passed"
