// The five entry points of ostrin.
//
// Inside the library lock, every call but GetCount first refuses an index outside 1 ... 4, before
// anything is loaded or started, as in process. Otherwise the call runs in process (InProcess.h:
// open the tuner through kivactl, do the call's work, close), or, in the 64-bit library without a
// 64-bit kivactl.dll, through the 32-bit helper program, which runs the same function there
// (Route.h, bridge/Bridge.h with the call's row of its table).
#include "../include/ostrin.h"
#include "Device.h"
#include "InProcess.h"
#include "LibraryLock.h"
#include "Platform.h"
#include "Route.h"
#include "bridge/Bridge.h"

namespace {

using LibraryLock = tuners::LibraryLock<ostrin::EnterLibraryLock, ostrin::LeaveLibraryLock>;
using namespace ostrin::bridge;

}  // namespace

extern "C" {

int OSTRIN_CALL OSTRIN_GetCount(int* count) {
  LibraryLock lock;
  if (ostrin::ThroughHelper()) return ostrin::ThroughTheHelper(kGetCount, count);
  return ostrin::InProcessGetCount(count);
}

int OSTRIN_CALL OSTRIN_SetPower(int index, int on) {
  LibraryLock lock;
  if (!ostrin::InDeviceRange(index)) return OSTRIN_ERROR_DEVICE;
  if (ostrin::ThroughHelper()) return ostrin::ThroughTheHelper(kSetPower, index, on);
  return ostrin::InProcessSetPower(index, on);
}

int OSTRIN_CALL OSTRIN_SetChannel(int index, int selector) {
  LibraryLock lock;
  if (!ostrin::InDeviceRange(index)) return OSTRIN_ERROR_DEVICE;
  if (ostrin::ThroughHelper()) return ostrin::ThroughTheHelper(kSetChannel, index, selector);
  return ostrin::InProcessSetChannel(index, selector);
}

int OSTRIN_CALL OSTRIN_GetProgramName(int index, char* name, int* size, int* channel) {
  LibraryLock lock;
  if (!ostrin::InDeviceRange(index)) return OSTRIN_ERROR_DEVICE;
  if (ostrin::ThroughHelper())
    return ostrin::ThroughTheHelper(kGetProgramName, index, name, size, channel);
  return ostrin::InProcessGetProgramName(index, name, size, channel);
}

int OSTRIN_CALL OSTRIN_GetStatus(int index, int* power, int* lock) {
  LibraryLock libraryLock;
  if (!ostrin::InDeviceRange(index)) return OSTRIN_ERROR_DEVICE;
  if (ostrin::ThroughHelper()) return ostrin::ThroughTheHelper(kGetStatus, index, power, lock);
  return ostrin::InProcessGetStatus(index, power, lock);
}

}  // extern "C"
