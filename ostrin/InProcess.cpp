/*
 * Runs the five calls in process: GetCount only counts, and each of the other four hands its work
 * to RunOnDevice, which opens tuner `index`, runs it and closes.
 */
#include "InProcess.h"

#include "Control.h"
#include "Device.h"
#include "Queries.h"

namespace ostrin {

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
  // The pointers are copied into the lambda, which runs before RunOnDevice returns.
  return RunOnDevice(index, [=] { return ReadProgramName(name, size, channel); });
}

int InProcessGetStatus(int index, int* power, int* lock) {
  return RunOnDevice(index, [=] { return ReadTunerStatus(power, lock); });
}

}  // namespace ostrin
