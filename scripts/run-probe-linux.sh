#!/usr/bin/env bash
# The Linux exerciser against two simulated tuners on a USB device tree mocked by umockdev
# (/dev/ttyUSB0 and /dev/ttyUSB1, vendor fedc, product ba98), run by `tunersim run`, which lists
# what each tuner received afterwards. Builds the linux preset first.
# Takes about a minute: the sequence pauses 28 s a tuner.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" linux >/dev/null
exec "$root/tools/tunersim/tunersim.py" run --tuners 2 -- "$root/build/linux/bin/varnelprobe"
