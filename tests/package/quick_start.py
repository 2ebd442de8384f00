#!/usr/bin/env python3
"""The README's Windows quick start, run as written against the release ZIP of this build: in the
unpacked folder, the MinGW-w64 line that builds examples/host.c, then the lines of "Your program
against simulated tuners" that build a recorder.exe (examples/host.c stands in for the reader's
recorder.c) and run it under `tunersim run --wine` with two tuners. Each line is taken from
README.md, so that a line that does not work there fails here. The Microsoft line needs a
toolchain this machine has not; the Linux lines are run by the Debian package tests.

    quick_start.py --build BUILD_DIR --version VERSION --system win32 --wine-prefix DIR

`tunersim` is tools/tunersim/tunersim.py on PATH, and its wine prefix (under XDG_CACHE_HOME) the
build's own, so that the run makes no prefix of its own.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def readme_lines(section_start, starts):
    """The command lines of the first ```sh block after `section_start` in README.md that begin
    with one of `starts`, without their trailing comments."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    block = re.search(r"```sh\n(.*?)```", text[text.index(section_start):], re.S).group(1)
    lines = [re.sub(r"\s+#.*$", "", line) for line in block.splitlines()]
    return [line for line in lines if line.startswith(starts)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--system", required=True)
    parser.add_argument("--wine-prefix", required=True)
    a = parser.parse_args()
    compiler = "i686-w64-mingw32-gcc" if a.system == "win32" else "x86_64-w64-mingw32-gcc"
    failures = []
    with tempfile.TemporaryDirectory() as work:
        zips = os.path.join(work, "zips")
        subprocess.check_call([os.path.join(ROOT, "scripts", "package.sh"), "--zips-only",
                               os.path.abspath(a.build), "--output", zips],
                              stdout=subprocess.DEVNULL)
        name = "tuners-%s-%s" % (a.version, a.system)
        with zipfile.ZipFile(os.path.join(zips, name + ".zip")) as z:
            z.extractall(work)
        folder = os.path.join(work, name)
        shutil.copy(os.path.join(ROOT, "examples", "host.c"), os.path.join(folder, "recorder.c"))
        tools = os.path.join(work, "tools")
        os.makedirs(tools)
        os.symlink(os.path.join(ROOT, "tools", "tunersim", "tunersim.py"),
                   os.path.join(tools, "tunersim"))
        # The build's prefix, made here when no earlier test has made it yet.
        subprocess.check_call([os.path.join(ROOT, "tests", "wine", "prepare-prefix.sh"),
                               os.path.abspath(a.wine_prefix)])
        cache = os.path.join(work, "cache", "tunersim")
        os.makedirs(cache)
        os.symlink(os.path.abspath(a.wine_prefix), os.path.join(cache, "wineprefix"))
        env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"],
                   XDG_CACHE_HOME=os.path.dirname(cache))

        lines = (readme_lines("**A Windows host program.**", ("i686-w64-mingw32-gcc",)) +
                 readme_lines("**Your program against simulated tuners.**",
                              ("i686-w64-mingw32-gcc", "tunersim run --wine")))
        if len(lines) != 3:
            failures.append("README.md: expected three Windows lines, found %r" % lines)
        for line in lines:
            line = line.replace("i686-w64-mingw32-gcc", compiler)
            done = subprocess.run(line, shell=True, cwd=folder, env=env, capture_output=True,
                                  stdin=subprocess.DEVNULL)
            print("$ %s\n%s%s(exit %d)" % (line, done.stdout.decode(errors="replace"),
                                          done.stderr.decode(errors="replace"), done.returncode))
            if done.returncode != 0:
                failures.append("%s: exit %d" % (line, done.returncode))
        for exe in ("bin/host.exe", "bin/recorder.exe"):
            if not os.path.isfile(os.path.join(folder, exe)):
                failures.append("%s was not built" % exe)
        commands = os.path.join(folder, "received", "commands.txt")
        received = open(commands).read() if os.path.exists(commands) else ""
        for tuner in ("tuner 1 (COM11): SETPOWER on", "tuner 2 (COM12): SETPOWER on"):
            if tuner not in received:
                failures.append("received/commands.txt lacks %r: %r" % (tuner, received))
    for failure in failures:
        print("FAIL %s" % failure)
    print("%s" % ("quick start: ok" if not failures else "quick start: %d failed" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
