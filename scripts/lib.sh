# Shared by the project's scripts: the build tree, a hermetic Wine prefix
# inside it, and a private X display when none is set.
# Sourced, not run.

QV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QV_PRESET=${QV_PRESET:-win32}
QV_BUILD=${QV_BUILD_DIR:-$QV_ROOT/build/$QV_PRESET}
QV_BIN=$QV_BUILD/bin

# The project's scripts take QV_WINEPREFIX, never the caller's WINEPREFIX: they
# end their prefix's server, which must not be a developer's own. The launcher
# puts the caller's WINEPREFIX and WINEDLLOVERRIDES back after sourcing this.
export WINEPREFIX=${QV_WINEPREFIX:-$QV_ROOT/build/wineprefix}
export WINEDEBUG=-all
# Wine's .NET and HTML engines (Mono, Gecko) are off, so that nothing offers
# to download them; the prefix is always made with them off.
QV_NO_ADDONS="mscoree,mshtml="
export WINEDLLOVERRIDES=$QV_NO_ADDONS
# Under a non-UTF-8 locale Wine mangles non-ASCII arguments on their way in.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE

# Wine's server keeps about five open files for every process of the prefix
# and never raises its own limit: at a soft limit of 1,024 it refuses the
# start of about the 190th process at once. Everything started from here,
# the server first, gets the most the machine allows. QV_OPEN_FILE_LIMIT
# tells the tests how many processes the server can bear.
ulimit -Sn "$(ulimit -Hn)" 2>/dev/null
QV_OPEN_FILE_LIMIT=$(ulimit -Sn)
export QV_OPEN_FILE_LIMIT

qv_setup_packages() {
  local stamp=$QV_ROOT/build/.setup-done
  if [ -f "$stamp" ] && [ "$stamp" -nt "$QV_ROOT/scripts/setup" ]; then return 0; fi
  "$QV_ROOT/scripts/setup"
  mkdir -p "$QV_ROOT/build" && touch "$stamp"
}

# The launcher's first run on a fresh machine: says in one line which packages
# it installs; apt's output goes to a log that is shown only when the install
# fails. Runs that start together install once.
qv_setup_packages_logged() {
  local stamp=$QV_ROOT/build/.setup-done log=$QV_ROOT/build/first-run-setup.log
  if [ -f "$stamp" ] && [ "$stamp" -nt "$QV_ROOT/scripts/setup" ]; then return 0; fi
  mkdir -p "$QV_ROOT/build"
  (
    flock 9
    if [ -f "$stamp" ] && [ "$stamp" -nt "$QV_ROOT/scripts/setup" ]; then exit 0; fi
    local missing
    missing=$("$QV_ROOT/scripts/setup" --missing) || exit 1
    if [ -n "$missing" ]; then
      echo "quorvane: first run: installing $missing (apt's output in ${log#"$QV_ROOT"/})" >&2
      if ! "$QV_ROOT/scripts/setup" >"$log" 2>&1; then
        cat "$log" >&2
        echo "quorvane: the install failed; its output above is kept in ${log#"$QV_ROOT"/}" >&2
        exit 1
      fi
    fi
    touch "$stamp"
  ) 9>"$QV_ROOT/build/.setup.lock"
}

qv_build() {
  (cd "$QV_ROOT" && cmake --preset "$QV_PRESET" -B "$QV_BUILD" >/dev/null && cmake --build "$QV_BUILD" -j"$(nproc)" "$@")
}

# The launcher's first run: builds the tool alone, not the tests, saying so in
# one line on stderr; the compiler's output goes to a log that is shown only
# when the build fails. Runs that start together build once.
qv_build_tool() {
  local log=$QV_ROOT/build/first-run-$QV_PRESET.log
  mkdir -p "$QV_ROOT/build"
  (
    flock 9
    [ -x "$QV_BIN/quorvane.exe" ] && exit 0
    echo "quorvane: first run: building the tool alone (compiler output in ${log#"$QV_ROOT"/})" >&2
    if ! (cd "$QV_ROOT" && cmake --preset "$QV_PRESET" -B "$QV_BUILD" &&
          cmake --build "$QV_BUILD" --target quorvane -j"$(nproc)") >"$log" 2>&1; then
      cat "$log" >&2
      echo "quorvane: the build failed; its output above is kept in ${log#"$QV_ROOT"/}" >&2
      exit 1
    fi
  ) 9>"$QV_ROOT/build/.build-$QV_PRESET.lock"
}

# Creates the prefix once, without prompts (Mono and Gecko off, whatever the
# caller's WINEDLLOVERRIDES), and keeps crashes from starting
# Wine's debugger; fails when the set-up did not complete. Safe when several
# scripts start at once.
qv_wine_prefix() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.qv-ready" ]; then
      export WINEDLLOVERRIDES=$QV_NO_ADDONS
      wineboot -i >/dev/null 2>&1 || true
      wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f >/dev/null 2>&1 || true
      wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1 || true
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
      # Without a window manager on Xvfb, Wine waits about 2 s for one at every
      # hide or destroy of a managed window; unmanaged windows close at once.
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 || true
      wineserver -w
      # A set-up cut short (a full disk, say) leaves a prefix that no program
      # can start in: it is not marked ready, and the next run sets it up again.
      if [ ! -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; then
        echo "could not set up the Wine prefix $WINEPREFIX (wineboot left no system32; is the disk full?)" >&2
        exit 1
      fi
      touch "$WINEPREFIX/.qv-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
}

# A prefix of its own for tests that need a server and a desktop of their
# own: a hard-linked copy of the project's prefix, made once, with the
# registry files copied, since Wine rewrites those in place.
qv_clone_prefix() {
  local base=$1 prefix=$2
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix.cloned" ]; then
      rm -rf "$prefix"
      cp -al "$base" "$prefix" || exit 1
      for registry in "$prefix"/*.reg; do
        cp --remove-destination "$base/$(basename "$registry")" "$registry" || exit 1
      done
      touch "$prefix.cloned"
    fi
  ) 9>"$prefix.lock"
}

# A test program that shares nothing with those CTest runs beside it: a copy
# of the project's prefix at QV_TEST_PREFIX, so a server of its own, on a
# private Xvfb, so a desktop of its own (its snapshots hold only its windows).
# Both end when the calling script exits (its EXIT trap: qv_end_test_wine).
# QV_TEST_PREFIX is then unset, so that the runs the script starts through
# wine-test use this prefix as it is.
qv_own_test_wine() {
  trap qv_end_test_wine EXIT
  qv_wine_prefix || return 1
  qv_clone_prefix "$WINEPREFIX" "$QV_TEST_PREFIX" || return 1
  export QV_WINEPREFIX=$QV_TEST_PREFIX WINEPREFIX=$QV_TEST_PREFIX
  unset QV_TEST_PREFIX DISPLAY
  qv_start_display || return 1
  QV_WINE_PERSIST=10 qv_wine_services
}

qv_end_test_wine() {
  wineserver -k 2>/dev/null
  timeout 30 wineserver -w 2>/dev/null
  qv_stop_display
}

# Wine's own processes (the server, services.exe, explorer, winedevice,
# plugplay, ...) start with the first program of a server and keep the
# streams that program was given: a caller reading the tool's output through
# a pipe would wait for them to linger out. Started here with streams of their
# own, they hold nothing of the caller's. The server's linger is set as it
# starts (QV_WINE_PERSIST seconds; a running server keeps its own).
#
# Those processes stay on the display they started on for as long as the
# server lives. A run whose display is another one (or the same name served
# by a new X server, as back-to-back xvfb-run runs get) must not join them:
# it would show its windows on, and snapshot, the old desktop, and hear the
# old processes complain of a display that went. So the display the server's
# processes were started on is kept beside the prefix, and a run on another
# one waits for that server to go before it starts its own.
qv_wine_services() {
  local state=$WINEPREFIX.server-display identity
  identity=$(qv_display_identity)
  mkdir -p "$(dirname "$WINEPREFIX")"
  {
    flock 9
    if [ -f "$state" ] && [ "$(cat "$state")" != "$identity" ]; then
      # Bounded: a run must never hang on a server that does not go.
      if ! timeout 60 wineserver -w 2>/dev/null 9>&-; then
        echo "quorvane: Wine's server for $WINEPREFIX still serves another display after 60 s" >&2
        return 1
      fi
    fi
    # The server and its processes outlive this run: they must not hold the
    # lock, and they run in a session of their own, so that a signal to the
    # caller's process group (a cancelled CI job) does not end them under the
    # runs that use them.
    setsid --wait wineserver -p"${QV_WINE_PERSIST:-5}" </dev/null >/dev/null 2>&1 9>&-
    qv_wine_warm_up 9>&- || return 1
    echo "$identity" >"$state"
  } 9>"$state.lock"
}

# Starts the prefix's services (a `cmd /c exit` brings them up) and waits for
# them. A server that dies meanwhile would leave the start, and with it the
# lock that every run of the prefix takes, waiting for good: then what waited
# for it is ended, with the line of a server lost under a run, and 1. Bounded
# at 60 s in any case.
qv_wine_warm_up() {
  local server warm ticks=0 serverless=0
  server=$(qv_wine_server_pid) || server=
  setsid --wait wine cmd.exe /c exit </dev/null >/dev/null 2>&1 &
  warm=$!
  # Bash's own word on a start this ends ("Killed") is not the run's output.
  disown "$warm"
  while kill -0 "$warm" 2>/dev/null; do
    # A start that found no server starts one of its own.
    if [ -z "$server" ] || ! qv_any_running "$server"; then server=$(qv_wine_server_pid) || server=; fi
    if [ -n "$server" ]; then serverless=0; else serverless=$((serverless + 1)); fi
    if [ "$serverless" -ge 20 ] || [ "$ticks" -ge 600 ]; then
      qv_end_lost_wine_processes "$(qv_clock_ticks)"
      kill -KILL "$warm" 2>/dev/null
      if [ -z "$server" ]; then
        echo "quorvane: Wine's server for $WINEPREFIX ended during the run" >&2
      else
        echo "quorvane: Wine's services for $WINEPREFIX did not start in 60 s" >&2
      fi
      return 1
    fi
    sleep 0.1
    ticks=$((ticks + 1))
  done
  return 0
}

# The prefix's running server: the wineserver that holds the lock in its
# server directory, which is its working directory and is named after the
# prefix's device and inode (server-DEV-INODE), wherever Wine keeps it.
# Prints its pid; fails when none runs.
qv_wine_server_pid() {
  local dev inode name pid dir lock
  read -r dev inode < <(stat -L -c '%d %i' "$WINEPREFIX" 2>/dev/null) || return 1
  printf -v name 'server-%x-%x' "$dev" "$inode"
  for pid in $(pgrep '^wineserver'); do
    dir=$(readlink "/proc/$pid/cwd" 2>/dev/null) || continue
    [ "${dir##*/}" = "$name" ] || continue
    lock=$(stat -c %i "$dir/lock" 2>/dev/null) || continue
    # A `wineserver -w` waits in the same directory; only the server holds the lock.
    if awk -v pid="$pid" -v lock=":$lock" '$2 == "POSIX" && $4 == "WRITE" && $5 == pid &&
        substr($6, length($6) - length(lock) + 1) == lock { found = 1 } END { exit !found }' /proc/locks; then
      echo "$pid"
      return 0
    fi
  done
  return 1
}

# Whether the process PID is a client of the server SERVER: a Wine process
# hands the server one end of the pipes it talks to it through, so the two
# hold the same pipe.
qv_wine_client_of() {
  local -A server_pipes=()
  local link
  while read -r link; do server_pipes[$link]=1; done < <(find "/proc/$2/fd" -lname 'pipe:*' -printf '%l\n' 2>/dev/null)
  while read -r link; do
    [ -n "${server_pipes[$link]:-}" ] && return 0
  done < <(find "/proc/$1/fd" -lname 'pipe:*' -printf '%l\n' 2>/dev/null)
  return 1
}

# The clock in the ticks that /proc/PID/stat counts a process's start in: a
# new process's own start.
qv_clock_ticks() {
  local stat fields
  read -r stat </proc/self/stat
  read -ra fields <<<"${stat##*) }"
  echo "${fields[19]}"
}

# The prefix's Wine processes, one a line: the pid and a thread of it that
# still runs. A Wine process whose server went may have lost its main thread
# (it leaves, seeing the server go) while others of its threads wait on: the
# process is then a zombie that lives, whose own environment and program can
# be read only through such a thread.
qv_wine_processes() {
  local task pid exe seen=" "
  for task in $(grep -lzFx "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/task/[0-9]*/environ 2>/dev/null); do
    pid=${task#/proc/}
    pid=${pid%%/*}
    [[ $seen == *" $pid "* ]] && continue
    exe=$(readlink "${task%/environ}/exe" 2>/dev/null) || continue
    case ${exe##*/} in wine | wine64 | wine-preloader | wine64-preloader) ;; *) continue ;; esac
    seen+="$pid "
    echo "$pid ${task%/environ}"
  done
}

# After the prefix's server has died (killed, crashed), every Wine process
# that was its client waits for it for good: the run's tree, the prefix's
# services, explorer and the rest, and other runs' trees, all holding the
# shared display. Ends them: the prefix's Wine processes that started no
# later than BEFORE (clock ticks; a new server's processes start after the
# old one's death) and that are no client of a server that runs now. Returns
# once they are gone, or after 10 s.
qv_end_lost_wine_processes() {
  local before=$1 server pid task stat fields lost=()
  server=$(qv_wine_server_pid)
  while read -r pid task; do
    read -r stat 2>/dev/null <"/proc/$pid/stat" || continue
    # The fields after the program's name, from the state on; the start is the 22nd.
    read -ra fields <<<"${stat##*) }"
    [ "${fields[19]}" -le "$before" ] || continue
    [ -n "$server" ] && qv_wine_client_of "${task#/proc/}" "$server" && continue
    kill -KILL "$pid" 2>/dev/null && lost+=("$pid")
  done < <(qv_wine_processes)
  local waited
  for waited in $(seq 100); do
    qv_any_running "${lost[@]}" || break
    sleep 0.1
  done
}

# Whether any of the processes given still runs: a zombie has ended, unless
# threads of it still run.
qv_any_running() {
  local pid stat threads
  for pid in "$@"; do
    read -r stat 2>/dev/null <"/proc/$pid/stat" || continue
    stat=${stat##*) }
    [ "${stat:0:1}" = Z ] || return 0
    threads=$(grep -s '^Threads:' "/proc/$pid/status")
    threads=${threads##*[[:space:]]}
    [ "${threads:-0}" -le 1 ] || return 0
  done
  return 1
}

# The display must answer before Wine starts on it: Wine's own words on a
# display it cannot open are hidden by WINEDEBUG=-all, and the tool would
# only see its program end (7). A few milliseconds; bounded, for a remote
# display that does not answer at all. The X server's reason, when it gave
# one (a display that serves as many clients as it takes, say), is named.
# WHAT says which display it is, HINT what the caller can do.
qv_check_display() {
  local what=${1:-} hint=${2-; unset DISPLAY to run on a private Xvfb}
  if [ -z "${DISPLAY:-}" ]; then return 0; fi
  # scripts/setup installs it (x11-utils); a machine without it runs unchecked.
  command -v xdpyinfo >/dev/null || return 0
  local said status reason
  said=$(timeout 10 xdpyinfo 2>&1 >/dev/null)
  status=$?
  [ "$status" -eq 0 ] && return 0
  if [ "$status" -eq 124 ]; then
    reason="no answer in 10 s"
  else
    reason=$(grep -v -e '^xdpyinfo: ' -e '^$' <<<"$said" | head -n 1)
  fi
  echo "quorvane: cannot open the display $DISPLAY$what${reason:+ ($reason)}$hint" >&2
  return 1
}

# The display's name and, for a local X server, its socket's inode and time:
# a server started anew under the same name makes a new socket.
qv_display_identity() {
  local number=${DISPLAY#*:}
  number=${number%%.*}
  local socket=/tmp/.X11-unix/X$number
  if [ "${DISPLAY%%:*}" = "" ] && [ -S "$socket" ]; then
    echo "${DISPLAY:-} $(stat -c '%i %Y' "$socket")"
  else
    echo "${DISPLAY:-}"
  fi
}

# Every Wine process of a run opens the display once or more, so Xvfb's
# default of 256 clients is taken by about 100 runs at once. 2048 is the most
# Xvfb takes; one that does not know the option (or that value) keeps its
# default.
qv_xvfb_client_limit() {
  if Xvfb -maxclients 2048 -help >/dev/null 2>&1; then echo "-maxclients 2048"; fi
}

# Without a display set, the launcher's runs of one prefix share one private
# Xvfb, named in $WINEPREFIX.display. Every run holds $WINEPREFIX.display.users
# shared while it runs (so do the Wine processes it starts, which inherit it);
# a watcher ends the Xvfb once nobody holds it and the prefix's server has
# gone. So a run neither waits for the server to linger out nor ends the
# display that another run, or the server's explorer, still uses.
QV_DISPLAY_USERS_FD=
qv_shared_display() {
  if [ -n "${DISPLAY:-}" ]; then return 0; fi
  local state=$WINEPREFIX.display number
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec {QV_DISPLAY_USERS_FD}>"$state.users"
  { number=$(
    flock 9
    flock -s "$QV_DISPLAY_USERS_FD"
    local pid
    if [ -f "$state" ] && read -r number pid <"$state" && kill -0 "$pid" 2>/dev/null; then
      echo "$number"
      exit 0
    fi
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    # shellcheck disable=SC2046 # the limit is an option and its value, or nothing
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset $(qv_xvfb_client_limit) \
      3>"$fifo" </dev/null >/dev/null 2>&1 \
      9>&- {QV_DISPLAY_USERS_FD}>&- &
    pid=$!
    number=
    read -r -t 20 number <"$fifo" || true
    rm -f "$fifo"
    if [ -z "$number" ]; then
      kill "$pid" 2>/dev/null
      exit 1
    fi
    echo "$number $pid" >"$state"
    setsid bash -c "$(declare -f qv_display_watcher); qv_display_watcher \"\$@\"" watcher "$state" "$pid" \
      </dev/null >/dev/null 2>&1 9>&- {QV_DISPLAY_USERS_FD}>&- &
    echo "$number"
  ); } 9>"$state.lock"
  if [ -z "$number" ]; then
    echo "could not start Xvfb" >&2
    return 1
  fi
  export DISPLAY=:$number
}

# The shared display's watcher (detached, streams of its own): waits until no
# run holds the display and the prefix's server has ended, then ends the Xvfb.
qv_display_watcher() {
  local state=$1 pid=$2 users
  while kill -0 "$pid" 2>/dev/null; do
    wineserver -w 2>/dev/null
    exec {users}>"$state.users"
    flock -x "$users"
    # A run may have started a new server after the wait: then wait again.
    if ! timeout 1 wineserver -w 2>/dev/null; then
      exec {users}>&-
      continue
    fi
    rm -f "$state"
    kill "$pid" 2>/dev/null
    exec {users}>&-
    return 0
  done
  rm -f "$state"
}

QV_XVFB_PID=
# Starts a private Xvfb when no display is set; qv_stop_display ends it.
qv_start_display() {
  if [ -n "${DISPLAY:-}" ]; then return 0; fi
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  # shellcheck disable=SC2046 # the limit is an option and its value, or nothing
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset $(qv_xvfb_client_limit) 3>"$fifo" >/dev/null 2>&1 &
  QV_XVFB_PID=$!
  local number
  read -r -t 20 number <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then
    echo "could not start Xvfb" >&2
    kill "$QV_XVFB_PID" 2>/dev/null || true
    return 1
  fi
  export DISPLAY=:$number
}

qv_stop_display() {
  if [ -n "$QV_XVFB_PID" ]; then
    kill "$QV_XVFB_PID" 2>/dev/null || true
    wait "$QV_XVFB_PID" 2>/dev/null || true
    QV_XVFB_PID=
  fi
}
