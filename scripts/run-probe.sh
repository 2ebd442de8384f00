#!/usr/bin/env bash
# Runs the exerciser varnelprobe.exe under wine against simulated serial tuners, through
# `tunersim run --wine`, and shows its output as UTF-8 (the program itself writes code page 932).
# Needs a built tree: by default the i686 product in build/win32 (--build build/win64 runs the
# x86_64 build), whose wine prefix (build/…/wineprefix) the run uses, or the one --prefix names.
#
#   run-probe.sh [--build DIR] [--prefix DIR] [--output FILE] [--received DIR] [SET-UP]
#
# SET-UP (default: two tuners):
#   --tuners N         N simulated tuners on COM11, COM12, ...
#   --no-tuner         the driver's registry key exists, but lists no tuner
#   --no-driver        the driver's registry key is missing (two simulated tuners are served,
#                      unlisted)
#   --silent           one tuner that never answers (the run takes minutes: every call times out)
#   --unreadable-name  two tuners; the second one's programme name is too long to be read
# --output keeps the program's raw code page 932 output in FILE; --received DIR keeps what each
# simulated tuner received, as DIR/tuner<i>.received (and the commands, one a line, in
# DIR/commands.txt).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/win32"
output="" received="" tuners=2 setup=() prefix=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(readlink -f "$2"); shift 2 ;;
    --prefix) prefix=$(readlink -f "$2"); shift 2 ;;
    --output) output=$2; shift 2 ;;
    --received) received=$2; shift 2 ;;
    --tuners) tuners=$2; shift 2 ;;
    --no-tuner) tuners=0; shift ;;
    --no-driver) tuners=2 setup+=(--no-driver); shift ;;
    --silent) tuners=1 setup+=(--tuner 1:silent); shift ;;
    --unreadable-name) tuners=2 setup+=(--tuner "2:name=$(printf 'x%.0s' $(seq 1 200))"); shift ;;
    *) echo "run-probe: unknown option $1" >&2; exit 2 ;;
  esac
done
probe="$build/bin/varnelprobe.exe"
[ -f "$probe" ] || { echo "run-probe: $probe not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/varnelprobe.XXXXXX")
trap 'rm -rf "$work"' EXIT
# tunersim lists the commands each tuner received once the program has ended; they are kept and
# shown after the program's last line has passed through the converter.
record=${received:-$work/received}
# Each piece of the program's output is shown as UTF-8 as soon as it is written (its pauses are
# the point of watching it); a converter that waits for the end of its input would hide them.
to_utf8='import codecs, os, sys
decoder = codecs.getincrementaldecoder("cp932")("replace")
while True:
    data = os.read(0, 4096)
    text = decoder.decode(data, final=not data)
    os.write(1, text.encode("utf-8"))
    if not data:
        break'
# Code page 932 is the ANSI code page of the exerciser, as on a Japanese system.
set +e
LANG=ja_JP.UTF-8 "$root/tools/tunersim/tunersim.py" run --wine \
  --prefix "${prefix:-$build/wineprefix}" --tuners "$tuners" --quiet --record "$record" \
  "${setup[@]}" -- "$probe" |
  tee "$work/probe.out" | python3 -c "$to_utf8"
status=${PIPESTATUS[0]}
set -e
[ -f "$record/commands.txt" ] && sed 's/^/tunersim: /' "$record/commands.txt" >&2
[ -n "$output" ] && cp "$work/probe.out" "$output"
exit "$status"
