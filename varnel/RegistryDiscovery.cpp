// Windows discovery: the tuner's ports among the device instances that the USB-to-serial
// driver lists in the registry, read through a DriverRegistry.
#include <cstring>

#include "DebugTrace.h"
#include "PortDiscovery.h"
#include "TextMb.h"
#include "Format.h"

namespace varnel {

namespace {

// The hardware identification of the tuner's USB-to-serial bridge inside an instance path.
const char kTunerHardwareId[] = "VID_FEDC&PID_BA98";
const char kEnumRoot[] = "SYSTEM\\CurrentControlSet\\Enum\\";
const char kDeviceParameters[] = "\\Device Parameters";

// A registry string need not carry its NUL; make sure the text ends inside the buffer.
void TerminateRegistryText(char* text, unsigned stored) {
  text[stored < kRegistryTextSize ? stored : kRegistryTextSize - 1] = '\0';
}

bool BelongsToTuner(const char* instancePath) {
  char upper[kRegistryTextSize];
  std::memcpy(upper, instancePath, sizeof upper);
  return MbFind(MbUpper(upper), kTunerHardwareId) != nullptr;
}

}  // namespace

int ListTunerPorts(DriverRegistry& registry, unsigned* count, char* list) {
  int instances = 0;
  if (registry.QueryCount(&instances) != 0) {
    DebugTrace("COM not found!\n");
    return 1;
  }
  DebugTrace("Count:%d\n", instances);
  list[0] = '\0';
  unsigned end = 0;   // offset of the list's closing NUL
  bool full = false;  // a name no longer fitted: no later one is added

  for (int i = 0; i < instances; ++i) {
    char valueName[16];
    tuners::FormatText(valueName, sizeof valueName, "%d", i);
    char instancePath[kRegistryTextSize];
    unsigned size = kRegistryTextSize;
    if (registry.QueryInstancePath(valueName, instancePath, &size) != 0) {
      DebugTrace("Error\n");
      continue;
    }
    TerminateRegistryText(instancePath, size);
    DebugTrace("%d:%s\n", i, instancePath);
    if (!BelongsToTuner(instancePath)) continue;
    DebugTrace("%s found!!\n", kTunerHardwareId);

    char deviceKey[sizeof kEnumRoot + kRegistryTextSize + sizeof kDeviceParameters];
    tuners::FormatText(deviceKey, sizeof deviceKey, "%s%s%s", kEnumRoot, instancePath,
                       kDeviceParameters);
    char portName[kRegistryTextSize];
    size = kRegistryTextSize;
    if (registry.QueryPortName(deviceKey, portName, &size) != 0) {
      DebugTrace("Error2\n");
      continue;
    }
    TerminateRegistryText(portName, size);
    DebugTrace("Port Name:%s\n", portName);
    // An empty name is counted like any other: it keeps its place, and only it fails to open.
    // Once a name no longer fits, no later one is added, so none takes a place not its own; the
    // walk goes on for the traces.
    if (!full) full = !AddPortName(list, &end, count, portName);
  }
  return 0;
}

}  // namespace varnel
