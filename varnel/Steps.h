// The four entry points that use a port, each as a step on an open port: its failure code,
// whether its arguments can be used, and its command exchanges. varnel.cpp runs a step on the
// port it opens for one call; tunerctl runs its command's steps on the one port it holds for the
// whole command. Both take them from here, so that a step has one copy.
#pragma once

#include "../include/varnel.h"
#include "CommPort/CCommPort.h"
#include "Exchange.h"
#include "Queries.h"

namespace varnel {

struct PowerStep {
  static constexpr int kFailure = VARNEL_ERROR_SET_POWER;
  int on;
  bool Usable() const { return true; }
  int operator()(CCommPort& port) const { return SwitchPower(port, on); }
};

struct ChannelStep {
  static constexpr int kFailure = VARNEL_ERROR_SET_CHANNEL;
  int selector;
  bool Usable() const { return true; }
  int operator()(CCommPort& port) const { return SelectChannel(port, selector); }
};

struct ProgramNameStep {
  static constexpr int kFailure = VARNEL_ERROR_GET_PROGRAM_NAME;
  char* name;
  int* size;
  int* channel;
  bool Usable() const { return name != nullptr && size != nullptr && channel != nullptr; }
  int operator()(CCommPort& port) const { return ReadProgramName(port, name, size, channel); }
};

struct StatusStep {
  static constexpr int kFailure = VARNEL_ERROR_GET_STATUS;
  int* power;
  int* lock;
  bool Usable() const { return true; }
  int operator()(CCommPort& port) const { return ReadTunerStatus(port, power, lock); }
};

}  // namespace varnel
