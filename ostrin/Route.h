// Where the five calls run. The 32-bit library always calls kivactl in process. The 64-bit one
// does so where a 64-bit kivactl.dll with all eight functions is beside it; otherwise each call
// is run by the 32-bit helper program beside it, which binds the 32-bit kivactl.dll beside itself
// (bridge/Bridge.h).
#pragma once

namespace ostrin {

// Decided at the first call that passes the index check, inside the library lock, and traced
// once: win32/Route32.cpp (never) and win32/HelperProcess.cpp.
bool ThroughHelper();

// Called when the library is detached from the process, by an unload or at the process's end: the
// 64-bit library tells its helper to leave (win32/HelperProcess.cpp).
void ReleaseRoute();

}  // namespace ostrin
