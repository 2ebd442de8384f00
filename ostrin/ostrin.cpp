// The five entry points of ostrin.
//
// Every call but GetCount runs the same road inside the library lock: open a connection to the
// tuner through kivactl, do the call's work on it, close the connection (RunOnDevice). Nothing
// stays open between calls.
#include "../include/ostrin.h"
#include "Control.h"
#include "Device.h"
#include "LibraryLock.h"
#include "Platform.h"
#include "Queries.h"

namespace {

using LibraryLock = tuners::LibraryLock<ostrin::EnterLibraryLock, ostrin::LeaveLibraryLock>;

}  // namespace

extern "C" {

int OSTRIN_CALL OSTRIN_GetCount(int* count) {
  LibraryLock lock;
  return ostrin::CountDevices(count);
}

int OSTRIN_CALL OSTRIN_SetPower(int index, int on) {
  LibraryLock lock;
  return ostrin::RunOnDevice(index, [on] { return ostrin::SwitchPower(on); });
}

int OSTRIN_CALL OSTRIN_SetChannel(int index, int selector) {
  LibraryLock lock;
  return ostrin::RunOnDevice(index, [selector] { return ostrin::SendChannelKey(selector); });
}

int OSTRIN_CALL OSTRIN_GetProgramName(int index, char* name, int* size, int* channel) {
  LibraryLock lock;
  return ostrin::RunOnDevice(index, [=] { return ostrin::ReadProgramName(name, size, channel); });
}

int OSTRIN_CALL OSTRIN_GetStatus(int index, int* power, int* lock) {
  LibraryLock libraryLock;
  return ostrin::RunOnDevice(index, [=] { return ostrin::ReadTunerStatus(power, lock); });
}

}  // extern "C"
