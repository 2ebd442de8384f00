#!/usr/bin/env python3
"""Builds the command tunersim as it is installed: the package tunersim/ (its tests left out) in
one file, a zip application that INTERPRETER runs (default /usr/bin/python3).

    build_command.py TARGET [INTERPRETER]

The same sources give the same bytes: the files in name order, each dated 1980-01-01."""

import os
import sys
import zipfile

PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tunersim")
MAIN = b"import sys\n\nfrom tunersim.cli import main\n\nsys.exit(main())\n"
MODE = 0o644 << 16


def sources():
    """The package's modules, tests apart, by name."""
    return sorted(name for name in os.listdir(PACKAGE)
                  if name.endswith(".py") and not name.startswith("test"))


def build(target, interpreter="/usr/bin/python3"):
    with open(target + ".tmp", "wb") as f:
        f.write(b"#!" + interpreter.encode() + b"\n")
        with zipfile.ZipFile(f, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in [("__main__.py", MAIN)] + [
                    ("tunersim/" + name, open(os.path.join(PACKAGE, name), "rb").read())
                    for name in sources()]:
                info = zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0))
                info.compress_type, info.external_attr = zipfile.ZIP_DEFLATED, MODE
                z.writestr(info, data)
    os.chmod(target + ".tmp", 0o755)
    os.replace(target + ".tmp", target)


if __name__ == "__main__":
    if not 2 <= len(sys.argv) <= 3:
        sys.exit(__doc__)
    build(*sys.argv[1:])
