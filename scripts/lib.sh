# Shared by the project's scripts: the build tree, a hermetic Wine prefix
# inside it, and a private X display when none is set.
# Sourced, not run.

QV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QV_PRESET=${QV_PRESET:-win32}
QV_BUILD=${QV_BUILD_DIR:-$QV_ROOT/build/$QV_PRESET}
QV_BIN=$QV_BUILD/bin

export WINEPREFIX=${QV_WINEPREFIX:-$QV_ROOT/build/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Under a non-UTF-8 locale Wine mangles non-ASCII arguments on their way in.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE

qv_setup_packages() {
  local stamp=$QV_ROOT/build/.setup-done
  if [ -f "$stamp" ] && [ "$stamp" -nt "$QV_ROOT/scripts/setup" ]; then return 0; fi
  "$QV_ROOT/scripts/setup"
  mkdir -p "$QV_ROOT/build" && touch "$stamp"
}

qv_build() {
  (cd "$QV_ROOT" && cmake --preset "$QV_PRESET" -B "$QV_BUILD" >/dev/null && cmake --build "$QV_BUILD" -j"$(nproc)" "$@")
}

# Creates the prefix once, without prompts, and keeps crashes from starting
# Wine's debugger. Safe when several scripts start at once.
qv_wine_prefix() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.qv-ready" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f >/dev/null 2>&1 || true
      wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1 || true
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
      # Without a window manager on Xvfb, Wine waits about 2 s for one at every
      # hide or destroy of a managed window; unmanaged windows close at once.
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 || true
      wineserver -w
      touch "$WINEPREFIX/.qv-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
}

QV_XVFB_PID=
# Starts a private Xvfb when no display is set; qv_stop_display ends it.
qv_start_display() {
  if [ -n "${DISPLAY:-}" ]; then return 0; fi
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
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
