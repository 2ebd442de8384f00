#!/usr/bin/env bash
# Creates the private wine prefix once, with 32-bit support: the i686 product runs in the same
# 64-bit prefix as the x86_64 build. A prefix made before 32-bit wine (wine32:i386) was installed
# cannot run i686 programs ("could not load kernel32.dll, status c0000135"): such a prefix is
# noticed once and made afresh. `tunersim run --wine` makes its prefixes the same way; this is
# that code. Safe to call from several runs at once.
#
#   prepare-prefix.sh PREFIX
#   prepare-prefix.sh --copy-of TEMPLATE PREFIX [-- COMMAND [ARGS...]]
#
# --copy-of makes PREFIX a copy of TEMPLATE (itself made once as above) unless PREFIX is a
# prepared one already, then runs COMMAND: each test of the suite runs in a prefix of its own,
# with a wine server, COM ports and a serial driver's registry key of its own, so that tests run
# side by side; a copy takes a second where making a prefix takes half a minute, and its DLLs are
# the template's own files (hard links).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
template=""
if [ "${1:-}" = --copy-of ]; then
  template=$2
  shift 2
fi
prefix=$1
shift
"$python" - "$root/tools/tunersim" "$prefix" "$template" <<'PY'
import fcntl
import os
import shutil
import subprocess
import sys
sys.path.insert(0, sys.argv[1])
import tunersim  # noqa: E402
prefix, template = sys.argv[2], sys.argv[3]
try:
    if template:
        tunersim.WinePrefix(template).prepare(need_32_bit=True)
        prefix = os.path.abspath(prefix)
        os.makedirs(os.path.dirname(prefix), exist_ok=True)
        with open(prefix + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            marker = os.path.join(prefix, ".prepared-32")
            fresh = os.path.join(os.path.abspath(template), ".prepared-32")
            if not os.path.exists(marker) or os.path.getmtime(marker) < os.path.getmtime(fresh):
                if os.path.isdir(prefix):
                    tunersim.WinePrefix(prefix).stop_server()
                    shutil.rmtree(prefix)
                shutil.rmtree(prefix + ".new", ignore_errors=True)  # an earlier copy cut short
                # The template's server has left (prepare waits for it): its registry is whole.
                # Its 1.3 GB of wine's own DLLs are linked, not copied; the files at its top (the
                # registry, which the server rewrites, and the markers) are the copy's own.
                new = prefix + ".new"
                with open(os.path.abspath(template) + ".lock", "w") as template_lock:
                    fcntl.flock(template_lock, fcntl.LOCK_SH)
                    subprocess.check_call(["cp", "-al", os.path.abspath(template), new])
                    for name in os.listdir(new):
                        path = os.path.join(new, name)
                        if os.path.isfile(path) and not os.path.islink(path):
                            os.remove(path)
                            shutil.copy2(os.path.join(template, name), path)
                os.rename(new, prefix)
    tunersim.WinePrefix(prefix).prepare(need_32_bit=True)
except (tunersim.RunError, OSError, subprocess.CalledProcessError) as e:
    sys.exit("prepare-prefix: %s" % e)
PY
if [ "${1:-}" = -- ]; then
  shift
  exec "$@"
fi
