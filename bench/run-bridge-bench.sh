#!/usr/bin/env bash
# ostrin's calls through the 64-bit library's 32-bit helper beside the same calls on the 32-bit
# library in process, and the helper's start-up, in one run under wine.
#
#   bench/run-bridge-bench.sh [--transfer US] [--busy] [ROUNDS [LOADS]]
#
# --transfer US: every kivactl call of the stand-in waits US microseconds in the system first, as
# a USB control transfer does (a few hundred; default 0: calls return at once). --busy: both
# sides run while two programs keep both of the machine's cores busy (stopped afterwards).
#
# Builds bridge_bench in build/win32 and build/win64 (2 jobs), lays out two folders as a user
# would (i686: the program, the 32-bit ostrin.dll and kivactl.dll; x86_64: the program, the 64-bit
# ostrin.dll, ostrin32host.exe and the 32-bit kivactl.dll), runs both against the kivactl
# stand-in in a wine prefix of its own (build/win64/bench-wineprefix) and prints one table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
transfer=0 busy=false
while [ $# -gt 0 ]; do
  case $1 in
    --transfer) transfer=$2; shift 2 ;;
    --busy) busy=true; shift ;;
    *) break ;;
  esac
done
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target bridge_bench ostrin32host kivactl -j 2 >/dev/null 2>&1 ||
    cmake --build --preset "$preset" --target bridge_bench kivactl -j 2 >/dev/null
done
work=$(mktemp -d "${TMPDIR:-/tmp}/bridge-bench.XXXXXX")
spinners=()
stop() {
  for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT
if $busy; then
  for _ in 1 2; do
    sh -c 'while :; do :; done' &
    spinners+=($!)
  done
fi
export KIVASIM_SETUP="transfer=$transfer"
mkdir -p "$work/in-process" "$work/bridge"
cp build/win32/bin/{bridge_bench.exe,ostrin.dll,kivactl.dll} "$work/in-process/"
cp build/win64/bin/{bridge_bench.exe,ostrin.dll} build/win32/bin/{ostrin32host.exe,kivactl.dll} \
  "$work/bridge/"
prefix=$root/build/win64/bench-wineprefix
for side in in-process bridge; do
  "$root/tests/wine/run-under-wine.sh" --prefix "$prefix" --workdir "$work/$side.run" -- \
    "$work/$side/bridge_bench.exe" "$@" >"$work/$side.txt"
done
load=idle
$busy && load="both cores kept busy"
echo "ostrin under $(wine --version), microseconds (median, and -p90: 90 % of the calls within)," \
  "kivactl calls waiting ${transfer} us, $load"
printf '%-12s %22s %22s %12s\n' "" "32-bit, in process" "64-bit, through helper" "difference"
while read -r name inproc; do
  bridged=$(awk -v n="$name" '$1 == n {print $2}' "$work/bridge.txt")
  printf '%-12s %22s %22s %12s\n' "$name" "$inproc" "$bridged" \
    "$(awk -v a="$bridged" -v b="$inproc" 'BEGIN {printf "%+.1f", a - b}')"
done <"$work/in-process.txt"
