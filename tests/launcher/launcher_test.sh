#!/usr/bin/env bash
# The launcher as a caller's script meets it: a run whose output goes through
# a pipe reaches end-of-file right after the tool's exit (cold and warm Wine
# server, with the caller's display and without one), two runs of one prefix
# at the same time leave each other alone, the caller's WINEPREFIX and
# WINEDLLOVERRIDES are the run's, a symbolic link to the launcher runs, a
# server killed under runs, or while the launcher starts the prefix's
# services, ends them at once with nothing left, and a
# display that is not there is named. CTest runs it for each
# build (QV_BUILD_DIR); the prefix is the test's own, so its server can be
# made cold without touching anybody else's.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${QV_BUILD_DIR:?the build directory}
work=$build/launcher-test
mkdir -p "$work"
export QV_WINEPREFIX=$work/prefix WINEPREFIX=$work/prefix WINEDEBUG=-all
source "$root/tests/launcher/wine_processes.sh"
fixture_unix=$build/bin/qvfixture.exe
fixture="Z:${fixture_unix//\//\\}"

# Far beyond the few milliseconds a pipe takes to close, far below the
# seconds that Wine's processes linger when they hold it.
eof_bound_ms=1000
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cold_server() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
}

# Runs the launcher with stdout and stderr through one pipe into a file and
# sets RC and EOF_MS: the exit code and the time from the launcher's exit to
# the reader's end-of-file.
piped_run() {
  local output=$1 stamp=$work/exit-stamp
  shift
  rm -f "$stamp"
  ( "$root/quorvane" "$@"; echo "$? $(date +%s%N)" >"$stamp" ) 2>&1 | cat >"$output"
  local eof
  eof=$(date +%s%N)
  local exited
  read -r RC exited <"$stamp"
  EOF_MS=$(( (eof - exited) / 1000000 ))
}

# A supervised fixture run that matches and closes its window: 0, and the
# verbose log ends with its return code.
matching_run() {
  local case=$1 title="Piped $$ $RANDOM"
  shift
  piped_run "$work/${case// /-}.out" "$@" --program="$fixture" --args="window=\"$title\"" --regex="^$title\$" \
    --closeonmatch=on --timeout=60 --verbose=1
  echo "$case: exit code $RC, end-of-file ${EOF_MS} ms after the exit"
  [ "$RC" = 0 ] || fail "$case: exit code $RC, not 0"
  grep -q "verbose: Return Code was 0" "$work/${case// /-}.out" || fail "$case: the log has no return code line"
  [ "$EOF_MS" -le "$eof_bound_ms" ] || fail "$case: end-of-file ${EOF_MS} ms after the exit"
}

# First use of the prefix sets it up; not part of any measurement.
"$root/quorvane" --help >/dev/null 2>&1

if [ -n "${DISPLAY:-}" ]; then
  cold_server
  matching_run "cold server, the caller's display"
  matching_run "warm server, the caller's display"
fi
caller_display=${DISPLAY:-}
unset DISPLAY
cold_server
matching_run "cold server, no display"
matching_run "warm server, no display"

# Two runs at once on one prefix, one server and one private display: one
# waits for its timeout, the other matches and ends while the first still
# runs. Neither ends the other's processes or display; each gives its own
# ending.
cold_server
long_report=$work/long-report.txt
rm -f "$long_report" "$work/long.rc"
(
  "$root/quorvane" --program="$fixture" --args="window=\"Long $$\" report=\"Z:${long_report//\//\\}\"" \
    --regex="never matches this" --timeout=10 --verbose=1 >"$work/long.out" 2>&1
  echo $? >"$work/long.rc"
) &
long=$!
for _ in $(seq 600); do
  grep -q '^rect ' "$long_report" 2>/dev/null && break
  sleep 0.1
done
if grep -q '^rect ' "$long_report" 2>/dev/null; then
  matching_run "beside another run, no display"
  [ -f "$work/long.rc" ] && fail "the other run ended before the matching run was over"
else
  fail "the long run's window never came"
fi
wait "$long"
long_rc=$(cat "$work/long.rc" 2>/dev/null)
echo "the run beside it: exit code $long_rc"
[ "$long_rc" = 4 ] || fail "the run beside it ended with $long_rc, not its timeout's 4"
tail -c 200 "$work/long.out" | grep -q "verbose: Return Code was 4" || fail "the run beside it has no return code 4 line"

# Once the server has lingered out, the private display goes too.
wineserver -w 2>/dev/null
for _ in $(seq 300); do
  [ -f "$WINEPREFIX.display" ] || break
  sleep 0.1
done
[ -f "$WINEPREFIX.display" ] && fail "the private display outlived the server by 30 s"

# Back-to-back runs under xvfb-run, each on an X server of its own under the
# same name, of another size: the second starts while the first's server
# lingers, and must neither join its processes (which would complain of the
# display that went) nor snapshot its desktop.
for size in 1024x768 800x600; do
  shot=$work/xvfb-run-$size.png
  out=$work/xvfb-run-$size.out
  rm -f "$shot"
  xvfb-run -a -s "-screen 0 ${size}x24 -nolisten tcp" "$root/quorvane" --program="$fixture" \
    --args="window=\"Xvfb $size $$\"" --regex="^Xvfb $size $$\$" --closeonmatch=on \
    --regexsnapshot="Z:${shot//\//\\}" >"$out" 2>&1
  rc=$?
  [ "$rc" = 0 ] || fail "the xvfb-run run at $size ended with $rc"
  [ -s "$out" ] && fail "the xvfb-run run at $size printed: $(head -c 400 "$out")"
  taken=$(identify -format '%w %h' "$shot" 2>&1)
  [ "$taken" = "${size/x/ }" ] || fail "the xvfb-run run at $size wrote a snapshot of $taken, not its own display's size"
done
echo "back-to-back xvfb-run runs: checked"

# A signal cancels the run at any moment: the launcher exits with 128 and the
# signal's number, never with a code of the tool's table, prints nothing, and
# no process of the tree is left. To the launcher alone and to its process
# group (as a CI runner cancels a job); once the program's window shows, as
# the tool starts, and before anything has started. The launcher is started
# with the signals' default handling: a shell's background job ignores INT
# and QUIT.
signal_run() {
  local sig=$1 expected=$2 target=$3 moment=$4
  local title="Signal $sig $target $moment $$" report=$work/signal-report.txt out=$work/signal.out
  rm -f "$report"
  setsid env --default-signal=INT,QUIT "$root/quorvane" --program="$fixture" \
    --args="window=\"$title\" report=\"Z:${report//\//\\}\"" --regex="never matches this" --timeout=60 \
    >"$out" 2>&1 &
  local launcher=$! waited
  case "$moment" in
    window)
      for waited in $(seq 600); do grep -q '^rect ' "$report" 2>/dev/null && break; sleep 0.1; done
      grep -q '^rect ' "$report" 2>/dev/null || fail "$sig to the $target: the window never came" ;;
    start)
      for waited in $(seq 600); do pgrep -f "quorvane.exe --program=.*$title" >/dev/null && break; sleep 0.01; done ;;
    *) sleep 0.1 ;;
  esac
  if [ "$target" = group ]; then kill -"$sig" -- -"$launcher"; else kill -"$sig" "$launcher"; fi
  wait "$launcher"
  local rc=$?
  echo "$sig to the $target at the $moment: exit code $rc"
  [ "$rc" = "$expected" ] || fail "$sig to the $target at the $moment: exit code $rc, not $expected"
  # The tool says why it ended, and nothing else: once it runs the program,
  # for the INT a CI runner sends to the launcher. After another signal Wine
  # may end the tool before it can say anything, and before it runs there is
  # nothing to say; a signal to the group reaches the program too, which Wine
  # may end first, and the tool then tells the end it saw. Whatever it says
  # is one line of its own.
  local interrupted='quorvane: interrupted (Ctrl+C, Ctrl+Break, the console'"'"'s close or a signal); the program was ended'
  if [ "$sig.$target.$moment" = INT.launcher.window ]; then
    [ "$(cat "$out")" = "$interrupted"$'\r' ] || fail "$sig to the $target at the $moment printed: $(head -c 300 "$out")"
  elif [ -s "$out" ] && ! { [ "$(wc -l <"$out")" = 1 ] && grep -q '^quorvane: .*'$'\r''$' "$out"; }; then
    fail "$sig to the $target at the $moment printed: $(head -c 300 "$out")"
  fi
  for waited in $(seq 100); do pgrep -f "$title" >/dev/null || break; sleep 0.1; done
  pgrep -af "$title" && fail "$sig to the $target at the $moment left processes of the tree"
}
signal_run INT 130 launcher window
signal_run INT 130 group window
signal_run TERM 143 launcher window
signal_run HUP 129 launcher window
signal_run QUIT 131 launcher window
signal_run QUIT 131 group window
signal_run INT 130 launcher start
signal_run INT 130 launcher setup

# The caller's environment is the run's. A WINEPREFIX of the caller's, which
# does not exist yet, is made and the program runs in it: what it writes on
# its C: drive is in that prefix, not in the launcher's own.
caller_root=$(mktemp -d "$work/caller-prefix.XXXXXX")
caller_prefix=$caller_root/prefix
rm -f "$WINEPREFIX/drive_c/caller-report.txt"
WINEPREFIX=$caller_prefix "$root/quorvane" --program="$fixture" \
  --args="window=\"Caller prefix $$\" report=\"C:\\caller-report.txt\"" --regex="^Caller prefix $$\$" \
  --closeonmatch=on --timeout=120 >"$work/caller-prefix.out" 2>&1
rc=$?
echo "a caller's new WINEPREFIX: exit code $rc"
[ "$rc" = 0 ] || fail "the run in the caller's new WINEPREFIX ended with $rc: $(head -c 400 "$work/caller-prefix.out")"
grep -q '^rect ' "$caller_prefix/drive_c/caller-report.txt" 2>/dev/null ||
  fail "the program's report is not on the C: drive of the caller's WINEPREFIX"
[ -e "$WINEPREFIX/drive_c/caller-report.txt" ] && fail "the program ran in the launcher's prefix, not the caller's"
WINEPREFIX=$caller_prefix wineserver -k 2>/dev/null
WINEPREFIX=$caller_prefix wineserver -w 2>/dev/null
for _ in $(seq 300); do
  [ -f "$caller_prefix.display" ] || break
  sleep 0.1
done
[ -f "$caller_prefix.display" ] && fail "the caller's prefix's private display outlived its server by 30 s"
rm -rf "$caller_root"

# The caller's WINEDLLOVERRIDES reaches the program (a .NET program needs
# mscoree); without one, Mono and Gecko stay off. The echo target writes its
# environment beside itself.
echo_dir=$work/echo
mkdir -p "$echo_dir"
cp "$build/bin/qvcmdecho.exe" "$echo_dir/"
echo_unix=$echo_dir/qvcmdecho.exe
overrides_seen() {
  rm -f "$echo_unix.environment"
  "$@" "$root/quorvane" --program="Z:${echo_unix//\//\\}" --regex="never matches this" --timeout=120 \
    >"$work/echo.out" 2>&1
  local rc=$?
  [ "$rc" = 7 ] || fail "the echo target's run ended with $rc, not 7: $(head -c 400 "$work/echo.out")"
  iconv -f UTF-16LE -t UTF-8 "$echo_unix.environment" 2>/dev/null | tr '\0' '\n' | grep '^WINEDLLOVERRIDES='
}
seen=$(overrides_seen env WINEDLLOVERRIDES="mscoree=b")
echo "the caller's WINEDLLOVERRIDES=mscoree=b: the program saw ${seen:-none}"
[ "$seen" = "WINEDLLOVERRIDES=mscoree=b" ] || fail "the caller's overrides did not reach the program: ${seen:-none}"
seen=$(overrides_seen env -u WINEDLLOVERRIDES)
echo "no WINEDLLOVERRIDES: the program saw ${seen:-none}"
[ "$seen" = "WINEDLLOVERRIDES=mscoree,mshtml=" ] || fail "without overrides, the program saw ${seen:-none}"

# A symbolic link to the launcher on the PATH runs it, from any directory.
mkdir -p "$work/bin"
ln -sfn "$root/quorvane" "$work/bin/quorvane"
(cd / && PATH=$work/bin:$PATH quorvane --program="$fixture" --args="window=\"Linked $$\"" --regex="^Linked $$\$" \
  --closeonmatch=on --timeout=120) >"$work/linked.out" 2>&1
rc=$?
echo "through a symbolic link on the PATH: exit code $rc"
[ "$rc" = 0 ] || fail "the run through a symbolic link ended with $rc"
[ -s "$work/linked.out" ] && fail "the run through a symbolic link printed: $(head -c 400 "$work/linked.out")"

# The prefix's server dies (kill -9) while runs' programs show their windows,
# one run or two beside each other: each run ends at once with exit code 1
# and one line that says so, and no process of the prefix is left, neither
# the runs' nor Wine's own, which would wait for the dead server for good.
# The private display then goes, and the next run starts a new server.
killed_server() {
  local runs=$1 case=$2 i title report
  local launchers=()
  for i in $(seq "$runs"); do
    title="Server killed $runs $i $$"
    report=$work/killed-$i.txt
    rm -f "$report" "$work/killed-$i.rc"
    (
      "$root/quorvane" --program="$fixture" --args="window=\"$title\" report=\"Z:${report//\//\\}\"" \
        --regex="never matches this" --timeout=120 >"$work/killed-$i.out" 2>"$work/killed-$i.err"
      echo "$? $(date +%s%N)" >"$work/killed-$i.rc"
    ) &
    launchers+=($!)
  done
  local waited
  for i in $(seq "$runs"); do
    for waited in $(seq 600); do grep -q '^rect ' "$work/killed-$i.txt" 2>/dev/null && break; sleep 0.1; done
    grep -q '^rect ' "$work/killed-$i.txt" 2>/dev/null || fail "$case, a killed server: run $i's window never came"
  done
  # The server is the prefix's wineserver that is not one waiting for it (-w).
  local server
  server=$(wine_processes | awk '$2 ~ /\/wineserver[0-9]*$/ && !/ -w( |$)/ { print $1 }')
  if [ "$(wc -w <<<"$server")" != 1 ]; then
    fail "$case, a killed server: the prefix's server is not one process: ${server:-none}"
  fi
  local killed
  killed=$(date +%s%N)
  [ -n "$server" ] && kill -KILL $server
  # Far beyond the moments it takes, far below the runs' timeout.
  for waited in $(seq 300); do
    local all=1
    for i in $(seq "$runs"); do [ -f "$work/killed-$i.rc" ] || all=0; done
    [ "$all" = 1 ] && break
    sleep 0.1
  done
  local expected="quorvane: Wine's server for $WINEPREFIX ended during the run" rc ended
  for i in $(seq "$runs"); do
    if ! read -r rc ended <"$work/killed-$i.rc" 2>/dev/null; then
      fail "$case, a killed server: run $i still runs 30 s after its server was killed"
      continue
    fi
    echo "$case, a killed server: run $i: exit code $rc, $(( (ended - killed) / 1000000 )) ms after the kill"
    [ "$rc" = 1 ] || fail "$case, a killed server: run $i ended with $rc, not 1"
    [ "$(cat "$work/killed-$i.err")" = "$expected" ] ||
      fail "$case, a killed server: run $i said: $(head -c 400 "$work/killed-$i.err")"
    [ -s "$work/killed-$i.out" ] && fail "$case, a killed server: run $i printed on stdout: $(head -c 400 "$work/killed-$i.out")"
  done
  # A wait for the server (-w), the display's watcher's, ends by itself.
  local left
  left=$(wine_processes | grep -v -e ' -w$' -e ' -w ')
  [ -n "$left" ] && fail "$case, a killed server: processes of the prefix are left: $left"
  pgrep -af "Server killed $runs .* $$" && fail "$case, a killed server: the runs' programs are left"
  # A run that hangs is ended here, so that the checks after it start clean.
  kill -KILL "${launchers[@]}" 2>/dev/null
  wait "${launchers[@]}" 2>/dev/null
  for left in $(wine_processes | awk '{ print $1 }'); do kill -KILL "$left"; done
  for waited in $(seq 300); do
    [ -f "$WINEPREFIX.display" ] || break
    sleep 0.1
  done
  [ -f "$WINEPREFIX.display" ] && fail "$case, a killed server: the private display outlived the runs by 30 s"
  matching_run "the run after a killed server ($case), no display"
}
killed_server 1 "one run"
killed_server 2 "two runs beside each other"

# The server dies while the launcher starts the prefix's services, before the
# tool runs: the start that waited for it is ended, and the run ends at once
# with 1 and the same line, where it waited for good with the prefix's lock
# held, so that every later run of the prefix waited too. The start is made
# slow, as on a loaded machine, by a `wine` first on the PATH that runs a
# program of a few seconds for it.
killed_server_at_start() {
  local slow=$work/slow-start marker="exit-after=4999:0"
  mkdir -p "$slow"
  cat >"$slow/wine" <<SLOW
#!/usr/bin/env bash
if [ "\$*" = "cmd.exe /c exit" ]; then exec "$(command -v wine)" "$fixture_unix" $marker; fi
exec "$(command -v wine)" "\$@"
SLOW
  chmod +x "$slow/wine"
  cold_server
  rm -f "$work/start-killed.rc"
  (
    PATH=$slow:$PATH "$root/quorvane" --program="$fixture" --args="window=\"Start killed $$\"" \
      --regex="never matches this" --timeout=120 >"$work/start-killed.out" 2>"$work/start-killed.err"
    echo "$? $(date +%s%N)" >"$work/start-killed.rc"
  ) &
  local launcher=$! waited server= starting
  # The slow start runs, and so does the server it waits for.
  for waited in $(seq 600); do
    starting=$(wine_processes | grep -F -e "$marker" | awk '{ print $1; exit }')
    if [ -n "$starting" ]; then
      server=$(wine_processes | awk '$2 ~ /\/wineserver[0-9]*$/ && !/ -w( |$)/ { print $1; exit }')
      # Once the start talks to it: a start that has not reached the server
      # yet (a slow machine) starts one of its own when it does, which is no
      # loss, and no server dies under it.
      # (The project's helpers in a subshell: they set the environment.)
      [ -n "$server" ] && (source "$root/scripts/lib.sh" && qv_wine_client_of "$starting" "$server") && break
      server=
    fi
    sleep 0.1
  done
  if [ -z "$server" ]; then
    fail "a server killed at the start: the launcher's start of the services was not seen"
  else
    local killed rc ended
    killed=$(date +%s%N)
    kill -KILL $server
    for waited in $(seq 300); do
      [ -f "$work/start-killed.rc" ] && break
      sleep 0.1
    done
    if read -r rc ended <"$work/start-killed.rc" 2>/dev/null; then
      echo "a server killed at the start: exit code $rc, $(( (ended - killed) / 1000000 )) ms after the kill"
      [ "$rc" = 1 ] || fail "a server killed at the start: the run ended with $rc, not 1"
      [ "$(cat "$work/start-killed.err")" = "quorvane: Wine's server for $WINEPREFIX ended during the run" ] ||
        fail "a server killed at the start: the run said: $(head -c 400 "$work/start-killed.err")"
      [ -s "$work/start-killed.out" ] && fail "a server killed at the start: the run printed on stdout"
    else
      fail "a server killed at the start: the run still runs 30 s after its server was killed"
    fi
    local left
    left=$(wine_processes | grep -v -e ' -w$' -e ' -w ')
    [ -n "$left" ] && fail "a server killed at the start: processes of the prefix are left: $left"
  fi
  kill -KILL "$launcher" 2>/dev/null
  wait "$launcher" 2>/dev/null
  for left in $(wine_processes | awk '{ print $1 }'); do kill -KILL "$left"; done
  matching_run "the run after a server killed at the start, no display"
}
killed_server_at_start

# A display that is not there is named in one line on stderr, and the run is
# the launcher's failure (1), before any program starts.
missing=97
while [ -e "/tmp/.X11-unix/X$missing" ] || [ -e "/tmp/.X$missing-lock" ]; do missing=$((missing + 1)); done
DISPLAY=:$missing "$root/quorvane" --program="$fixture" --args="window=\"Missing display $$\"" --regex=never \
  --timeout=120 >"$work/missing-display.out" 2>"$work/missing-display.err"
rc=$?
echo "DISPLAY=:$missing, no such display: exit code $rc"
[ "$rc" = 1 ] || fail "the run on a missing display ended with $rc, not 1"
[ -s "$work/missing-display.out" ] && fail "the run on a missing display printed on stdout: $(head -c 400 "$work/missing-display.out")"
expected="quorvane: cannot open the display :$missing; unset DISPLAY to run on a private Xvfb"
[ "$(cat "$work/missing-display.err")" = "$expected" ] ||
  fail "the run on a missing display said: $(head -c 400 "$work/missing-display.err")"
pgrep -af "Missing display $$" && fail "the run on a missing display started the program"

[ -n "$caller_display" ] && export DISPLAY=$caller_display
wineserver -k 2>/dev/null
if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all launcher checks passed"
