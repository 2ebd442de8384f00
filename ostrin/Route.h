// Where the five calls run. The 32-bit library always calls kivactl in process. The 64-bit one
// does so where a 64-bit kivactl.dll is beside it; otherwise each call is run by the 32-bit
// helper program beside it, which loads the 32-bit kivactl.dll (bridge/).
#pragma once

#include "bridge/Message.h"

namespace ostrin {

// Decided at the first call, inside the library lock, and traced once.
bool ThroughHelper();

// The platform's half of a call through the helper: sends the request and waits, for a bounded
// time, for a reply accepted by DecodeReply. False when the helper cannot be started, dies, does
// not answer in time or answers wrongly; the helper is then ended and the next call starts
// another.
bool ExchangeWithHelper(const bridge::Request& request, bridge::Reply* reply);

// The entry points' work through the helper, inside the library lock: the same results and the
// same writes to the caller's variables as in process. When the exchange fails the call gives its
// failure code and writes nothing but the 0 GetCount writes to *count before asking.
int HelperGetCount(int* count);
int HelperSetPower(int index, int on);
int HelperSetChannel(int index, int selector);
int HelperGetProgramName(int index, char* name, int* size, int* channel);
int HelperGetStatus(int index, int* power, int* lock);

}  // namespace ostrin
