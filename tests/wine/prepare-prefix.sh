#!/usr/bin/env bash
# Creates the private wine prefix once, with 32-bit support: the i686 product runs in the same
# 64-bit prefix as the x86_64 build. A prefix made before 32-bit wine (wine32:i386) was installed
# cannot run i686 programs ("could not load kernel32.dll, status c0000135"): such a prefix is
# noticed once and made afresh. `tunersim run --wine` makes its prefixes the same way; this is
# that code. Safe to call from several runs at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
exec "$python" - "$1" "$root/tools/tunersim" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
import tunersim
try:
    tunersim.WinePrefix(sys.argv[1]).prepare(need_32_bit=True)
except tunersim.RunError as e:
    sys.exit("prepare-prefix: %s" % e)
PY
