// The platform services of ostrin on Windows: the pause, the library lock and the DLL's
// attach/detach.
#include "../Platform.h"

#include "../Route.h"

#include <windows.h>

namespace ostrin {

namespace {
CRITICAL_SECTION g_libraryLock;
}  // namespace

void PauseMilliseconds(unsigned milliseconds) {
  Sleep(milliseconds);
}

void EnterLibraryLock() {
  EnterCriticalSection(&g_libraryLock);
}

void LeaveLibraryLock() {
  LeaveCriticalSection(&g_libraryLock);
}

}  // namespace ostrin

// The library lock lives from process attach to process detach; at detach the road of the calls
// is released (the 64-bit library's helper told to leave).
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&ostrin::g_libraryLock);
  if (reason == DLL_PROCESS_DETACH) {
    ostrin::ReleaseRoute();
    DeleteCriticalSection(&ostrin::g_libraryLock);
  }
  return TRUE;
}
