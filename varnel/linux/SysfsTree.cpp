// Port discovery on Linux: the ttys of /sys/class/tty and the USB devices above them, read
// directly from sysfs for the portable ListUsbTunerTtys.
#include "SysfsTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../Platform.h"

namespace varnel {
namespace platform {

const char kPortListing[] = "/sys/class/tty";

// Calls visit with every entry name of /sys/class/tty in readdir order, "." and ".." included;
// false only when the directory cannot be opened.
bool SysfsTree::ListTtys(void (*visit)(void* context, const char* name), void* context) {
  DIR* ttys = opendir(kPortListing);
  if (ttys == nullptr) return false;
  while (const dirent* entry = readdir(ttys)) visit(context, entry->d_name);
  closedir(ttys);
  return true;
}

// The entry is a link; realpath resolves it to the device's own sysfs directory. False when it
// cannot be resolved or does not fit in size bytes with its terminator, and then path is left
// untouched.
bool SysfsTree::TtyPath(const char* name, char* path, unsigned size) {
  char link[PATH_MAX];
  snprintf(link, sizeof link, "%s/%s", kPortListing, name);
  char resolved[PATH_MAX];
  if (realpath(link, resolved) == nullptr || strlen(resolved) >= size) return false;
  memcpy(path, resolved, strlen(resolved) + 1);
  return true;
}

// One read of at most size-1 bytes, then a terminator; nothing is trimmed, so the file's own line
// end stays in value.
bool SysfsTree::ReadAttribute(const char* dir, const char* attribute, char* value, unsigned size) {
  char file[PATH_MAX];
  snprintf(file, sizeof file, "%s/%s", dir, attribute);
  const int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t got = read(fd, value, size - 1);
  close(fd);
  if (got < 0) return false;
  value[got] = '\0';
  return true;
}

int FindTunerPorts(unsigned* count, char* list) {
  SysfsTree tree;
  return ListUsbTunerTtys(tree, count, list);
}

}  // namespace platform
}  // namespace varnel
