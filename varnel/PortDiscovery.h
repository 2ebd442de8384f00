// Finding the tuner's ports, one scheme a file: RegistryDiscovery.cpp on Windows (the devices
// that the USB-to-serial driver lists in the registry), SysfsDiscovery.cpp on Linux (the ttys
// whose USB device carries the tuner's vendor and product). Both fill the port list of
// PortList.cpp. Each reads the system through an interface below, so that the unit tests run it
// over a double.
#pragma once

namespace varnel {

// A port list: each name ended by a NUL, in the driver's order, then one more NUL.
constexpr unsigned kPortListSize = 1024;
// Instance paths and port names are read into buffers of this size.
constexpr unsigned kRegistryTextSize = 261;

// What discovery reads of the driver's registry entries. Each query returns the operating
// system's status, 0 on success; a string query gets the buffer's capacity in *size and, on
// success, the number of bytes stored.
class DriverRegistry {
 public:
  // "Count" of the driver's service key.
  virtual long QueryCount(int* count) = 0;
  // The instance path stored under the decimal `valueName` of the service key.
  virtual long QueryInstancePath(const char* valueName, char* path, unsigned* size) = 0;
  // "PortName" of the key `deviceKey` (relative to the machine root).
  virtual long QueryPortName(const char* deviceKey, char* name, unsigned* size) = 0;

 protected:
  ~DriverRegistry() = default;
};

// Fills `list` (kPortListSize bytes) with the names of the tuner's ports and *count with their
// number. 0 on success; 1 when "Count" cannot be read. An instance that cannot be read, is not
// the tuner's or has no port name is skipped. An empty port name is listed and counted (it keeps
// the later names' places; opening it fails). The first name that no longer fits in the list
// ends it: that name and every later one are left out.
int ListTunerPorts(DriverRegistry& registry, unsigned* count, char* list);

// What Linux discovery reads of the device tree (sysfs): the ttys, where each one's device sits,
// and the attributes of the directories above it.
class TtyTree {
 public:
  // Calls visit(context, name) for each tty; false when the ttys cannot be listed at all.
  virtual bool ListTtys(void (*visit)(void* context, const char* name), void* context) = 0;
  // The tty's directory in the device tree, links resolved, such as
  // "/sys/devices/.../usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0". False when it has none.
  virtual bool TtyPath(const char* name, char* path, unsigned size) = 0;
  // The text of the attribute file `attribute` in the directory `dir`; false when it is absent.
  virtual bool ReadAttribute(const char* dir, const char* attribute, char* value,
                             unsigned size) = 0;

 protected:
  ~TtyTree() = default;
};

// Fills `list` (kPortListSize bytes) with "/dev/<name>" for every tty whose USB device (the first
// directory above the tty holding idVendor and idProduct) is the tuner's, compared without regard
// to case, and adds their number to *count. They are ordered by the USB device's name (bus, then
// the chain of ports), then by interface, then by tty name, numbers compared as numbers, so that
// a socket keeps its index. As above, the first name that no longer fits ends the list. 0 on
// success; 1 when the ttys cannot be listed.
int ListUsbTunerTtys(TtyTree& tree, unsigned* count, char* list);

// The same ttys in the same order, each given to visit(context, port, usbPath) with its port
// name ("/dev/ttyUSB0") and its USB path, the name of its interface in the device tree ("1-2:1.0":
// bus 1, port 2, configuration 1, interface 0); a visit that returns false ends the walk. 0 on
// success; 1 when the ttys cannot be listed.
int VisitUsbTunerTtys(TtyTree& tree,
                      bool (*visit)(void* context, const char* port, const char* usbPath),
                      void* context);

// Appends `name` at `*end` (the offset of the list's closing NUL), writes the closing NUL after
// it and counts it. A name that would not fit with both NULs is traced ("Port list full: ...")
// and left out: false, nothing written.
bool AddPortName(char* list, unsigned* end, unsigned* count, const char* name);

// The n-th name of a port list (1-based; 0 and 1 both give the first); null for a null list.
// Names are stepped over by position, an empty one like any other, so n up to the count that
// discovery gave always finds its own name. Nothing beyond the list's kPortListSize bytes is
// read: null when the n-th name would not end inside them.
char* NthPortInList(unsigned n, char* list);

}  // namespace varnel
