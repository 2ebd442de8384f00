"""doc/porting.md's steps, taken as a contributor would: the sources exported into
BUILD_DIR/porting/src, every linux/ folder copied beside itself as ported/, the name given at
configure time (-DTUNERS_PLATFORM=ported), and the copy configured and built as the linux preset
builds it. Then nothing the build compiled, included or read as CMake may come from a linux/ folder,
and the copies must have been used: a component that still compares platform names, or a file that
names its own folder's path, shows up here.

Usage: porting_test.py BUILD_DIR CMAKE NINJA (the Ninja generator, whose logs tell what was read)
"""
import os
import shutil
import subprocess
import sys

from packages_test import export_sources

PLATFORM = "linux"
COPY = "ported"


def copy_platform_folders(source):
    """Copies every PLATFORM folder of the tree beside itself as COPY; returns the copies."""
    copies = []
    for folder, subfolders, _ in os.walk(source):
        if PLATFORM in subfolders:
            subfolders.remove(PLATFORM)  # a copy of the folder copies what is inside it
            shutil.copytree(os.path.join(folder, PLATFORM), os.path.join(folder, COPY))
            copies.append(os.path.relpath(os.path.join(folder, COPY), source))
    return sorted(copies)


def run_logged(command, log):
    with open(log, "a") as out:
        out.write("$ %s\n" % " ".join(command))
        out.flush()
        return subprocess.call(command, stdout=out, stderr=subprocess.STDOUT)


def files_read(build, ninja):
    """Every source and header the build compiled (ninja's dependency log) and every CMake file
    configure read (build.ninja's rule that reruns CMake)."""
    listed = subprocess.run([ninja, "-C", build, "-t", "deps"], check=True,
                            capture_output=True, text=True).stdout
    files = [line.strip() for line in listed.splitlines() if line.startswith("    ")]
    with open(os.path.join(build, "build.ninja")) as rules:
        text = rules.read().replace("$\n", "")
    for line in text.splitlines():
        if line.startswith("build build.ninja"):
            files += line.split("|", 1)[1].split()
    return [os.path.realpath(os.path.join(build, name)) for name in files]


def platform_folders_used(files, source, name):
    """The files under `source` that lie in a folder called `name`."""
    used = set()
    for path in files:
        relative = os.path.relpath(path, source)
        if not relative.startswith("..") and name in relative.split(os.sep)[:-1]:
            used.add(relative)
    return sorted(used)


def main(build_dir, cmake, ninja):
    work = os.path.join(build_dir, "porting")
    shutil.rmtree(work, ignore_errors=True)
    source, build, log = (os.path.join(work, part) for part in ("src", "build", "build.log"))
    export_sources(source)
    copies = copy_platform_folders(source)
    print("copied: %s" % ", ".join(copies))
    configure = [cmake, "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_MAKE_PROGRAM=" + ninja,
                 "-DCMAKE_BUILD_TYPE=Release", "-DTUNERS_LINUX=ON", "-DTUNERS_PLATFORM=" + COPY]
    if run_logged(configure, log) != 0 or run_logged([cmake, "--build", build], log) != 0:
        with open(log) as text:
            print(text.read()[-6000:])
        print("FAIL: the copy under %s/ does not configure and build (%s)" % (COPY, log))
        return 1
    files = files_read(build, ninja)
    stray = platform_folders_used(files, source, PLATFORM)
    used = platform_folders_used(files, source, COPY)
    failed = False
    if stray:
        print("FAIL: the build of %s/ still took from %s/:\n  %s"
              % (COPY, PLATFORM, "\n  ".join(stray)))
        failed = True
    unused = [copy for copy in copies
              if not any(path.startswith(copy + os.sep) for path in used)]
    if unused:
        print("FAIL: copies the build never read: %s" % ", ".join(unused))
        failed = True
    if failed:
        return 1
    print("ok: the copy builds from %d files of its %s/ folders and none of %s/"
          % (len(used), COPY, PLATFORM))
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
