// The 64-bit library binds kivactl.dll at the first call instead of through its import table: a
// 64-bit kivactl.dll beside ostrin.dll is loaded and its eight functions are called in process
// through the definitions below; any other (a 32-bit one, as the device's maker ships it, or
// none) leaves the calls to the 32-bit helper (HelperLink.cpp). The choice is traced once.
#include <windows.h>

#include <cstdio>
#include <string>

#include "../Route.h"
#include "../kivactl.h"
#include "Beside.h"

namespace ostrin {
namespace {

struct Kivactl {
  int(KIVACTL_CALL* getEnumDevice)(int*);
  int(KIVACTL_CALL* setGetEnumDevice)(int);
  int(KIVACTL_CALL* initialize)();
  int(KIVACTL_CALL* uninitialize)();
  int(KIVACTL_CALL* setPower)(int, int);
  int(KIVACTL_CALL* sendRemoteCommand)(int, unsigned short);
  int(KIVACTL_CALL* getStatus)(int, unsigned char*, unsigned char*, unsigned char*);
  int(KIVACTL_CALL* accessFlashRom)(int, char*, int, int, unsigned*);
};

Kivactl g_kivactl = {};
enum class Choice { kUndecided, kInProcess, kHelper };
Choice g_choice = Choice::kUndecided;

template <typename Function>
bool Bind(HMODULE module, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *function != nullptr;
}

// Loads the kivactl.dll beside this library, if it is one this process can load and it has all
// eight functions. The library stays loaded until the process ends.
bool LoadKivactlInProcess(DWORD* error) {
  const std::wstring path = BesideThisLibrary(L"kivactl.dll");
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    *error = GetLastError();
    return false;
  }
  Kivactl k = {};
  if (Bind(module, "DevCtrl_GetEnumDevice", &k.getEnumDevice) &&
      Bind(module, "DevCtrl_SetGetEnumDevice", &k.setGetEnumDevice) &&
      Bind(module, "KivaDevCtrl_Initialize", &k.initialize) &&
      Bind(module, "KivaDevCtrl_Uninitialize", &k.uninitialize) &&
      Bind(module, "KivaDevCtrl_SetSTi7710Power", &k.setPower) &&
      Bind(module, "KivaDevCtrl_SendRemoteCommand", &k.sendRemoteCommand) &&
      Bind(module, "KivaDevCtrl_GetStatus", &k.getStatus) &&
      Bind(module, "KivaDevCtrl_AccessFlashROM", &k.accessFlashRom)) {
    g_kivactl = k;
    return true;
  }
  *error = ERROR_PROC_NOT_FOUND;
  FreeLibrary(module);
  return false;
}

}  // namespace

bool ThroughHelper() {
  if (g_choice == Choice::kUndecided) {
    DWORD error = 0;
    if (LoadKivactlInProcess(&error)) {
      g_choice = Choice::kInProcess;
      TraceLine("OSTRIN kivactl.dll in process (64-bit, beside ostrin.dll)");
    } else {
      g_choice = Choice::kHelper;
      char line[160];
      std::snprintf(line, sizeof line,
                    "OSTRIN kivactl.dll through the 32-bit helper ostrin32host.exe (no 64-bit "
                    "kivactl.dll beside ostrin.dll: error %lu)",
                    static_cast<unsigned long>(error));
      TraceLine(line);
    }
  }
  return g_choice == Choice::kHelper;
}

}  // namespace ostrin

// The eight kivactl functions of the core, called only once ThroughHelper chose the process.
extern "C" {

int KIVACTL_CALL DevCtrl_GetEnumDevice(int* count) {
  return ostrin::g_kivactl.getEnumDevice(count);
}

int KIVACTL_CALL DevCtrl_SetGetEnumDevice(int index) {
  return ostrin::g_kivactl.setGetEnumDevice(index);
}

int KIVACTL_CALL KivaDevCtrl_Initialize() {
  return ostrin::g_kivactl.initialize();
}

int KIVACTL_CALL KivaDevCtrl_Uninitialize() {
  return ostrin::g_kivactl.uninitialize();
}

int KIVACTL_CALL KivaDevCtrl_SetSTi7710Power(int unit, int on) {
  return ostrin::g_kivactl.setPower(unit, on);
}

int KIVACTL_CALL KivaDevCtrl_SendRemoteCommand(int unit, unsigned short key) {
  return ostrin::g_kivactl.sendRemoteCommand(unit, key);
}

int KIVACTL_CALL KivaDevCtrl_GetStatus(int unit, unsigned char* status, unsigned char* second,
                                       unsigned char* third) {
  return ostrin::g_kivactl.getStatus(unit, status, second, third);
}

int KIVACTL_CALL KivaDevCtrl_AccessFlashROM(int direction, char* buffer, int length, int fourth,
                                            unsigned* transferred) {
  return ostrin::g_kivactl.accessFlashRom(direction, buffer, length, fourth, transferred);
}

}  // extern "C"
