// The five entry points of varnel.
//
// Every call but GetCount runs the same road (RunOnTunerPort) with its step (Steps.h): take the
// library lock, construct a port object, find the tuner's ports (the driver's registry entries on
// Windows, sysfs on Linux), open the chosen one, run the call's command on it, close. The lock is
// held until the port object has been closed, so no call finds a port or the transcript still held
// by the call before it.
#include "../include/varnel.h"
#include "CommPort/CCommPort.h"
#include "Exchange.h"
#include "LibraryLock.h"
#include "Platform.h"
#include "PortDiscovery.h"
#include "Steps.h"

namespace varnel {
namespace {

using LibraryLock = tuners::LibraryLock<platform::EnterLibraryLock, platform::LeaveLibraryLock>;

// Finds the tuner's ports into `ports` and opens the index-th one on `port`, with the tuner's
// speed and hardware flow control. Index 0 opens the first port, like 1. False when discovery
// fails, the index is beyond the ports found (negative ones included), or the port won't open.
bool OpenTunerPort(CCommPort& port, int index, char* ports) {
  unsigned count = 0;
  if (CCommPort::EnumPorts(&count, ports) != kPortDone) return false;
  if (static_cast<unsigned>(index) > count) return false;
  const char* name = CCommPort::NthPortName(static_cast<unsigned>(index), ports);
  if (name == nullptr) return false;
  return port.Reopen(name, kTunerBaudRate, kFlowHardware) == kPortDone;
}

// The road of the four entry points that use a port, inside the library lock: construct the port
// object (which empties an existing logfile.txt), then, when the step's arguments are usable,
// open tuner `index` and return what the step (Steps.h) returns on it. The step's failure code
// when the arguments are not usable or the port cannot be found or opened. The port object is
// closed before the lock is left.
template <typename Step>
int RunOnTunerPort(int index, const Step& step) {
  LibraryLock lock;
  CCommPort port;
  if (!step.Usable()) return Step::kFailure;
  char ports[kPortListSize];
  if (!OpenTunerPort(port, index, ports)) return Step::kFailure;
  return step(port);
}

}  // namespace
}  // namespace varnel

using varnel::CCommPort;

extern "C" {

VARNEL_API int VARNEL_CALL VARNEL_GetCount(int* count) {
  varnel::LibraryLock lock;
  if (count == nullptr) return VARNEL_ERROR_GET_COUNT;
  CCommPort port;
  *count = 0;
  char ports[varnel::kPortListSize];
  unsigned found = 0;
  if (CCommPort::EnumPorts(&found, ports) != varnel::kPortDone) return VARNEL_ERROR_GET_COUNT;
  *count = static_cast<int>(found);
  return 0;
}

VARNEL_API int VARNEL_CALL VARNEL_SetPower(int index, int on) {
  return varnel::RunOnTunerPort(index, varnel::PowerStep{on});
}

VARNEL_API int VARNEL_CALL VARNEL_SetChannel(int index, int selector) {
  return varnel::RunOnTunerPort(index, varnel::ChannelStep{selector});
}

VARNEL_API int VARNEL_CALL VARNEL_GetProgramName(int index, char* name, int* size, int* channel) {
  return varnel::RunOnTunerPort(index, varnel::ProgramNameStep{name, size, channel});
}

VARNEL_API int VARNEL_CALL VARNEL_GetStatus(int index, int* power, int* lock) {
  return varnel::RunOnTunerPort(index, varnel::StatusStep{power, lock});
}

}  // extern "C"
