#include "Beside.h"

#include <windows.h>

#include <cstdio>

namespace ostrin {

bool BesideThisLibrary(const wchar_t* file, std::wstring* path) {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&TraceLine), &self)) {
    return false;
  }
  std::wstring own(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(self, &own[0], static_cast<DWORD>(own.size()));
    if (length == 0) return false;
    if (length < own.size()) {
      own.resize(length);
      break;
    }
    own.resize(own.size() * 2);
  }
  const size_t slash = own.find_last_of(L"\\/");
  if (slash == std::wstring::npos) {
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  *path = own.substr(0, slash + 1) + file;
  return true;
}

KivactlProblem BindKivactlBeside(unsigned long* detail) {
  std::wstring path;
  if (BesideThisLibrary(L"kivactl.dll", &path)) return BindKivactl(path, detail);
  *detail = GetLastError();
  return kNoFolder;
}

void TraceLine(const char* text) {
  char line[320];
  std::snprintf(line, sizeof line, "unknown: %s", text);
  OutputDebugStringA(line);
}

}  // namespace ostrin
