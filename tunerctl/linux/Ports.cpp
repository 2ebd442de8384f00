// The tuners' ports on Linux: the library's own discovery over sysfs (linked in, so that the
// order is the library's), and an open of the tty as the library makes it, closed at once.
#include "Ports.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CommPort/CCommPort.h"
#include "DebugTrace.h"
#include "Platform.h"
#include "PortDiscovery.h"
#include "SysfsTree.h"

namespace tunerctl {
namespace {

bool ProcessInGroup(gid_t group) {
  if (getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<size_t>(i)] == group) return true;
  }
  return false;
}

// Who owns the device, and whether joining its group would let the user open it.
void DescribeDenial(const std::string& port, PortAccess* access) {
  struct stat device;
  if (stat(port.c_str(), &device) != 0) return;
  const struct group* owner = getgrgid(device.st_gid);
  const struct passwd* user = getpwuid(geteuid());
  if (owner == nullptr || user == nullptr) return;
  const mode_t mode = device.st_mode;
  const bool groupBits = (mode & (S_IRGRP | S_IWGRP)) != 0;
  const bool othersBits = (mode & (S_IROTH | S_IWOTH)) != 0;
  if (device.st_uid == 0 && (device.st_gid == 0 || !groupBits) && !othersBits) {
    access->adminOnly = true;
    access->adminHint =
        "an administrator can give it a group that may read and write it (a udev rule with "
        "GROUP=\"dialout\", MODE=\"0660\") and add the user to that group";
    return;
  }
  if (ProcessInGroup(device.st_gid)) return;  // joining the group would change nothing
  access->group = owner->gr_name;
  access->user = user->pw_name;
  access->groupMayOpen = (mode & S_IRGRP) != 0 && (mode & S_IWGRP) != 0;
  access->joinCommand = "sudo adduser " + access->user + " " + access->group;  // Debian's way
  bool listed = user->pw_gid == device.st_gid;
  for (char* const* member = owner->gr_mem; !listed && *member != nullptr; ++member) {
    listed = access->user == *member;
  }
  access->userListedInGroup = listed;
}

}  // namespace

bool ListPorts(std::vector<TunerPort>* ports, std::string* problem) {
  varnel::platform::SysfsTree tree;
  const auto add = [](void* context, const char* port, const char* usbPath) {
    static_cast<std::vector<TunerPort>*>(context)->push_back(TunerPort{port, usbPath});
    return true;
  };
  varnel::SilenceTrace(true);  // tunerctl's look at the ports is no call of the library's
  const int visited = varnel::VisitUsbTunerTtys(tree, add, ports);
  varnel::SilenceTrace(false);
  if (visited != 0) {
    *problem =
        std::string(varnel::platform::kPortListing) + " cannot be read (" + strerror(errno) + ")";
    return false;
  }
  return true;
}

PortAccess TryPort(const std::string& port) {
  return AccessOf(varnel::TryOpenLine(port.c_str()), port);
}

PortAccess AccessOf(unsigned code, const std::string& port) {
  PortAccess access;
  const int error = static_cast<int>(code);
  if (error == 0) return access;
  access.reason = strerror(error);
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      access.access = Access::kMissing;
      break;
    case EACCES:
    case EPERM:
      access.access = Access::kDenied;
      DescribeDenial(port, &access);
      break;
    case EBUSY:  // held by another opener: TIOCEXCL or the library's flock
      access.access = Access::kBusy;
      break;
    default:
      access.access = Access::kFailed;
  }
  return access;
}

}  // namespace tunerctl
