#!/usr/bin/env bash
# A soak: several threads of a host program call the library's five functions at random, on
# random tuners, for N minutes, against simulated tuners whose every reply meets a fault drawn at
# random from a table; then every call is held against the faults its commands met, and the leak
# and time figures are printed as one table. See doc/tests.md ("The soak").
#
#   scripts/soak.sh [--minutes N] [--seed S] [--build linux|win32|win64|all]
#                   [--faults TABLE] [--short] [--only serial|usb|tunerctl] [--out DIR]
#
# On Linux a lane of tunerctl commands runs beside the library's soak, against tuners of its own:
# one command at a time, by number and by address, while another program now and then holds a
# tuner's tty, each command then held against what the tuners received (tests/soak/
# tunerctl_lane.py), kept in DIR/linux-tunerctl.
#
# --seed repeats a run's calls and faults (the seed is printed and written in calls.jsonl);
# --faults replaces the table (tunersim's faults=KIND:WEIGHT/...); --short leaves out the faults
# that cost a 35-second time-out (the suite's short soak). Every call is kept in
# DIR/<build>/calls.jsonl (default DIR: build/soak). Builds nothing: build the presets first
# (./scripts/build.sh linux win32 win64). win32 and win64 run the serial library's soak under
# wine, in the prefix build/<preset>/wineprefix-soak (made on first use), and beside it the USB
# library's against the kivactl stand-in (win64: through the helper, with the win32 build's
# helper and stand-in), kept in DIR/<build>-usb, in the prefix build/<preset>/wineprefix-soak-usb;
# --only runs one of the two. All the soaks a run covers run side by side (--build all: five),
# so that it ends after its minutes plus its longest call; each one's output is kept in
# DIR/<build>-serial.log or DIR/<build>-usb.log and shown, table by table, at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=600 seed=$(( $(date +%s) % 100000 )) build=linux faults= short= out=$root/build/soak
host= prefix= tuners=3 threads=4 only= usbhost= win32bin= tunerctl=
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
    --tunerctl) tunerctl=$2; shift 2 ;;  # the tunerctl of the lane (CTest gives its own)
    --prefix) prefix=$2; shift 2 ;; # the wine prefix (CTest gives the build's)
    --only) only=$2; shift 2 ;;
    --usb-host) usbhost=$2; shift 2 ;;  # the ostrin_soak_host to run
    --win32-bin) win32bin=$2; shift 2 ;;  # the win32 build's bin/, for the helper
    *) echo "usage: $0 [--minutes N] [--seed S] [--build linux|win32|win64|all] [--faults TABLE]" \
         "[--short] [--only serial|usb|tunerctl] [--out DIR]" >&2; exit 2 ;;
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

# tunerctl_lane: the lane of tunerctl commands on Linux, its commands and the tuners' records in
# $out/linux-tunerctl.
tunerctl_lane() {
  local dir=$out/linux-tunerctl program=${tunerctl:-$root/build/linux/bin/tunerctl} settings=() i
  if [ ! -f "$program" ]; then
    echo "soak: $program is missing; build it first: ./scripts/build.sh linux" >&2
    return 2
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  for i in $(seq 1 $tuners); do
    settings+=(--tuner "$i:faults=$faults,seed=$((seed * 100 + 50 + i))")
  done
  echo "soak: linux, tunerctl, $seconds s, seed $seed, faults $faults"
  "$root/tools/tunersim/tunersim.py" run --quiet --tuners $tuners --record "$dir" \
    "${settings[@]}" -- python3 "$root/tests/soak/tunerctl_lane.py" run "$program" \
    --seconds "$seconds" --seed "$seed" --out "$dir/tunerctl.jsonl"
  python3 "$root/tests/soak/tunerctl_lane.py" check "$dir"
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
  local wine=(--prefix "${prefix:-$root/build/$preset/wineprefix-soak-usb}")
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
  all) builds="linux win32 win64"
    if [ -n "$prefix" ]; then
      echo "soak: --prefix is one build's wine prefix: give --build" >&2
      exit 2
    fi ;;
  *) echo "soak: --build linux, win32, win64 or all" >&2; exit 2 ;;
esac
soaks=()  # "PRESET serial", "PRESET usb", "linux tunerctl", in the order their tables are printed
for b in $builds; do
  if [ -z "$only" ] || [ "$only" = serial ]; then soaks+=("$b serial"); fi
  if [ "$b" != linux ] && { [ -z "$only" ] || [ "$only" = usb ]; }; then soaks+=("$b usb"); fi
  if [ "$b" = linux ] && { [ -z "$only" ] || [ "$only" = tunerctl ]; }; then
    soaks+=("$b tunerctl")
  fi
done
status=0
# settle STATUS: a failure makes the run fail; a skipped USB soak (77) is reported as skipped.
settle() {
  if [ "$1" = 77 ]; then [ $status != 0 ] || status=77
  elif [ "$1" != 0 ]; then status=1; fi
}
# one_soak PRESET serial|usb|tunerctl: one soak, its status 0, 1 (failed or not built) or 77
# (skipped).
one_soak() {
  if [ "$2" = serial ]; then soak_build "$1" || return 1
  elif [ "$2" = tunerctl ]; then tunerctl_lane || return 1
  else usb_soak "$1" || { local s=$?; [ $s = 77 ] && return 77; return 1; }; fi
}
if [ ${#soaks[@]} = 1 ]; then
  one_soak ${soaks[0]} || settle $?
  exit $status
fi
# Several soaks run side by side, so that a run ends after its minutes whatever it covers: each
# is this script again for one build and one library, in a process group of its own that is
# stopped with this script however it ends (a script's background jobs ignore Ctrl+C). Each one's
# output goes to DIR/PRESET-KIND.log and is shown when all have ended. The USB soak of a build
# has a wine prefix of its own beside the serial one's.
common=(--seconds "$seconds" --seed "$seed" --faults "$faults" --out "$out")
[ -z "$host" ] || common+=(--host "$host")
[ -z "$tunerctl" ] || common+=(--tunerctl "$tunerctl")
[ -z "$usbhost" ] || common+=(--usb-host "$usbhost")
[ -z "$win32bin" ] || common+=(--win32-bin "$win32bin")
mkdir -p "$out"
pids=()
trap 'for p in "${pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null; done' EXIT
trap 'exit 130' INT TERM
for soak in "${soaks[@]}"; do
  set -- $soak
  own=(--build "$1" --only "$2")
  if [ -n "$prefix" ] && [ "$2" = usb ]; then own+=(--prefix "$prefix-usb")
  elif [ -n "$prefix" ]; then own+=(--prefix "$prefix"); fi
  setsid bash "$root/scripts/soak.sh" "${common[@]}" "${own[@]}" >"$out/$1-$2.log" 2>&1 &
  pids+=($!)
done
echo "soak: ${#soaks[@]} soaks side by side, $seconds s each, seed $seed;" \
  "their output in $out/*.log"
for i in "${!soaks[@]}"; do
  set -- ${soaks[$i]}
  s=0
  wait "${pids[$i]}" || s=$?
  echo
  echo "== $1 $2"
  cat "$out/$1-$2.log"
  settle $s
done
pids=()
exit $status
