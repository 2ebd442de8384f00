// The five entry points of ostrin.
//
// Every call but GetCount refuses an index outside 1 ... 4 at once, before anything is loaded or
// started, and otherwise runs the same road inside the library lock: open a connection to the
// tuner through kivactl, do the call's work on it, close the connection (RunOnDevice). Nothing
// stays open between calls. The 64-bit library without a 64-bit kivactl.dll runs the same road in
// its 32-bit helper program instead (Route.h).
#include "../include/ostrin.h"
#include "Control.h"
#include "Device.h"
#include "LibraryLock.h"
#include "Platform.h"
#include "Queries.h"
#include "Route.h"

namespace {

using LibraryLock = tuners::LibraryLock<ostrin::EnterLibraryLock, ostrin::LeaveLibraryLock>;

}  // namespace

extern "C" {

int OSTRIN_CALL OSTRIN_GetCount(int* count) {
  LibraryLock lock;
  if (ostrin::ThroughHelper()) return ostrin::HelperGetCount(count);
  return ostrin::CountDevices(count);
}

int OSTRIN_CALL OSTRIN_SetPower(int index, int on) {
  if (!ostrin::InDeviceRange(index)) return OSTRIN_ERROR_DEVICE;
  LibraryLock lock;
  if (ostrin::ThroughHelper()) return ostrin::HelperSetPower(index, on);
  return ostrin::RunOnDevice(index, [on] { return ostrin::SwitchPower(on); });
}

int OSTRIN_CALL OSTRIN_SetChannel(int index, int selector) {
  if (!ostrin::InDeviceRange(index)) return OSTRIN_ERROR_DEVICE;
  LibraryLock lock;
  if (ostrin::ThroughHelper()) return ostrin::HelperSetChannel(index, selector);
  return ostrin::RunOnDevice(index, [selector] { return ostrin::SendChannelKey(selector); });
}

int OSTRIN_CALL OSTRIN_GetProgramName(int index, char* name, int* size, int* channel) {
  if (!ostrin::InDeviceRange(index)) return OSTRIN_ERROR_DEVICE;
  LibraryLock lock;
  if (ostrin::ThroughHelper()) return ostrin::HelperGetProgramName(index, name, size, channel);
  return ostrin::RunOnDevice(index, [=] { return ostrin::ReadProgramName(name, size, channel); });
}

int OSTRIN_CALL OSTRIN_GetStatus(int index, int* power, int* lock) {
  if (!ostrin::InDeviceRange(index)) return OSTRIN_ERROR_DEVICE;
  LibraryLock libraryLock;
  if (ostrin::ThroughHelper()) return ostrin::HelperGetStatus(index, power, lock);
  return ostrin::RunOnDevice(index, [=] { return ostrin::ReadTunerStatus(power, lock); });
}

}  // extern "C"
