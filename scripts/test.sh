#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the four presets, then runs
#   native  unit tests of the portable logic under AddressSanitizer and UBSan, and the simulator's
#           self-test;
#   win32   the i686 product under 32-bit wine against the simulated tuners, with the static
#           checks of its binaries and its release ZIP;
#   win64   the x86_64 build under wine, without the cases that only wait (see doc/tests.md);
#   linux   libvarnel.so.1, the Linux exerciser, tunerctl and the Debian packages against
#           simulated tuners on a device tree mocked by umockdev;
#   fuzz    each fuzz target for a short bounded time (FUZZ_SECONDS, default 15);
# all of them side by side, each preset's tests from the moment it is built, as most of their
# time is spent waiting (doc/tests.md).
# Ends with one line "suite: N passed, M failed, K skipped" over all of them, a skipped test
# never counted as passed; exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh" || { echo "test: installing the packages failed"; exit 1; }

passed=0 failed=0 skipped=0
tally() {  # adds up the results of one preset's tests from its log, line by line
  local log="$root/build/ctest-$1.log" results
  results=$(grep -E '^ *[0-9]+/[0-9]+ +Test +#[0-9]+: ' "$log")
  if [ -z "$results" ]; then
    echo "test: ctest $1 reported no results"
    failed=$((failed + 1))
    return
  fi
  local ok skip total
  ok=$(grep -cE ' Passed +[0-9.]+ sec' <<<"$results")
  skip=$(grep -cE '\*\*\*Skipped|  Skipped +[0-9.]+ sec' <<<"$results")
  total=$(wc -l <<<"$results")
  passed=$((passed + ok))
  skipped=$((skipped + skip))
  failed=$((failed + total - ok - skip))
}
# Most of the tests' time is spent waiting on real time-outs, fixed pauses and wine, so each
# preset's tests start, in a lane of their own, as soon as the preset is built, beside the next
# builds and the other lanes (each wine test in a prefix of its own, each Linux test's tuners on a
# device tree of its own), and the fuzz targets' lane once linux is built. win32's tests are shown
# as they run, then the other lanes' output. Each lane is a process group of its
# own, stopped with the script however it ends (a background job of a script ignores the
# terminal's Ctrl+C).
mkdir -p "$root/build"
rm -f "$root/build/fuzz.status" "$root/build"/ctest-*.log
lanes=()
trap 'for lane in "${lanes[@]}"; do kill -TERM -- "-$lane" 2>/dev/null; done' EXIT
trap 'exit 130' INT TERM
lane() {  # preset: its tests in the background, their output in build/ctest-PRESET.log
  setsid ctest --preset "$1" >"$root/build/ctest-$1.log" 2>&1 &
  lanes+=($!)
}
# win64's tests use win32's helper and stand-in: win32 is built first.
for preset in win32 linux win64 native; do
  "$root/scripts/build.sh" "$preset" || { echo "test: the build failed"; exit 1; }
  lane "$preset"
  [ "$preset" = win32 ] && win32_lane=$!
  if [ "$preset" = linux ]; then  # the fuzz targets' build (its own preset) and runs
    setsid bash -c '"$1/scripts/fuzz.sh" "$2" >"$1/build/fuzz.log" 2>&1
      echo $? >"$1/build/fuzz.status"' lane "$root" "${FUZZ_SECONDS:-15}" &
    lanes+=($!)
  fi
done
echo "== tests win32"
tail -n +1 --pid="$win32_lane" -f "$root/build/ctest-win32.log"
wait "${lanes[@]}"
trap - EXIT
tally win32
for preset in native linux; do
  echo "== tests $preset (ran beside win32)"
  cat "$root/build/ctest-$preset.log"
  tally "$preset"
done
echo "== fuzz (ran beside win32)"
cat "$root/build/fuzz.log"
if [ "$(cat "$root/build/fuzz.status" 2>/dev/null)" = 0 ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi
echo "== tests win64 (ran beside win32)"
cat "$root/build/ctest-win64.log"
tally win64
echo
echo "suite: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
