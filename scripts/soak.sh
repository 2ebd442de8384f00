#!/usr/bin/env bash
# A soak: several threads of a host program call the library's five functions at random, on
# random tuners, for N minutes, against simulated tuners whose every reply meets a fault drawn at
# random from a table; then every call is held against the faults its commands met, and the leak
# and time figures are printed as one table. See doc/tests.md ("The soak").
#
#   scripts/soak.sh [--minutes N] [--seed S] [--build linux|win32|win64|all]
#                   [--faults TABLE] [--short] [--only serial|usb] [--out DIR]
#
# --seed repeats a run's calls and faults (the seed is printed and written in calls.jsonl);
# --faults replaces the table (tunersim's faults=KIND:WEIGHT/...); --short leaves out the faults
# that cost a 35-second time-out (the suite's short soak). Every call is kept in
# DIR/<build>/calls.jsonl (default DIR: build/soak). Builds nothing: build the presets first
# (./scripts/build.sh linux win32 win64). win32 and win64 run the serial library's soak under
# wine, in the prefix build/<preset>/wineprefix-soak (made on first use), and then the USB
# library's against the kivactl stand-in (win64: through the helper, with the win32 build's
# helper and stand-in), kept in DIR/<build>-usb; --only runs one of the two.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=600 seed=$(( $(date +%s) % 100000 )) build=linux faults= short= out=$root/build/soak
host= prefix= tuners=3 threads=4 only= usbhost= win32bin=
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) seconds=$(awk -v m="$2" 'BEGIN { printf "%d", m * 60 }'); shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --faults) faults=$2; shift 2 ;;
    --short) short=1; shift ;;
    --out) out=$2; shift 2 ;;
    --host) host=$2; shift 2 ;;     # the soak_host to run (CTest gives its own)
    --prefix) prefix=$2; shift 2 ;; # the wine prefix (CTest gives the build's)
    --only) only=$2; shift 2 ;;
    --usb-host) usbhost=$2; shift 2 ;;  # the ostrin_soak_host to run
    --win32-bin) win32bin=$2; shift 2 ;;  # the win32 build's bin/, for the helper
    *) echo "usage: $0 [--minutes N] [--seed S] [--build linux|win32|win64|all] [--faults TABLE]" \
         "[--short] [--only serial|usb] [--out DIR]" >&2; exit 2 ;;
  esac
done
if [ -z "$faults" ]; then
  faults=normal:70/noise:6/split:6/nul:6/noprogram:4/off:1/unplug:1
  [ -n "$short" ] || faults=$faults/mute:1/late:1
fi

# soak_build PRESET: the soak of one build, its calls and the tuners' records in $out/PRESET.
soak_build() {
  local preset=$1 dir=$out/$1 program=$host wine=() calls
  if [ "$preset" = linux ]; then
    program=${program:-$root/build/linux/bin/soak_host}
    calls=$dir/calls.jsonl
  else
    program=${program:-$root/build/$preset/bin/soak_host.exe}
    wine=(--wine --prefix "${prefix:-$root/build/$preset/wineprefix-soak}")
    calls=Z:$(echo "$dir/calls.jsonl" | tr / '\\')
  fi
  if [ ! -f "$program" ]; then
    echo "soak: $program is missing; build it first: ./scripts/build.sh $preset" >&2
    return 2
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  local settings=() i
  for i in $(seq 1 $tuners); do
    settings+=(--tuner "$i:faults=$faults,seed=$((seed * 100 + i))")
  done
  echo "soak: $preset, $seconds s, seed $seed, faults $faults"
  "$root/tools/tunersim/tunersim.py" run "${wine[@]}" --quiet --tuners $tuners --record "$dir" \
    "${settings[@]}" -- "$program" --seconds "$seconds" --seed "$seed" --tuners $tuners \
    --threads $threads --out "$calls"
  python3 "$root/tests/soak/check_soak.py" "$dir"
}

# usb_soak PRESET: the USB library's soak of a Windows build, its calls in $out/PRESET-usb. The
# stand-in's faults are drawn per call by the host (--faults and --short concern the serial soak).
usb_soak() {
  local preset=$1 dir=$out/$1-usb program=${usbhost:-$root/build/$1/bin/ostrin_soak_host.exe}
  if [ ! -f "$program" ]; then
    echo "soak: $program is missing; build it first: ./scripts/build.sh $preset" >&2
    return 2
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  local arguments=(--seconds "$seconds" --seed "$seed" --threads $threads
    --out "Z:$(echo "$dir/calls.jsonl" | tr / '\\')")
  local wine=(--prefix "${prefix:-$root/build/$preset/wineprefix-soak}")
  echo "soak: $preset, the USB library, $seconds s, seed $seed"
  local ran=0
  if [ "$preset" = win64 ]; then  # through the helper: the win32 build's, with its stand-in
    "$root/tests/wine/ostrin/run-bridge.sh" "${win32bin:-$root/build/win32/bin}" "$dir/bridge" \
      "$program" "${wine[@]}" -- "${arguments[@]}" || ran=$?
  else
    "$root/tests/wine/run-under-wine.sh" "${wine[@]}" --workdir "$dir/run" -- "$program" \
      "${arguments[@]}" || ran=$?
  fi
  if [ $ran = 77 ]; then return 77; fi
  [ $ran = 0 ] || echo "soak: the host exited with $ran" >&2
  python3 "$root/tests/soak/check_soak.py" "$dir"
}

case $build in
  linux|win32|win64) builds=$build ;;
  all) builds="linux win32 win64" ;;
  *) echo "soak: --build linux, win32, win64 or all" >&2; exit 2 ;;
esac
status=0
for b in $builds; do
  if [ "$only" != usb ]; then soak_build "$b" || status=1; fi
  if [ "$b" != linux ] && [ "$only" != serial ]; then
    usb_soak "$b" || { s=$?; [ $s = 77 ] && [ $status = 0 ] && status=77 || status=1; }
  fi
done
exit $status
