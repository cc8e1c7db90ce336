#!/usr/bin/env bash
# The release as a Windows user downloads it: scripts/release run twice, from
# this tree and from a copy of it, into two directories. Each check names what it saw.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=${QV_BUILD_DIR:?QV_BUILD_DIR names the build tree}/release-test
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A GCC 13 or later build imports Vista's functions and scripts/release
# refuses it unless told; the zip's contents are what is checked here.
export QV_RELEASE_NEEDS_VISTA=1
# The second run is of a copy of the tree elsewhere (the work in progress
# too, uncommitted changes and all), so neither the tree's path nor the
# build's may reach the bytes.
copy=$work/tree
mkdir -p "$copy"
tar -C "$root" --exclude=./build -cf - . | tar -C "$copy" -xf - || { echo "FAIL: could not copy the tree" >&2; exit 1; }
for run in first second; do
  tree=$root
  [ "$run" = second ] && tree=$copy
  # Bounded: two builds of the tool, minutes on two cores.
  if ! QV_RELEASE_DIR=$work/$run timeout 1200 "$tree/scripts/release" >"$work/$run.out" 2>&1 </dev/null; then
    cat "$work/$run.out" >&2
    echo "FAIL: scripts/release ($run run) exited with an error" >&2
    exit 1
  fi
done

version=$(sed -n 's/^project(Quorvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name=quorvane-$version-windows
release=$work/first
zip=$release/$name.zip
[ "$(tail -n 1 "$work/first.out")" = "$zip" ] || fail "scripts/release did not name $zip as its last line: $(tail -n 1 "$work/first.out")"

# Unpacked by Python's zipfile, a reader that is not the one that wrote it
# (unzip need not be installed).
unpacked=$work/unpacked
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$unpacked" ||
  { echo "FAIL: $zip does not unpack" >&2; exit 1; }
listing=$(cd "$unpacked" && find . -type f | sort | tr '\n' ' ')
expected="./$name/LICENSE ./$name/README.txt ./$name/SHA256SUMS ./$name/quorvane32.exe ./$name/quorvane64.exe "
[ "$listing" = "$expected" ] || fail "the zip holds [$listing], not [$expected]"
folder=$unpacked/$name

# The Windows user's README, not the developers'.
cmp -s "$folder/README.txt" "$root/packaging/windows/README.txt" ||
  fail "README.txt in the zip is not packaging/windows/README.txt"
grep -q 'quorvane64.exe  for 64-bit Windows' "$folder/README.txt" || fail "README.txt does not say which executable to take"
if grep -qiE 'debian|apt-get|wine' "$folder/README.txt"; then fail "README.txt speaks of Debian or Wine"; fi

(cd "$folder" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not verify in the unpacked folder"
[ "$(awk '{print $2}' "$folder/SHA256SUMS" | tr '\n' ' ')" = "LICENSE README.txt quorvane32.exe quorvane64.exe " ] ||
  fail "SHA256SUMS does not cover exactly the zip's other files: $(awk '{print $2}' "$folder/SHA256SUMS" | tr '\n' ' ')"

for bits in 32 64; do
  case $bits in 32) triple=i686-w64-mingw32 format=pei-i386 ;; 64) triple=x86_64-w64-mingw32 format=pei-x86-64 ;; esac
  exe=$folder/quorvane$bits.exe
  debug=$release/quorvane$bits.exe.debug
  headers=$("$triple-objdump" -h "$exe") || { fail "objdump cannot read quorvane$bits.exe"; continue; }
  grep -q "file format $format" <<<"$headers" || fail "quorvane$bits.exe is not $format"
  if grep -qE ' \.debug_' <<<"$headers"; then fail "quorvane$bits.exe keeps debug sections: $(grep -oE '\.debug_[a-z_]+' <<<"$headers" | tr '\n' ' ')"; fi
  [ -f "$debug" ] || { fail "no quorvane$bits.exe.debug beside the zip"; continue; }
  grep -qE ' \.debug_info ' <<<"$("$triple-objdump" -h "$debug")" || fail "quorvane$bits.exe.debug has no .debug_info"
  stamp=$("$triple-objdump" -p "$exe" | sed -n 's/^Time\/Date[[:space:]]*//p')
  [ "$stamp" = "Thu Jan  1 00:00:00 1970" ] || fail "quorvane$bits.exe has a PE time stamp: $stamp"
  # The link names the .debug file and carries its CRC-32, which a debugger
  # compares before it trusts the file; and the version resource names the
  # executable as it ships.
  python3 - "$exe" "$debug" "quorvane$bits.exe" <<'PYTHON' || fail "quorvane$bits.exe: link or version resource wrong (above)"
import sys, zlib
exe, debug, shipped = sys.argv[1], sys.argv[2], sys.argv[3]
data = open(exe, "rb").read()
# The section table of the PE file, as its header lays it out.
pe = int.from_bytes(data[0x3C:0x40], "little")
count = int.from_bytes(data[pe + 6:pe + 8], "little")
table = pe + 24 + int.from_bytes(data[pe + 20:pe + 22], "little")
link = b""
for row in range(table, table + 40 * count, 40):
    section = data[row:row + 8].rstrip(b"\0")
    if section.startswith(b"/"):  # a longer name lies in the COFF string table
        strings = int.from_bytes(data[pe + 12:pe + 16], "little") + 18 * int.from_bytes(data[pe + 16:pe + 20], "little")
        start = strings + int(section[1:])
        section = data[start:data.index(b"\0", start)]
    if section == b".gnu_debuglink":
        size, offset = int.from_bytes(data[row + 16:row + 20], "little"), int.from_bytes(data[row + 20:row + 24], "little")
        link = data[offset:offset + size]
name = link.split(b"\0", 1)[0].decode()
crc = int.from_bytes(link[(len(name) + 4) // 4 * 4:][:4], "little")
ok = True
if name != shipped + ".debug":
    print(f"{shipped}: .gnu_debuglink names {name!r}", file=sys.stderr); ok = False
if crc != zlib.crc32(open(debug, "rb").read()):
    print(f"{shipped}: .gnu_debuglink's CRC {crc:08x} is not that of {debug}", file=sys.stderr); ok = False
key = "OriginalFilename\0".encode("utf-16-le")
at = data.find(key)
value = data[at + len(key):at + len(key) + 64] if at >= 0 else b""
value = value[(-(at + len(key))) % 4:]  # the value is aligned to four bytes
if not value.startswith((shipped + "\0").encode("utf-16-le")):
    print(f"{shipped}: OriginalFilename is {value.decode('utf-16-le', 'replace').split(chr(0))[0]!r}", file=sys.stderr); ok = False
sys.exit(0 if ok else 1)
PYTHON
done

# Two builds of the same tree, in two places: the same bytes.
for file in "$name.zip" quorvane32.exe.debug quorvane64.exe.debug; do
  cmp "$work/first/$file" "$work/second/$file" || fail "$file differs between the two builds"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the release zip, its debug files and a second build of it hold what they should"
