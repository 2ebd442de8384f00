/*
 * Tracks in deviceOpen whether this library has a kivactl device initialised. OpenDevice sets the
 * flag only after the device count is positive, the index is selected and initialise returns 0.
 * CloseConnection clears it after uninitialising, whatever kivactl answers. The four tuner calls
 * run their work between an open and a close through RunOnDevice, while GetCount only counts and
 * never opens.
 */
#include "Device.h"

#include "../include/ostrin.h"
#include "Control.h"
#include "InProcess.h"
#include "Queries.h"
#include "kivactl.h"

namespace ostrin {

int deviceOpen = 0;

int OpenDevice(int index) {
  if (!InDeviceRange(index)) return OSTRIN_ERROR_DEVICE;
  if (deviceOpen) return kAlreadyOpen;
  int count = 0;
  DevCtrl_GetEnumDevice(&count);  // a failure leaves the count at 0
  if (count == 0) return OSTRIN_ERROR_NO_DEVICE;
  if (count < 0) return OSTRIN_ERROR_DEVICE;
  DevCtrl_SetGetEnumDevice(index);
  const int initialized = KivaDevCtrl_Initialize();
  // Only initialise's own -2 passes through as no device; any other nonzero result, say 5, becomes
  // -1, and deviceOpen stays 0 so the next call opens afresh.
  if (initialized == OSTRIN_ERROR_NO_DEVICE) return OSTRIN_ERROR_NO_DEVICE;
  if (initialized != 0) return OSTRIN_ERROR_DEVICE;
  deviceOpen = 1;
  return 0;
}

int CloseDevice(int index) {
  if (!InDeviceRange(index)) return OSTRIN_ERROR_DEVICE;
  return CloseConnection();
}

int CloseConnection() {
  if (!deviceOpen) return 0;
  const int closed = KivaDevCtrl_Uninitialize();
  // Cleared even when uninitialise fails, so the next call opens again rather than finding the
  // flag still set.
  deviceOpen = 0;
  return closed == 0 ? 0 : OSTRIN_ERROR_DEVICE;
}

int CountDevices(int* count) {
  if (count == nullptr) return OSTRIN_ERROR_GET_COUNT;
  *count = 0;
  if (DevCtrl_GetEnumDevice(count) != 0) return OSTRIN_ERROR_GET_COUNT;
  return 0;
}

// The five calls in process (InProcess.h).

int InProcessGetCount(int* count) {
  return CountDevices(count);
}

int InProcessSetPower(int index, int on) {
  return RunOnDevice(index, [on] { return SwitchPower(on); });
}

int InProcessSetChannel(int index, int selector) {
  return RunOnDevice(index, [selector] { return SendChannelKey(selector); });
}

int InProcessGetProgramName(int index, char* name, int* size, int* channel) {
  return RunOnDevice(index, [=] { return ReadProgramName(name, size, channel); });
}

int InProcessGetStatus(int index, int* power, int* lock) {
  return RunOnDevice(index, [=] { return ReadTunerStatus(power, lock); });
}

}  // namespace ostrin
