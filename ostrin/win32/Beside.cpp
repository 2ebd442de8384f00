#include "Beside.h"

#include <windows.h>

#include <cstdio>

namespace ostrin {

std::wstring BesideThisLibrary(const wchar_t* file) {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&BesideThisLibrary), &self);
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(self, &path[0], static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of(L"\\/");
  path.resize(slash == std::wstring::npos ? 0 : slash + 1);
  return path + file;
}

void TraceLine(const char* text) {
  char line[320];
  std::snprintf(line, sizeof line, "unknown: %s", text);
  OutputDebugStringA(line);
}

}  // namespace ostrin
