#!/usr/bin/env bash
# The crash dump as a developer takes it: a crash in the fixture, with
# --crashdump, writes a minidump that lldb (a reader of its own, from Debian)
# loads, and whose faulting thread stops with the fault's exception code at
# the fault's address, which the fixture reports; for the build's own fixture
# and, from the 64-bit tool, for the 32-bit one (QV_FIXTURE32). A dump that
# cannot be written is told in the crash's line and leaves the outcome as it
# is. CTest runs it for each build (QV_BUILD_DIR).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/support/shell_test.sh"
shell_test_work crash-dump-test
shell_test_wine

# The fixture's "site KIND 0xOFFSET 0xBASE" line: the fault's function.
site_field() { awk -v field="$2" '/^site / { print $field }' "$1"; }

# Runs the tool on FIXTURE with the fault KIND and the dump at DUMP; sets RC
# and ERR (its standard error).
crash_run() {
  local fixture=$1 kind=$2 dump=$3 report=$4
  rm -f "$report"
  tool_run --program="$(windows_path "$fixture")" \
    --args="window=\"Dumped $kind $$\" report=$(windows_path "$report") fault-after=300:$kind" \
    --regex=never --timeout=120 --crashdump="$(windows_path "$dump")"
}

# The faulting thread as lldb shows it: "stop reason = Exception 0xCODE
# encountered at address 0xADDRESS".
stop_reason() {
  lldb -b -c "$1" -o "thread list" 2>/dev/null | grep -o 'stop reason = Exception 0x[0-9a-f]* encountered at address 0x[0-9a-f]*'
}

fixtures=("$build/bin/qvfixture.exe")
[ -n "${QV_FIXTURE32:-}" ] && fixtures+=("$QV_FIXTURE32")
for fixture in "${fixtures[@]}"; do
  # abort() stops at the debugger's breakpoint on the C runtime's abort: the
  # dump holds that breakpoint, in the runtime, not in the fixture's code.
  for entry in crash:c0000005 breakpoint:80000003 divide:c0000094 abort:80000003; do
    kind=${entry%%:*} code=${entry#*:}
    label="$kind in $(basename "$(dirname "$(dirname "$fixture")")")'s fixture"
    dump=$work/$kind-$(basename "$(dirname "$(dirname "$fixture")")").dmp
    report=$work/$kind.txt
    crash_run "$fixture" "$kind" "$dump" "$report"
    [ "$RC" = 6 ] || fail "$label: exit code $RC, not 6"
    case "$ERR" in
      *"; dump written to $(windows_path "$dump")"$'\r') ;;
      *) fail "$label: the line does not name the dump: $ERR" ;;
    esac
    [ -s "$dump" ] || { fail "$label: no dump"; continue; }
    reason=$(stop_reason "$dump")
    echo "$label: lldb: $reason"
    [ -n "$reason" ] || { fail "$label: lldb shows no faulting thread"; continue; }
    [ "${reason#*Exception 0x}" != "$reason" ] && [ "$(echo "$reason" | awk '{print $5}')" = "0x$code" ] ||
      fail "$label: the exception is not 0x$code: $reason"
    [ "$kind" = abort ] && continue
    address=$((${reason##* }))
    offset=$(($(site_field "$report" 3))) base=$(($(site_field "$report" 4)))
    # The fault lies a few instructions into the function that faults.
    if [ $((address - base)) -lt "$offset" ] || [ $((address - base)) -ge $((offset + 0x80)) ]; then
      fail "$label: the dump's fault address $address is not in the faulting function at $base + $offset"
    fi
  done
done

# A dump that cannot be written (its file is read-only): the crash is still
# 6, the line says why the dump is missing, and the file is as it was.
dump=$work/read-only.dmp
echo "kept" >"$dump"
chmod a-w "$dump"
crash_run "${fixtures[0]}" crash "$dump" "$work/read-only.txt"
[ "$RC" = 6 ] || fail "a read-only dump: exit code $RC, not 6"
case "$ERR" in
  *"; the dump could not be written to $(windows_path "$dump"): "*) ;;
  *) fail "a read-only dump: the line does not say so: $ERR" ;;
esac
[ "$(cat "$dump")" = kept ] || fail "a read-only dump: the file changed"
ls "$work" | grep -q '^~qv' && fail "a read-only dump: a temporary file was left: $(ls "$work")"
echo "a read-only dump: $ERR"

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "every dump read"
