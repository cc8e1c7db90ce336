# What the shell tests that drive the tool share, sourced once `root` (the
# repository) is set: the build CTest names (QV_BUILD_DIR) and its programs,
# a fresh work folder, a Wine prefix and a desktop of the test's own, a run of
# the tool, and the count of failed checks.
source "$root/scripts/lib.sh"
build=${QV_BUILD_DIR:?the build directory}
tool=$build/bin/quorvane.exe
fixture=$build/bin/qvfixture.exe
failures=0

# A fresh work folder NAME under the build: `work`.
shell_test_work() {
  work=$build/$1
  rm -rf "$work"
  mkdir -p "$work"
}

# The prefix and desktop of the test's own when CTest names one (the runs
# then use them as they are); without, the project's prefix and its shared
# Xvfb when no display is set, as wine-test sets them up.
shell_test_wine() {
  if [ -n "${QV_TEST_PREFIX:-}" ]; then
    qv_own_test_wine || { echo "FAIL: no Wine prefix or display of the test's own"; exit 1; }
  elif [ -z "${DISPLAY:-}" ]; then
    qv_wine_prefix && qv_shared_display && qv_wine_services || { echo "FAIL: no Wine prefix or display"; exit 1; }
  fi
}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

windows_path() { local path=$1; echo "Z:${path//\//\\}"; }

# Runs the tool with these options, standard output dropped; sets RC and ERR
# (its standard error, line ends as the tool wrote them). Wine, on a loaded
# machine, now and then refuses the interpreter's start of the program, and
# the tool then truly says that the fixture could not be started: nothing of
# it ran, so the run is tried again (three tries at most, so that a fault of
# the tool's is not hidden). No test here runs the fixture expecting that.
tool_run() {
  local attempt
  for attempt in 1 2 3; do
    ERR=$("$root/scripts/wine-test" "$tool" "$@" 2>&1 >/dev/null)
    RC=$?
    [ "$RC" = 7 ] && [ "$attempt" -lt 3 ] &&
      printf '%s\n' "$ERR" | tr -d '\r' | grep -q '^The program could not be started: .*qvfixture\.exe$' || return 0
    echo "Wine refused the start of the fixture, attempt $attempt of 3: running again" >&2
  done
}
