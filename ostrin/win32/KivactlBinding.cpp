#include "KivactlBinding.h"

#include <windows.h>

#include <cstring>

#include "../kivactl.h"
#include "Format.h"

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

KivactlProblem BindKivactl(const wchar_t* path, unsigned long* detail) {
  *detail = 0;
  if (g_bound[0] != nullptr) return kKivactlBound;
  // A DLL that is missing, damaged or built for another machine fails the call; the loader shows
  // no box that somebody would have to dismiss. The error mode is this thread's: the host's other
  // threads keep theirs.
  DWORD mode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &mode);
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD error = GetLastError();
  SetThreadErrorMode(mode, nullptr);
  if (module == nullptr) {
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return kKivactlMissing;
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

// The value of one placeholder of a reason's text, or null for a character of the text itself.
const char* Placeholder(const char* at, const char* program, int bits, const char* number,
                        unsigned long detail, std::size_t* length) {
  struct Name {
    const char* name;
    const char* value;
  };
  const Name names[] = {
      {"{program}", program},
      {"{machine}", bits == 32 ? "32-bit x86" : "64-bit x64"},
      {"{n}", number},
      {"{name}", detail < kKivactlFunctions ? kKivactlNames[detail] : "?"},
  };
  for (const Name& name : names) {
    *length = std::strlen(name.name);
    if (std::strncmp(at, name.name, *length) == 0) return name.value;
  }
  return nullptr;
}

}  // namespace

const char* DescribeKivactlProblem(long problem, unsigned long detail, const char* program,
                                   int bits, char* text) {
  const char* reasonText = "kivactl.dll beside {program} is ready";
  for (const Reason& reason : kReasons) {
    if (reason.problem == problem && (reason.detail == 0 || reason.detail == detail)) {
      reasonText = reason.text;
      break;
    }
  }
  char number[16];
  tuners::FormatText(number, sizeof number, "%lu", detail);
  std::size_t used = 0;
  for (const char* at = reasonText; *at != '\0';) {
    std::size_t length = 0;
    const char* value = Placeholder(at, program, bits, number, detail, &length);
    if (value == nullptr) {
      value = at;
      length = 1;
    } else {
      at += length;
      length = std::strlen(value);
    }
    if (value == at) ++at;
    for (std::size_t i = 0; i < length && used + 1 < kProblemTextSize; ++i) text[used++] = value[i];
  }
  text[used] = '\0';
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
