#!/usr/bin/env bash
# Writes a registry file with the tuner driver's entries for one of the exerciser's set-ups, the
# same entries `tunersim run --wine` imports (its registry_file):
#   probe-registry.sh tuners N FILE   N tuners on COM11 ... (the simulated tuners' ports)
#   probe-registry.sh no-driver FILE  the driver's key missing
set -euo pipefail
case $1 in
  tuners) tuners=$2 driver=1 ;;
  no-driver) tuners=0 driver=0 ;;
  *) echo "usage: probe-registry.sh tuners N FILE | no-driver FILE" >&2; exit 2 ;;
esac
python3 - "$(dirname "$0")/../tools/tunersim" "$tuners" "$driver" >"${!#}" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import tunersim
sys.stdout.write(tunersim.registry_file(int(sys.argv[2]), sys.argv[3] == "1"))
PY
