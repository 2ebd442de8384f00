"""`tunersim run --wine`: the tuners as COM ports of a wine prefix of tunersim's own, listed by
the serial driver's registry key; the checks that a Windows program can start; `tunersim
clean`."""

import argparse
import fcntl
import os
import shutil
import struct
import subprocess
import sys

from .errors import CannotStart, RunError

FIRST_COM = 11

def pe_machine(path):
    """"i686" or "x86_64" from a Windows executable's PE header; None for anything else."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return None
    if head[:2] != b"MZ" or len(head) < 0x40:
        return None
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    if pe + 6 > len(head) or head[pe:pe + 4] != b"PE\0\0":
        return None
    return {0x14C: "i686", 0x8664: "x86_64"}.get(struct.unpack_from("<H", head, pe + 4)[0])


def pe_imports(path):
    """The names of the DLLs a Windows executable imports, from its import table; [] for a file
    that has none or cannot be read as one."""
    try:
        with open(path, "rb") as f:
            data = f.read()
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + {0x10B: 96, 0x20B: 112}[magic]
        imports_rva = struct.unpack_from("<I", data, directories + 8)[0]
        table = []
        for n in range(sections):
            size, rva, raw_size, raw = struct.unpack_from("<4I", data,
                                                          optional + optional_size + 40 * n + 8)
            table.append((rva, max(size, raw_size), raw))

        def offset(rva):
            for start, size, raw in table:
                if start <= rva < start + size:
                    return raw + rva - start
            raise ValueError("RVA outside the sections")

        names = []
        at = offset(imports_rva) if imports_rva else None
        while at is not None:
            name_rva, first_thunk = struct.unpack_from("<12xII", data, at)
            if not name_rva and not first_thunk:
                break
            name = data[offset(name_rva):].split(b"\0", 1)[0]
            names.append(name.decode("ascii", "replace"))
            at += 20
        return names
    except (OSError, struct.error, KeyError, ValueError):
        return []


def wine_dll_folders(machine):
    """The folders where wine finds its own DLLs for `machine`."""
    arch = {"i686": "i386-windows", "x86_64": "x86_64-windows"}[machine]
    folders = []
    for lib in ["/usr/lib", "/usr/local/lib", "/opt/wine/lib"] + [
            os.path.join("/usr/lib", d) for d in sorted(os.listdir("/usr/lib"))]:
        for folder in (os.path.join(lib, "wine", arch), os.path.join(lib, "wine")):
            if os.path.isdir(folder) and folder not in folders:
                folders.append(folder)
    return folders


def check_windows_program(program, machine, prefix):
    """Before wine runs `program`: every DLL it needs, and every DLL those need in turn, is
    beside it, in the current folder, in the prefix's system folder or among wine's own DLLs,
    and of the program's machine. Wine's own message about a missing DLL is hidden with its
    debug output; this says which file and why (CannotStart otherwise)."""
    system = os.path.join(prefix, "drive_c", "windows",
                          "syswow64" if machine == "i686" else "system32")
    own = [os.path.dirname(program), os.getcwd()]
    folders = own + [system] + wine_dll_folders(machine)
    listings = {}

    def find(dll):
        for folder in folders:
            if folder not in listings:
                try:
                    listings[folder] = {n.lower(): n for n in os.listdir(folder)}
                except OSError:
                    listings[folder] = {}
            name = listings[folder].get(dll.lower())
            if name:
                return folder, os.path.join(folder, name)
        return None, None

    name = os.path.basename(program)
    todo, seen = [(program, name)], set()
    while todo:
        path, needed_by = todo.pop()
        for dll in pe_imports(path):
            if dll.lower() in seen or dll.lower().startswith(("api-ms-", "ext-ms-")):
                continue
            seen.add(dll.lower())
            folder, found = find(dll)
            if found is None:
                raise CannotStart("%s cannot start: %s, which %s needs, is missing (it is not "
                                  "beside %s, nor a DLL of wine); put it beside the program"
                                  % (name, dll, needed_by, name), 127)
            if folder in own:
                dll_machine = pe_machine(found)
                if dll_machine != machine:
                    raise CannotStart("%s cannot start: %s is %s, the program %s"
                                      % (name, found, "an %s DLL" % dll_machine if dll_machine
                                         else "not a Windows DLL", machine), 126)
                todo.append((found, dll))


def registry_file(tuners, driver, present=None):
    """The serial driver's registry entries listing `tuners` ports COM11...; without `driver`,
    only the removal of what an earlier run left. `present`: the tuners (1, 2 ...) the driver
    lists as plugged in, in order; by default all."""
    service = r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\QDVSER"
    devices = r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\TUNERTEST"
    text = "REGEDIT4\r\n\r\n[-%s]\r\n\r\n[-%s]\r\n\r\n" % (service, devices)
    if driver:
        present = range(1, tuners + 1) if present is None else present
        text += '[%s\\Enum]\r\n"Count"=dword:%08x\r\n' % (service, len(present))
        for n, i in enumerate(present):
            text += '"%d"="TUNERTEST\\\\VID_FEDC&PID_BA98\\\\%d"\r\n' % (n, i)
        text += "\r\n"
        for i in range(1, tuners + 1):
            text += '[%s\\VID_FEDC&PID_BA98\\%d\\Device Parameters]\r\n"PortName"="COM%d"\r\n\r\n' \
                % (devices, i, FIRST_COM - 1 + i)
    return text


class WinePrefix:
    """A private wine prefix, made once and kept; made afresh once when it cannot run 32-bit
    programs (made before 32-bit wine was installed). tests/wine/prepare-prefix.sh makes and
    marks the prefixes of the build trees the same way."""

    def __init__(self, path):
        self.path = os.path.abspath(path)
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEARCH="win64")
        self.env.setdefault("WINEDEBUG", "-all")
        self.env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
        # tunersim's own wine commands, and the wine server they start, are always quiet: a
        # WINEDEBUG of the user's is for the program only. A server started by a process whose
        # server channel is on (+server, +all) writes every request of every process to its
        # standard error, the log: about 4 MB a run. The program's own requests are written
        # there too when its WINEDEBUG asks for them; the log keeps one run's.
        self.quiet_env = dict(self.env, WINEDEBUG="-all")
        self.noise = self.path + ".log"
        self.noise_mode = "wb"  # the log keeps the last run's messages only

    def wine(self, *args, check=True):
        with open(self.noise, self.noise_mode) as noise:
            self.noise_mode = "ab"
            done = subprocess.run(list(args), env=self.quiet_env, stdin=subprocess.DEVNULL,
                                  stdout=noise, stderr=noise)
        if check and done.returncode != 0:
            raise RunError("'%s' failed in %s (wine's messages: %s)"
                           % (" ".join(args), self.path, self.noise))
        return done.returncode

    def boot(self):
        self.wine("wine", "wineboot", "-i")
        self.wine("wineserver", "-w", check=False)
        open(os.path.join(self.path, ".prepared"), "w").close()

    def runs_32_bit(self):
        done = subprocess.run(["wine", "C:\\windows\\syswow64\\cmd.exe", "/c", "echo", "wow64"],
                              env=self.env, stdin=subprocess.DEVNULL, capture_output=True)
        return done.stdout.startswith(b"wow64")

    def prepare(self, need_32_bit):
        if not shutil.which("wine"):
            raise RunError("--wine: wine is not installed (Debian: wine, wine64, wine32:i386)")
        os.makedirs(self.path, exist_ok=True)
        with open(self.path + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not os.path.exists(os.path.join(self.path, ".prepared")):
                sys.stderr.write("tunersim: making the wine prefix %s (once)\n" % self.path)
                self.boot()
            marker = os.path.join(self.path, ".prepared-32")
            if need_32_bit and not os.path.exists(marker):
                if not self.runs_32_bit():
                    sys.stderr.write("tunersim: %s cannot run 32-bit programs; making it afresh\n"
                                     % self.path)
                    self.stop_server()
                    shutil.rmtree(self.path)
                    os.makedirs(self.path)
                    self.boot()
                    if not self.runs_32_bit():
                        raise RunError("--wine: wine cannot run 32-bit programs: 32-bit wine "
                                       "(wine32:i386) is missing")
                self.wine("wineserver", "-w", check=False)
                open(marker, "w").close()

    def stop_server(self):
        self.wine("wineserver", "-k", check=False)
        self.wine("wineserver", "-w", check=False)

    def keep_server(self):
        """Starts the prefix's wine server to stay until stop_server. Debian's wineserver leaves
        as soon as its last program ends (-p0), so that a program started just after another
        could meet it leaving and lose its connection; a host that runs programs one after
        another finds it there for each."""
        self.wine("wineserver", "-p", check=False)

    def settle_server(self, seconds=15):
        """Waits, for at most `seconds`, until a wine server left by an earlier program of the
        prefix has gone: it lingers a few seconds after its last program ends, and a program
        that starts just as it leaves loses its connection ("recvmsg: connection reset")."""
        try:
            subprocess.run(["wineserver", "-w"], env=self.quiet_env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=seconds)
        except subprocess.TimeoutExpired:
            pass


def tunersim_cache():
    """The folder where tunersim keeps what it makes for the user: the wine prefix."""
    return os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"),
                        "tunersim")


def disk_usage(path):
    """Bytes on disk under `path`, symbolic links not followed."""
    total = 0
    for folder, dirs, files in os.walk(path):
        for name in dirs + files:
            try:
                total += os.lstat(os.path.join(folder, name)).st_blocks * 512
            except OSError:
                pass
    return total


def human_size(size):
    for unit in ("bytes", "KB", "MB", "GB"):
        if size < 1024 or unit == "GB":
            return ("%d %s" if unit == "bytes" else "%.1f %s") % (size, unit)
        size /= 1024.0


def clean_main(argv):
    """`tunersim clean [--prefix DIR]`: removes the wine prefix (by default all tunersim keeps)
    and says how much that freed."""
    p = argparse.ArgumentParser(
        prog="tunersim clean",
        description="Removes what tunersim keeps: its wine prefix (%s, or --prefix DIR) and the "
        "prefix's log. The next 'tunersim run --wine' makes the prefix again." % tunersim_cache())
    p.add_argument("--prefix", metavar="DIR", help="the wine prefix of 'tunersim run --prefix'")
    opts = p.parse_args(argv)
    prefix = os.path.abspath(opts.prefix) if opts.prefix else os.path.join(tunersim_cache(),
                                                                          "wineprefix")
    paths = [prefix + suffix for suffix in ("", ".log", ".lock", ".run.lock")]
    if not opts.prefix:
        paths = [tunersim_cache()]
    there = [path for path in paths if os.path.lexists(path)]
    if not there:
        sys.stdout.write("tunersim clean: nothing to remove (%s does not exist)\n" % paths[0])
        return 0
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    with open(prefix + ".run.lock", "a") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            sys.stderr.write("tunersim clean: a tunersim run is using %s; end it first\n" % prefix)
            return 1
        if os.path.isdir(prefix) and shutil.which("wineserver"):
            WinePrefix(prefix).stop_server()
        size = 0
        there = [path for path in paths if os.path.lexists(path)]
        for path in there:
            if os.path.isdir(path) and not os.path.islink(path):
                size += disk_usage(path)
                shutil.rmtree(path)
            elif os.path.lexists(path):
                size += os.lstat(path).st_blocks * 512
                os.remove(path)
    sys.stdout.write("tunersim clean: removed %s (%s)\n" % (", ".join(there), human_size(size)))
    return 0


def run_wine(run, command):
    opts = run.opts
    prefix = WinePrefix(opts.prefix or os.path.join(tunersim_cache(), "wineprefix"))
    machine = None
    if command and not opts.host:
        program = command[0] if os.path.isfile(command[0]) else shutil.which(command[0])
        if program:
            machine = pe_machine(program)
            if machine is None:
                raise CannotStart("--wine: %s is not an i686 or x86_64 Windows program"
                                  % command[0], 126)
            command = [os.path.abspath(program)] + command[1:]
    prefix.prepare(need_32_bit=machine != "x86_64")
    if machine:
        check_windows_program(command[0], machine, prefix.path)
    os.makedirs(os.path.dirname(prefix.path) or ".", exist_ok=True)
    with open(prefix.path + ".run.lock", "w") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise RunError("another tunersim run is using the wine prefix %s; give this one "
                           "a --prefix of its own" % prefix.path)
        links = []
        try:
            reg = os.path.join(run.record_dir, "tuners.reg")
            with open(reg, "w", newline="") as f:
                f.write(registry_file(opts.tuners, not opts.no_driver))
            # The prefix's wine server, kept for the whole run, and the helpers the import
            # starts have their standard streams in the log rather than on the program's pipes:
            # a server still leaving after an earlier program goes first.
            prefix.settle_server()
            prefix.keep_server()
            prefix.wine("wine", "reg", "import", "Z:" + reg.replace("/", "\\"))
            os.remove(reg)
            for i in range(1, opts.tuners + 1):
                com = "COM%d" % (FIRST_COM - 1 + i)
                link = os.path.join(prefix.path, "dosdevices", com.lower())
                links.append(link)
                run.add_simulator(i, com, link)
            run.env.update((k, v) for k, v in prefix.env.items() if k.startswith("WINE"))
            if command and not opts.host:
                command = ["wine"] + command
            return run.run_to_end(command, "wine prefix %s (WINEPREFIX; run Windows programs "
                                  "with 'wine PROGRAM.exe'), " % prefix.path)
        finally:
            for sim, link in zip(run.sims, links):
                if os.path.islink(link) and os.readlink(link) == sim.slave_path:
                    os.unlink(link)
                sim.close_pty()
            prefix.stop_server()


