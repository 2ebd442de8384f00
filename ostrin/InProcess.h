// The five calls in process, each on its entry point's whole road but the library lock: open the
// tuner through kivactl, do the call's work, close (Device.h; they are defined in Device.cpp). The
// entry points (ostrin.cpp), the helper program (through the table of bridge/Bridge.h) and the
// tests run these same functions.
#pragma once

namespace ostrin {

int InProcessGetCount(int* count);
int InProcessSetPower(int index, int on);
int InProcessSetChannel(int index, int selector);
int InProcessGetProgramName(int index, char* name, int* size, int* channel);
int InProcessGetStatus(int index, int* power, int* lock);

}  // namespace ostrin
