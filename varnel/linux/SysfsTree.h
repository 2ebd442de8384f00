// The device tree as Linux shows it in sysfs: the ttys of /sys/class/tty and the attributes of
// the directories above them, for the portable ListUsbTunerTtys and VisitUsbTunerTtys.
#pragma once

#include "../PortDiscovery.h"

namespace varnel {
namespace platform {

class SysfsTree : public TtyTree {
 public:
  bool ListTtys(void (*visit)(void* context, const char* name), void* context) override;
  bool TtyPath(const char* name, char* path, unsigned size) override;
  bool ReadAttribute(const char* dir, const char* attribute, char* value, unsigned size) override;
};

}  // namespace platform
}  // namespace varnel
