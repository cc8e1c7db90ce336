# Sourced by the launcher's shell tests.

# The Wine processes of the prefix (WINEPREFIX), its server's among them, one a
# line: "PID COMMAND". A process whose main thread has ended while others
# still run is read through one of those; a zombie has ended.
wine_processes() {
  local task process exe seen=" "
  for task in $(grep -lzFx "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/task/[0-9]*/environ 2>/dev/null); do
    process=${task%/task/*}
    [[ $seen == *" ${process#/proc/} "* ]] && continue
    exe=$(readlink "${task%/environ}/exe" 2>/dev/null) || continue
    case ${exe##*/} in
      wine*)
        seen+="${process#/proc/} "
        echo "${process#/proc/} $(tr '\0' ' ' 2>/dev/null <"${task%/environ}/cmdline")" ;;
    esac
  done
}
