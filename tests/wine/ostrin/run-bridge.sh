#!/usr/bin/env bash
# Runs a 64-bit test program through ostrin's 32-bit helper: lays out a folder as the x86_64
# package and a user would (the 64-bit ostrin.dll, ostrin32host.exe and the 32-bit kivactl.dll
# beside each other, no 64-bit kivactl.dll), with the program and its kivasim.dll, and runs it
# there under wine.
#
#   run-bridge.sh WIN32_BIN FOLDER PROGRAM [run-under-wine.sh options] [-- arguments]
#
# The helper and the 32-bit stand-in come from the win32 build (WIN32_BIN, its bin/ folder);
# without them the run is reported as skipped (77).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
win32_bin=$1 folder=$(realpath -m "$2") program=$(realpath -m "$3")
shift 3
for file in ostrin32host.exe kivactl.dll; do
  if [ ! -f "$win32_bin/$file" ]; then
    echo "run-bridge: $win32_bin/$file is missing: build the win32 preset first (skipped)"
    exit 77
  fi
done
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
[ $# -gt 0 ] && shift
rm -rf "$folder"
mkdir -p "$folder"
bin=$(dirname "$program")
cp "$program" "$bin/ostrin.dll" "$bin/kivasim.dll" "$folder/"
cp "$win32_bin/ostrin32host.exe" "$win32_bin/kivactl.dll" "$folder/"
exec "$here/../run-under-wine.sh" "${options[@]}" --workdir "$folder.run" -- \
  "$folder/$(basename "$program")" "$@"
