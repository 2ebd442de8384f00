"""`tunersim run` on Linux: the tuners as /dev/ttyUSB0, /dev/ttyUSB1, ... of a USB device tree
mocked by umockdev, the program run with umockdev's preload library."""

import ctypes
import fcntl
import gc
import grp
import importlib.util
import itertools
import os
import shutil
import sys
import termios

from .errors import RunError

LINUX_PCI = "/devices/pci0000:00/0000:00:14.0"

def usb_tty(tty, minor, vendor="fedc", product="ba98", bus=1, ports="2", interface=0):
    """The umockdev description of a tty below a USB device: device, interface, usb-serial port,
    tty, and the parents down to the PCI controller."""
    device = "%s/usb%d/%d-%s" % (LINUX_PCI, bus, bus, ports)
    intf = "%s/%d-%s:1.%d" % (device, bus, ports, interface)
    return [
        "P: /devices/pci0000:00\nE: SUBSYSTEM=pci\n",
        "P: %s\nE: SUBSYSTEM=pci\n" % LINUX_PCI,
        "P: %s/usb%d\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" % (LINUX_PCI, bus),
        "P: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=%s\nA: idProduct=%s\n"
        % (device, vendor, product),
        "P: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=%02d\n"
        % (intf, interface),
        "P: %s/%s\nE: SUBSYSTEM=usb-serial\n" % (intf, tty),
        "P: %s/%s/tty/%s\nN: %s\nE: SUBSYSTEM=tty\nA: dev=188:%d\n" % (intf, tty, tty, tty, minor),
    ]


def python_with_gi():
    """This interpreter, or the system's when only that one has the GObject bindings (a Python
    of the user's own on PATH often has not)."""
    if importlib.util.find_spec("gi") or not os.path.exists("/usr/bin/python3"):
        return sys.executable
    return "/usr/bin/python3"


def pass_tty_ioctls(UMockdev, testbed, dev):
    """umockdev's preload answers every ioctl on a mocked tty itself but for the termios calls.
    These reach the pseudo-terminal behind `dev` too: the exclusive hold of the tty and the count
    of bytes waiting. The handler returned must be kept as long as the testbed."""
    passed = (termios.TIOCEXCL, termios.TIOCNXCL, termios.TIOCINQ)

    def handle(handler, client):
        if client.get_request() not in passed:
            return False
        result, error = client.execute()
        client.complete(result, error)
        return True

    handler = UMockdev.IoctlBase()
    handler.connect("handle-ioctl", handle)
    testbed.attach_ioctl(dev, handler)
    return handler


def set_tree_permissions(root, root_only):
    """The mocked tree as a real machine's: readable by every user, umockdev's ioctl sockets
    open to them (a process under the preload reaches its mocked ttys through them), and each
    tty owned by root and the group dialout, mode 0660; the ttys in `root_only` (/dev/ttyUSB0
    ...) root's alone, mode 0600. Where tunersim does not run as root, the ttys stay the user's
    own."""
    os.chmod(root, 0o755)
    for folder, dirs, files in os.walk(os.path.join(root, "ioctl")):
        os.chmod(folder, 0o755)
        for name in files:
            os.chmod(os.path.join(folder, name), 0o777)
    dev = os.path.join(root, "dev")   # missing when no tuner is attached
    for name in sorted(os.listdir(dev)) if os.path.isdir(dev) else []:
        if name.startswith("ttyUSB"):
            set_tty_permissions(root, name, "/dev/" + name in root_only)


def set_tty_permissions(root, name, root_only):
    """A mocked tty (ttyUSB0 ...) root's and the group dialout's, mode 0660, or root's alone.
    The pseudo-terminal behind the tree's entry gets them; where the entry is a link, the link
    gets the owner and group too, for `ls` (lstat) shows the link itself."""
    node = os.path.join(root, "dev", name)
    pty = tty_entry_pty(root, name)
    if not pty.startswith("/dev/pts/"):
        return
    try:
        dialout = grp.getgrnam("dialout").gr_gid
    except KeyError:
        dialout = -1
    if os.geteuid() == 0:
        os.chown(pty, 0, 0 if root_only else dialout)
        os.lchown(node, 0, 0 if root_only else dialout)
    os.chmod(pty, 0o600 if root_only else 0o660)


# The ttys' entries in the mocked tree. umockdev makes /dev/ttyUSB0 a link to its pseudo-terminal,
# and `ls` (lstat) shows a link's mode, rwxrwxrwx, whatever the terminal's. Where tunersim may
# mount (as root, in a mount namespace of its own that the program it runs shares), each entry is
# the pseudo-terminal itself, bound onto an empty file: `ls` shows its owner, group and mode as
# `stat` does. Elsewhere the entry stays a link. Whatever makes, reads or removes an entry goes
# through make_tty_entry, tty_entry_pty and remove_tty_entry (the unplug of a tuner, the tests
# that take a tty away).
LIBC = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNS, MS_BIND, MS_REC, MS_PRIVATE, MNT_DETACH = 0x20000, 0x1000, 0x4000, 0x40000, 2
BOUND_MARK = ".ttys-bound"   # in the tree's root: its tty entries are bound, not links


def libc_call(name, *args):
    if getattr(LIBC, name)(*args) != 0:
        error = ctypes.get_errno()
        raise OSError(error, "%s: %s" % (name, os.strerror(error)))


def own_mount_namespace():
    """Puts this process in a mount namespace of its own, whose mounts reach no other process
    but its children and end with them. Only before any thread starts (a namespace is a thread's
    own); False where it is not allowed."""
    if os.geteuid() != 0 or len(os.listdir("/proc/self/task")) != 1:
        return False
    try:
        libc_call("unshare", CLONE_NEWNS)
        libc_call("mount", b"none", b"/", None, MS_REC | MS_PRIVATE, None)
    except OSError:
        return False
    return True


def make_tty_entry(root, name, pty):
    """/dev/NAME of the mocked tree, the pseudo-terminal `pty` (/dev/pts/3)."""
    node = os.path.join(root, "dev", name)
    if not os.path.exists(os.path.join(root, BOUND_MARK)):
        os.symlink(pty, node)
        return
    os.close(os.open(node, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600))
    try:
        libc_call("mount", pty.encode(), node.encode(), None, MS_BIND, None)
    except OSError:
        os.unlink(node)
        raise


def tty_entry_pty(root, name):
    """The pseudo-terminal behind /dev/NAME of the mocked tree."""
    node = os.path.join(root, "dev", name)
    if os.path.islink(node):
        return os.readlink(node)
    # A bound entry: the mount's root within the devpts file system is the terminal's number.
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            fields = line.split()
            if fields[4] == node and fields[fields.index("-") + 1] == "devpts":
                return "/dev/pts" + fields[3]
    raise FileNotFoundError(2, "no pseudo-terminal behind", node)


def remove_tty_entry(root, name):
    node = os.path.join(root, "dev", name)
    if not os.path.islink(node):
        libc_call("umount2", node.encode(), MNT_DETACH)
    os.unlink(node)


def settle_tty_entry(root, name):
    """umockdev's link at /dev/NAME made an entry as above."""
    node = os.path.join(root, "dev", name)
    pty = os.readlink(node)
    if os.path.exists(os.path.join(root, BOUND_MARK)):
        os.unlink(node)
        make_tty_entry(root, name, pty)


def remove_bound_entries(root):
    """Every bound entry unmounted, so that the tree can be removed."""
    dev = os.path.join(root, "dev")
    for name in os.listdir(dev) if os.path.isdir(dev) else []:
        if name.startswith("ttyUSB") and not os.path.islink(os.path.join(dev, name)):
            remove_tty_entry(root, name)


def in_umockdev_preload():
    return "libumockdev-preload" in os.environ.get("LD_PRELOAD", "")


class MockedUsbSocket:
    """A tuner's USB socket on the mocked tree. Unplugging takes the USB device and its tty out
    of the tree, removes the tty's node and drops its line (a program that holds it reads an
    error). Plugging in puts them back with a new tty, numbered as the kernel numbers one whose
    predecessor a program may still hold: the next number never used. The tuner keeps its socket,
    and so its place among the tuners."""

    def __init__(self, UMockdev, testbed, socket, tty, numbers, handlers, root_only):
        self.UMockdev, self.testbed, self.socket = UMockdev, testbed, socket
        self.numbers, self.handlers = numbers, handlers
        self.tty, self.root_only = tty, root_only

    def blocks(self):
        number = int(self.tty[len("ttyUSB"):])
        return usb_tty(self.tty, number, ports=str(self.socket))[3:]   # the device and below

    def unplug(self, sim):
        for block in reversed(self.blocks()):
            self.testbed.remove_device("/sys" + block.split("\n")[0][3:])
        # The entry is the pseudo-terminal, which umockdev also maps back to the tty: both go,
        # for the terminal's number is free for the next one.
        root = self.testbed.get_root_dir()
        pty = tty_entry_pty(root, self.tty)
        remove_tty_entry(root, self.tty)
        mapped = os.path.join(root, "dev", ".ptymap", pty.replace("/", "_"))
        if os.path.lexists(mapped):
            os.unlink(mapped)
        if sim.master >= 0:
            # The testbed owns the master: /dev/null takes its number until the testbed goes.
            null = os.open(os.devnull, os.O_RDWR)
            os.dup2(null, sim.master)
            os.close(null)
        sim.master = -1
        sim.generation += 1

    def plug_in(self, sim):
        self.tty = "ttyUSB%d" % next(self.numbers)
        if not self.testbed.add_from_string("\n".join(self.blocks())):
            raise RunError("umockdev refused the device tree")
        dev = "/dev/" + self.tty
        self.handlers.append(pass_tty_ioctls(self.UMockdev, self.testbed, dev))
        fd = self.testbed.get_dev_fd(dev)
        # The new tty has the entry and the permissions its predecessor had.
        settle_tty_entry(self.testbed.get_root_dir(), self.tty)
        set_tty_permissions(self.testbed.get_root_dir(), self.tty, self.root_only)
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
        sim.master, sim.slave_path = fd, dev
        sim.generation += 1


def run_linux(run, command):
    """The tuners on a device tree mocked by umockdev, served from this process; the program runs
    under umockdev's preload, which this process has too (see run_main)."""
    try:
        import gi
        gi.require_version("UMockdev", "1.0")
        from gi.repository import UMockdev
    except (ImportError, ValueError):
        raise RunError("umockdev's Python bindings are missing (Debian: python3-gi, "
                       "gir1.2-umockdev-1.0)")
    bound = own_mount_namespace()
    testbed = UMockdev.Testbed.new()
    root = testbed.get_root_dir()
    if bound:
        open(os.path.join(root, BOUND_MARK), "w").close()
    try:
        blocks = []
        for i in range(run.opts.tuners):
            for block in usb_tty("ttyUSB%d" % i, i, ports=str(i + 1)):
                if block not in blocks:
                    blocks.append(block)
        if blocks and not testbed.add_from_string("\n".join(blocks)):
            raise RunError("umockdev refused the device tree")
        ioctl_handlers = []
        numbers = itertools.count(run.opts.tuners)
        root_only = ["/dev/ttyUSB%d" % (index - 1) for index, settings in run.opts.tuner
                     if ("root-only", None) in settings]
        for i in range(1, run.opts.tuners + 1):
            dev = "/dev/ttyUSB%d" % (i - 1)
            ioctl_handlers.append(pass_tty_ioctls(UMockdev, testbed, dev))
            fd = testbed.get_dev_fd(dev)
            if fd < 0:
                raise RunError("umockdev gave no pseudo-terminal behind " + dev)
            settle_tty_entry(root, "ttyUSB%d" % (i - 1))
            run.add_simulator(i, dev, dev, master_fd=fd)
            run.sims[-1].plug = MockedUsbSocket(UMockdev, testbed, i, "ttyUSB%d" % (i - 1),
                                                numbers, ioctl_handlers, dev in root_only)
        set_tree_permissions(root, root_only)
        run.env["UMOCKDEV_DIR"] = root
        return run.run_to_end(command)
    finally:
        # The testbed owns the ptys the simulators served: letting it go closes them and removes
        # its directory.
        ioctl_handlers = None
        for sim in run.sims:
            sim.plug = None
        remove_bound_entries(root)
        del testbed
        gc.collect()
        shutil.rmtree(root, ignore_errors=True)

