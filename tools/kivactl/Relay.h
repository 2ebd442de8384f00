// The stand-in's relay, for a stand-in loaded by another process than the test's: the 32-bit
// kivactl.dll beside the 64-bit ostrin.dll's helper program. With KIVASIM_RELAY naming a pipe in
// its environment, that stand-in simulates nothing itself: it passes every kivactl call, with the
// values of its output variables, to the stand-in loaded by the test program (which serves the
// pipe after KivaSim_ServeRelay), and copies the values back. The test then sets the device up
// and reads its call log through its own KivaSim_ controls, and the simulated device outlives any
// helper, as a real one would.
#pragma once

namespace kivasim {

enum RelayFunction {
  kGetEnumDevice,
  kSetGetEnumDevice,
  kInitialize,
  kUninitialize,
  kSetPower,
  kSendRemoteCommand,
  kGetStatus,
  kAccessFlashRom,
};

struct RelayCall {
  int function;
  int arguments[3];  // the integer arguments, in order
  int count;         // *count of GetEnumDevice
  unsigned transferred;
  unsigned char status[3];
  char buffer[128];  // the pipe's bytes: sent, or the receive buffer
};

// True where this stand-in passes its calls on (KIVASIM_RELAY was set when it was loaded).
bool Relayed();

// Passes one call on and waits for it to be done; `call` then holds the outputs. -1 when the
// relay's pipe cannot be reached.
int Relay(RelayCall* call);

// Runs one relayed call on this process's simulated device (defined in kivactl.cpp).
int Perform(RelayCall* call);

}  // namespace kivasim
