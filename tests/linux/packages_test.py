#!/usr/bin/python3
"""The Debian packages, as debian/ builds them with debhelper.

    packages_test.py BUILD_DIR build|unpacked|installed

"build" exports the sources into BUILD_DIR/debian-packages/varnel-VERSION (the source tree stays
as it is) with the upstream tarball of that export beside it, runs `dpkg-buildpackage -us -uc`
there (the source package and the binary packages) and lintian on all of them: any error or
warning fails.
The other two use the packages it left in BUILD_DIR/debian-packages.

"unpacked" checks their names, dependencies, shared-library control files and contents, resolves
their dependencies with apt (simulated: the machine's packages stay as they are), unpacks them,
and compiles the example host program against the unpacked files with
`pkg-config --cflags --libs varnel` and with find_package(varnel), each run against a simulated
tuner under `tunersim run`, and so is the packaged tunerctl.

"installed" installs the packages for real with the README's install line as written (apt-get,
from the sources they were built in), builds and runs the example against the system's copy, runs
the autopkgtest tests of debian/tests against the installed packages and the README's other Linux
quick-start lines, and purges them again; it needs root and is skipped (exit code 77) without
it, or when packages of these names are installed already.
"""
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

from linux_support import ROOT

sys.path.insert(0, os.path.join(ROOT, "tools", "tunersim"))
import build_command  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TUNERSIM = os.path.join(ROOT, "tools", "tunersim", "tunersim.py")
MAN = "./usr/share/man/man1/"
PACKAGES = {
    "libvarnel1": {"./usr/lib/{arch}/libvarnel.so.1", "./usr/lib/{arch}/libvarnel.so.1.0.0"},
    "libvarnel-dev": {"./usr/include/varnel.h", "./usr/lib/{arch}/libvarnel.so",
                      "./usr/lib/{arch}/pkgconfig/varnel.pc",
                      "./usr/lib/{arch}/cmake/varnel/varnelConfig.cmake",
                      "./usr/lib/{arch}/cmake/varnel/varnelConfigVersion.cmake",
                      "./usr/lib/{arch}/cmake/varnel/varnelTargets.cmake",
                      "./usr/share/doc/libvarnel-dev/examples/host.c"},
    "varnel-tools": {"./usr/bin/varnelprobe", "./usr/bin/tunerctl", MAN + "tunerctl.1.gz",
                     MAN + "varnelprobe.1.gz"},
    "varnel-sim": {"./usr/bin/tunersim", MAN + "tunersim.1.gz"},
}
FIVE = ["VARNEL_GetCount", "VARNEL_GetProgramName", "VARNEL_GetStatus", "VARNEL_SetChannel",
        "VARNEL_SetPower"]
failures = []


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, **kwargs)
    if done.returncode != 0:
        raise RuntimeError("%s failed:\n%s%s" % (" ".join(command), done.stdout.decode(errors="replace"),
                                                 done.stderr.decode(errors="replace")))
    return done.stdout.decode(errors="replace")


def check(condition, what):
    print(("ok: " if condition else "FAILED: ") + what)
    if not condition:
        failures.append(what)


SKIPPED = 77


def main(build, mode):
    out = os.path.join(build, "debian-packages")
    if mode == "build":
        build_packages(out)
        return 0
    if mode == "installed":
        if os.geteuid() != 0:
            print("skipped: installing the packages needs root")
            return SKIPPED
        if subprocess.call(["dpkg-query", "-W", "libvarnel1"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL) == 0:
            print("skipped: libvarnel1 is installed already; left as it is")
            return SKIPPED
    work = tempfile.mkdtemp(prefix="varnel-debs-")
    try:
        check_packages(out, work, mode)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def export_sources(target):
    """The files of the source tree that git knows of or would add (so also those not committed
    yet), without build trees; a copy without .git if git has none."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True)
    if listed.returncode != 0:
        shutil.copytree(ROOT, target, symlinks=True,
                        ignore=shutil.ignore_patterns(".git", "build", "__pycache__"))
        return
    for name in listed.stdout.decode().split("\0"):
        source = os.path.join(ROOT, name)
        if not name or name.startswith("build/") or not os.path.lexists(source):
            continue
        os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
        shutil.copy2(source, os.path.join(target, name), follow_symlinks=False)


def build_packages(out):
    """The source package and the binary packages, as dpkg-buildpackage makes them from an export
    of the sources in `out` with its upstream tarball beside it; then lintian on all of them."""
    shutil.rmtree(out, ignore_errors=True)
    version = run(["dpkg-parsechangelog", "-l", os.path.join(ROOT, "debian", "changelog"), "-S",
                   "Version"]).strip()
    upstream = version.split(":")[-1].rsplit("-", 1)[0]
    folder = "varnel-" + upstream
    source = os.path.join(out, folder)
    export_sources(source)
    run(["tar", "-C", out, "--exclude", folder + "/debian", "-cJf",
         os.path.join(out, "varnel_%s.orig.tar.xz" % upstream), folder])
    done = subprocess.run(["dpkg-buildpackage", "-us", "-uc"], cwd=source,
                          capture_output=True, text=True)
    with open(os.path.join(out, "build.log"), "w") as log:
        log.write(done.stdout + done.stderr)
    check(done.returncode == 0, "dpkg-buildpackage -us -uc" + (
        "" if done.returncode == 0 else ":\n" + (done.stdout + done.stderr)[-4000:]))
    changes = glob.glob(os.path.join(out, "*.changes"))
    if done.returncode != 0 or len(changes) != 1:
        return
    # Every tag at its own level; errors and warnings fail (overrides are in debian/).
    linted = subprocess.run(["lintian", "--fail-on", "none", "--display-info", "--pedantic",
                             changes[0]], capture_output=True, text=True)
    print(linted.stdout, end="")
    check(".dsc" in open(changes[0]).read(), "lintian sees the source package too")
    bad = [line for line in linted.stdout.splitlines() if re.match(r"[EW]: ", line)]
    check(linted.returncode == 0 and not bad, "lintian: no errors, no warnings" + (
        "" if not bad else ":\n" + "\n".join(bad)) + (
        "" if linted.returncode == 0 else "\nlintian failed: " + linted.stderr))


def check_packages(out, work, mode):
    arch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).strip()
    debs = {}
    for path in glob.glob(os.path.join(out, "*.deb")):
        name = run(["dpkg-deb", "-f", path, "Package"]).strip()
        if not name.endswith("-dbgsym"):
            debs[name] = path
    check(set(debs) == set(PACKAGES), "packages %s" % sorted(debs))
    if set(debs) != set(PACKAGES):
        return

    if mode == "installed":
        install_and_use(debs, work, arch)
        return

    field = lambda name, key: run(["dpkg-deb", "-f", debs[name], key]).strip()
    version = field("libvarnel1", "Version")
    depends = {name: field(name, "Depends") for name in debs}
    check("libc6" in depends["libvarnel1"] and "libstdc++6" in depends["libvarnel1"],
          "libvarnel1 depends on the C and C++ runtimes: " + depends["libvarnel1"])
    check(depends["libvarnel-dev"] == "libvarnel1 (= %s)" % version,
          "libvarnel-dev depends on its library: " + depends["libvarnel-dev"])
    # tunerctl runs the library's command steps, linked in, beside the library's five functions:
    # both come from one version.
    check("libvarnel1 (= %s)" % version in depends["varnel-tools"] and
          "libc6" in depends["varnel-tools"],
          "varnel-tools depends on its own version of the library: " + depends["varnel-tools"])
    check(depends["varnel-sim"] == "gir1.2-umockdev-1.0, python3, python3-gi, umockdev" and
          field("varnel-sim", "Architecture") == "all",
          "varnel-sim is for all architectures and depends on Python and umockdev: " +
          depends["varnel-sim"])
    synopses = set()
    for name, path in sorted(debs.items()):
        # A synopsis of its own; an extended description of plain lines.
        lines = run(["dpkg-deb", "-f", path, "Description"]).rstrip("\n").split("\n")
        synopses.add(lines[0])
        check(len(lines) > 1 and all(re.match(r" \S", line) for line in lines[1:]),
              "%s has a plain extended description: %r" % (name, lines[1:]))
    check(len(synopses) == len(debs), "each package has its own synopsis: %s" % sorted(synopses))
    for name, wanted in PACKAGES.items():
        listing = run(["dpkg-deb", "-c", debs[name]])
        files = {line.split()[5] for line in listing.splitlines()}
        wanted = {w.format(arch=arch) for w in wanted} | {
            "./usr/share/doc/%s/copyright" % name, "./usr/share/doc/%s/changelog.Debian.gz" % name}
        check(not wanted - files, "%s holds its files (missing: %s)" % (name, sorted(wanted - files)))

    # The library: the five functions in its symbols file, ldconfig run by a trigger, not by a
    # maintainer script.
    control = os.path.join(work, "control")
    run(["dpkg-deb", "-e", debs["libvarnel1"], control])
    with open(os.path.join(control, "symbols")) as f:
        symbols = re.findall(r"^ (\S+)@Base ", f.read(), re.M)
    check(sorted(symbols) == FIVE, "the symbols file lists the five functions: %s" % symbols)
    with open(os.path.join(control, "triggers")) as f:
        check("activate-noawait ldconfig" in f.read(), "libvarnel1 activates the ldconfig trigger")
    scripts = [n for n in ("preinst", "postinst", "prerm", "postrm")
               if os.path.exists(os.path.join(control, n))]
    check(not scripts, "libvarnel1 has no maintainer scripts: %s" % scripts)

    simulated = subprocess.run(["apt-get", "install", "--simulate", "-y"] +
                               [debs[n] for n in sorted(debs)], capture_output=True, text=True)
    check(simulated.returncode == 0 and "Inst libvarnel1" in simulated.stdout,
          "apt-get install --simulate of the four packages" +
          ("" if simulated.returncode == 0 else ":\n" + simulated.stdout + simulated.stderr))

    root = os.path.join(work, "root")
    for path in debs.values():
        run(["dpkg-deb", "-x", path, root])
    libdir = os.path.join(root, "usr", "lib", arch)
    check(subprocess.call([sys.executable, os.path.join(HERE, "check_exports.py"),
                           os.path.join(libdir, "libvarnel.so.1")]) == 0,
          "the packaged library exports the five functions only")
    # varnel.pc finds its prefix from where it lies, so the unpacked tree works as it is.
    build_and_run_hosts(os.path.join(work, "unpacked"), "unpacked", libdir,
                        {"PKG_CONFIG_LIBDIR": os.path.join(libdir, "pkgconfig"),
                         "LD_LIBRARY_PATH": libdir}, os.path.join(root, "usr"),
                        os.path.join(root, "usr", "bin", "tunerctl"))
    # tunerctl's page as this build tree made it from doc/tunerctl.1.in and doc/tunerctl.md.
    made = {"tunerctl": os.path.join(os.path.dirname(out), "tunerctl", "tunerctl.1")}
    for page in ("tunerctl", "varnelprobe", "tunersim"):
        with gzip.open(os.path.join(root, MAN, page + ".1.gz"), "rt", encoding="utf-8") as f:
            packaged = f.read()
        expected = made.get(page, os.path.join(ROOT, "doc", page + ".1"))
        check(packaged == open(expected, encoding="utf-8").read(),
              "the packaged manual page %s.1 is %s" % (page, os.path.relpath(expected, ROOT)))
    with open(os.path.join(root, "usr", "bin", "tunersim"), "rb") as f:
        packaged = f.read()
    built = os.path.join(work, "tunersim")
    build_command.build(built, "/usr/bin/python3")
    with open(built, "rb") as f:
        check(packaged == f.read(), "the packaged tunersim is tools/tunersim/tunersim/ in one "
              "file run by the system's Python")


def install_and_use(debs, work, arch):
    """Installs the packages as a user would, uses them, runs the autopkgtest tests against them,
    and purges them again."""
    source, env = readme_setting(os.path.dirname(debs["libvarnel1"]), work)
    try:
        # The README's install line, as written, from the sources the packages were built in.
        install = [line for line in readme_block("**A Linux host program.**")
                   if "apt-get install ../" in line]
        check(len(install) == 1, "README has one install line")
        done = subprocess.run(install[0], shell=True, cwd=source, env=env, capture_output=True)
        check(done.returncode == 0, "README: %s%s" % (install[0], "" if done.returncode == 0
                                                        else ":\n" + output(done)))
        system_libdir = os.path.join("/usr/lib", arch)
        check(os.path.exists("/usr/bin/varnelprobe"), "varnel-tools installed its exerciser")
        for page in ("tunerctl", "varnelprobe", "tunersim"):
            found = subprocess.run(["man", "-w", page], capture_output=True).stdout
            check(found == b"/usr/share/man/man1/%s.1.gz\n" % page.encode(),
                  "man finds the manual page of %s: %r" % (page, found))
        build_and_run_hosts(os.path.join(work, "installed"), "installed", system_libdir, {}, None,
                            "/usr/bin/tunerctl")
        run_autopkgtests(work)
        run_readme_lines(source, env)
    finally:
        # Those the install line put there (a line that leaves one out leaves it uninstalled).
        installed = [name for name in sorted(debs) if subprocess.call(
            ["dpkg-query", "-W", name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0]
        if installed:
            run(["apt-get", "purge", "-y", "-o", "DPkg::Lock::Timeout=300"] + installed,
                env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


# A recorder of the reader's own, as the README's tunersim line runs it: `./recorder --now`.
RECORDER_C = r"""
#include <stdio.h>
#include <string.h>
#include "varnel.h"
int main(int argc, char* argv[]) {
  int count = 0, power = 0, lock = 0, counted, status;
  if (argc != 2 || strcmp(argv[1], "--now") != 0) return 2;
  counted = VARNEL_GetCount(&count);
  status = VARNEL_GetStatus(2, &power, &lock);
  printf("%d count=%d %d power=%d lock=%d\n", counted, count, status, power, lock);
  return 0;
}
"""


def readme_block(title):
    """The command lines of the first ```sh block after `title` in README.md, continuation lines
    joined, trailing comments taken off."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    block = re.search(r"```sh\n(.*?)```", text[text.index(title):], re.S).group(1)
    return [re.sub(r"\s+#.*$", "", line) for line in block.replace("\\\n", "").splitlines()]


def readme_setting(out, work):
    """The exported sources the packages were built in (so that ../*.deb are the packages), and
    the environment in which the README's lines run as root would: `sudo` runs its command,
    apt-get asks nothing."""
    source = [path for path in glob.glob(os.path.join(out, "varnel-*")) if os.path.isdir(path)]
    if len(source) != 1:
        raise RuntimeError("not one exported source folder in %s: %s" % (out, source))
    shims = os.path.join(work, "readme-shims")
    os.makedirs(shims)
    with open(os.path.join(shims, "sudo"), "w") as f:
        f.write('#!/bin/sh\nexec "$@"\n')
    os.chmod(os.path.join(shims, "sudo"), 0o755)
    apt_config = os.path.join(shims, "apt.conf")
    with open(apt_config, "w") as f:
        f.write('APT::Get::Assume-Yes "true";\nAPT::Install-Recommends "false";\n'
                'DPkg::Lock::Timeout "300";\n')
    return source[0], dict(os.environ, PATH=shims + os.pathsep + os.environ["PATH"],
                           APT_CONFIG=apt_config, DEBIAN_FRONTEND="noninteractive",
                           SHELL="/bin/sh")


def run_readme_lines(source, env):
    """The rest of the README's Linux quick start and its tunersim lines, as written, in the
    sources the packages were built in: the example's build, a recorder's build and its run with
    two tuners, and the shell of `tunersim run`. dpkg-buildpackage ran there already
    (linux_packages_build, with the source package too); `adduser` would change this machine's
    groups and is left out."""
    with open(os.path.join(source, "recorder.c"), "w") as f:
        f.write(RECORDER_C)
    lines = readme_block("**A Linux host program.**") + readme_block(
        "**Your program against simulated tuners.**")
    wanted = {"cc examples/host.c": None, "cc recorder.c": None,
              "tunersim run --tuners 2": b"0 count=2 0 power=1 lock=0\n",
              "tunersim run": b"/dev/ttyUSB0\n"}
    ran = set()
    try:
        for line in lines:
            start = next((w for w in wanted if line.startswith(w) and
                          (w != "tunersim run" or line == w)), None)
            if start is None or start in ran:
                continue
            ran.add(start)
            done = subprocess.run(line, shell=True, cwd=source, env=env, capture_output=True,
                                  timeout=300, input=b'echo "$TUNERSIM_PORT_1"; exit 0\n')
            want = wanted[start]
            check(done.returncode == 0 and (want is None or done.stdout == want),
                  "README: %s%s" % (line, "" if done.returncode == 0 and (
                      want is None or done.stdout == want) else ":\n" + output(done)))
        check(ran == set(wanted), "README has the lines %s: %s" % (sorted(wanted), lines))
    finally:
        for name in ("recorder.c", "recorder", "host"):
            if os.path.exists(os.path.join(source, name)):
                os.remove(os.path.join(source, name))


def run_autopkgtests(work):
    """Each test of debian/tests/control, as autopkgtest runs one against installed packages: from
    the top of the sources, with a scratch directory in AUTOPKGTEST_TMP; standard error fails it
    unless it allows it."""
    with open(os.path.join(ROOT, "debian", "tests", "control")) as f:
        stanzas = [s for s in re.split(r"\n\s*\n", f.read()) if s.strip()]
    for stanza in stanzas:
        fields = dict(re.findall(r"^(\S+):\s*((?:.*\n?(?:[ \t].*\n?)*))", stanza, re.M))
        restrictions = fields.get("Restrictions", "").replace(",", " ").split()
        for test in fields["Tests"].replace(",", " ").split():
            scratch = os.path.join(work, "autopkgtest-" + test)
            os.makedirs(scratch)
            env = dict(os.environ, AUTOPKGTEST_TMP=scratch)
            # Under umockdev-wrapper already: the test starts its own.
            for name in ("LD_PRELOAD", "UMOCKDEV_DIR"):
                env.pop(name, None)
            done = subprocess.run([os.path.join(ROOT, "debian", "tests", test)], cwd=ROOT, env=env,
                                  capture_output=True, timeout=300)
            ok = done.returncode == 0 and (not done.stderr or "allow-stderr" in restrictions)
            check(ok, "autopkgtest %s%s" % (test, "" if ok else ":\n" + output(done)))


def output(done):
    return (done.stdout + done.stderr).decode(errors="replace")


def build_and_run_hosts(work, what, libdir, env_extra, prefix, tunerctl):
    """Builds examples/host.c with `pkg-config --cflags --libs varnel` and with find_package(varnel)
    (CMAKE_PREFIX_PATH `prefix`, when given), and runs both and the packaged `tunerctl` against a
    simulated tuner."""
    os.makedirs(work)
    env = dict(os.environ, **env_extra)
    host_c = os.path.join(ROOT, "examples", "host.c")
    flags = run(["pkg-config", "--cflags", "--libs", "varnel"], env=env).split()
    host_pc = os.path.join(work, "host-pkgconfig")
    run(["cc", "-std=c99", "-Wall", "-Werror", host_c, "-o", host_pc] + flags, env=env)
    consumer = os.path.join(work, "consumer")
    run(["cmake", "-S", os.path.join(HERE, "consumer"), "-B", consumer, "-G", "Ninja"] +
        (["-DCMAKE_PREFIX_PATH=" + prefix] if prefix else []), env=env)
    run(["cmake", "--build", consumer], env=env)
    host_cmake = os.path.join(consumer, "host")

    def with_tuner(command):  # one simulated tuner attached, as a host developer runs it
        return subprocess.run([TUNERSIM, "run", "--quiet", "--"] + command, capture_output=True,
                              env=env, timeout=120)

    name = "表彰式ソング特集".encode("cp932")
    want = (b"VARNEL_GetCount=0 count=1\ntuner 1: VARNEL_SetPower=0\n"
            b"tuner 1: VARNEL_SetChannel=0 button=1\ntuner 1: VARNEL_GetStatus=0 power=1 lock=1\n"
            b"tuner 1: VARNEL_GetProgramName=0 channel=11 name=" + name + b"\n")
    for host, how in ((host_pc, "pkg-config"), (host_cmake, "find_package")):
        loaded = re.search(r"libvarnel\.so\.1 => (\S+)", run(["ldd", host], env=env))
        check(loaded is not None and os.path.realpath(loaded.group(1)) ==
              os.path.realpath(os.path.join(libdir, "libvarnel.so.1")),
              "%s, built with %s, loads %s/libvarnel.so.1" % (what, how, libdir))
        done = with_tuner([host])
        check(done.returncode == 0 and done.stdout == want,
              "%s, built with %s, against a simulated tuner: %r" % (what, how, done.stdout))
    loaded = re.search(r"libvarnel\.so\.1 => (\S+)", run(["ldd", tunerctl], env=env))
    check(loaded is not None and os.path.realpath(loaded.group(1)) ==
          os.path.realpath(os.path.join(libdir, "libvarnel.so.1")),
          "%s tunerctl loads %s/libvarnel.so.1" % (what, libdir))
    done = with_tuner([tunerctl, "name"])
    check(done.returncode == 0 and
          done.stdout == "tuner 1 (usb 1-1:1.0): channel 011 表彰式ソング特集\n".encode("utf-8"),
          "%s tunerctl against a simulated tuner: %r" % (what, done.stdout))


if __name__ == "__main__":
    try:
        if main(sys.argv[1], sys.argv[2]) == SKIPPED:
            sys.exit(SKIPPED)
    except RuntimeError as e:
        check(False, str(e))
    print("packages: %s" % ("ok" if not failures else "%d FAILED" % len(failures)))
    sys.exit(1 if failures else 0)
