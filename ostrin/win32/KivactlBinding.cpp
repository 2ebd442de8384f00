#include "KivactlBinding.h"

#include <windows.h>

#include "../kivactl.h"

namespace ostrin {

const char* const kKivactlNames[kKivactlFunctions] = {
    "DevCtrl_GetEnumDevice",    "DevCtrl_SetGetEnumDevice",    "KivaDevCtrl_Initialize",
    "KivaDevCtrl_Uninitialize", "KivaDevCtrl_SetSTi7710Power", "KivaDevCtrl_SendRemoteCommand",
    "KivaDevCtrl_GetStatus",    "KivaDevCtrl_AccessFlashROM",
};

namespace {

// The bound functions, in the order of kKivactlNames; all null until every one is found.
FARPROC g_bound[kKivactlFunctions] = {};

template <typename Function>
Function Bound(int which) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(g_bound[which]));
}

}  // namespace

KivactlProblem BindKivactl(const std::wstring& path, unsigned long* detail) {
  *detail = 0;
  if (g_bound[0] != nullptr) return kKivactlBound;
  // A DLL that is missing, damaged or built for another machine fails the call; the loader shows
  // no box that somebody would have to dismiss. The error mode is this thread's: the host's other
  // threads keep theirs.
  DWORD mode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &mode);
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD error = GetLastError();
  SetThreadErrorMode(mode, nullptr);
  if (module == nullptr) {
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return kKivactlMissing;
    *detail = error;
    return kKivactlNotLoadable;
  }
  FARPROC found[kKivactlFunctions] = {};
  for (int i = 0; i < kKivactlFunctions; ++i) {
    found[i] = GetProcAddress(module, kKivactlNames[i]);
    if (found[i] == nullptr) {  // every one counts: a call must never go through a null pointer
      FreeLibrary(module);
      *detail = static_cast<unsigned long>(i);
      return kKivactlLacksFunction;
    }
  }
  for (int i = 0; i < kKivactlFunctions; ++i) g_bound[i] = found[i];
  return kKivactlBound;
}

namespace {

void Replace(std::string* text, const std::string& placeholder, const std::string& value) {
  const size_t at = text->find(placeholder);
  if (at != std::string::npos) text->replace(at, placeholder.size(), value);
}

}  // namespace

std::string DescribeKivactlProblem(long problem, unsigned long detail, const char* program,
                                   int bits) {
  std::string text = "kivactl.dll beside {program} is ready";
  for (const Reason& reason : kReasons) {
    if (reason.problem == problem && (reason.detail == 0 || reason.detail == detail)) {
      text = reason.text;
      break;
    }
  }
  Replace(&text, "{program}", program);
  Replace(&text, "{machine}", bits == 32 ? "32-bit x86" : "64-bit x64");
  Replace(&text, "{n}", std::to_string(detail));
  Replace(&text, "{name}", detail < kKivactlFunctions ? kKivactlNames[detail] : "?");
  return text;
}

}  // namespace ostrin

// The eight kivactl functions of the core, called only once BindKivactl has bound them.
extern "C" {

int KIVACTL_CALL DevCtrl_GetEnumDevice(int* count) {
  return ostrin::Bound<int(KIVACTL_CALL*)(int*)>(0)(count);
}

int KIVACTL_CALL DevCtrl_SetGetEnumDevice(int index) {
  return ostrin::Bound<int(KIVACTL_CALL*)(int)>(1)(index);
}

int KIVACTL_CALL KivaDevCtrl_Initialize() {
  return ostrin::Bound<int(KIVACTL_CALL*)()>(2)();
}

int KIVACTL_CALL KivaDevCtrl_Uninitialize() {
  return ostrin::Bound<int(KIVACTL_CALL*)()>(3)();
}

int KIVACTL_CALL KivaDevCtrl_SetSTi7710Power(int unit, int on) {
  return ostrin::Bound<int(KIVACTL_CALL*)(int, int)>(4)(unit, on);
}

int KIVACTL_CALL KivaDevCtrl_SendRemoteCommand(int unit, unsigned short key) {
  return ostrin::Bound<int(KIVACTL_CALL*)(int, unsigned short)>(5)(unit, key);
}

int KIVACTL_CALL KivaDevCtrl_GetStatus(int unit, unsigned char* status, unsigned char* second,
                                       unsigned char* third) {
  using Function = int(KIVACTL_CALL*)(int, unsigned char*, unsigned char*, unsigned char*);
  return ostrin::Bound<Function>(6)(unit, status, second, third);
}

int KIVACTL_CALL KivaDevCtrl_AccessFlashROM(int direction, char* buffer, int length, int fourth,
                                            unsigned* transferred) {
  using Function = int(KIVACTL_CALL*)(int, char*, int, int, unsigned*);
  return ostrin::Bound<Function>(7)(direction, buffer, length, fourth, transferred);
}

}  // extern "C"
