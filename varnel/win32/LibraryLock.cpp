// The library lock of varnel.dll: one critical section, alive from process attach to detach.
#include <windows.h>

#include "../Platform.h"

namespace varnel {
namespace platform {
namespace {

CRITICAL_SECTION g_libraryLock;

}  // namespace

void EnterLibraryLock() {
  EnterCriticalSection(&g_libraryLock);
}

void LeaveLibraryLock() {
  LeaveCriticalSection(&g_libraryLock);
}

}  // namespace platform
}  // namespace varnel

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&varnel::platform::g_libraryLock);
  if (reason == DLL_PROCESS_DETACH) DeleteCriticalSection(&varnel::platform::g_libraryLock);
  return TRUE;
}
