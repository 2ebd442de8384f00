#include "Beside.h"

#include <windows.h>

#include <cwchar>

#include "Format.h"

namespace ostrin {

namespace {

wchar_t g_paths[2][kPathSize];

}  // namespace

wchar_t* PathBuffer(int which) {
  return g_paths[which];
}

bool BesideThisLibrary(const wchar_t* file, wchar_t* path) {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&TraceLine), &self)) {
    return false;
  }
  const DWORD length = GetModuleFileNameW(self, path, kPathSize);
  if (length == 0) return false;
  const std::size_t fileLength = std::wcslen(file);
  std::size_t slash = length;
  while (slash > 0 && path[slash - 1] != L'\\' && path[slash - 1] != L'/') --slash;
  if (length >= kPathSize || slash == 0 || slash + fileLength >= kPathSize) {
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  for (std::size_t i = 0; i <= fileLength; ++i) path[slash + i] = file[i];
  return true;
}

KivactlProblem BindKivactlBeside(unsigned long* detail) {
  wchar_t* path = PathBuffer(0);
  if (BesideThisLibrary(L"kivactl.dll", path)) return BindKivactl(path, detail);
  *detail = GetLastError();
  return kNoFolder;
}

void TraceLine(const char* text) {
  char line[320];
  tuners::FormatText(line, sizeof line, "unknown: %s", text);
  OutputDebugStringA(line);
}

}  // namespace ostrin
