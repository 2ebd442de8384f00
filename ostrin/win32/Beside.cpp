/*
 * Builds full paths to files in the folder of the module holding this code, turns over-long paths
 * into a form the system starts programs from, and binds kivactl.dll from that folder. The three
 * path buffers are static and reached through PathBuffer. StartableForm uses buffer 2 as scratch,
 * so no caller may keep a path there across that call.
 */
#include "Beside.h"

#include <windows.h>

#include <cwchar>

#include "Format.h"

namespace ostrin {

namespace {

wchar_t g_paths[3][kPathSize];

}  // namespace

wchar_t* PathBuffer(int which) {
  return g_paths[which];
}

bool BesideThisLibrary(const wchar_t* file, wchar_t* path) {
  HMODULE self = nullptr;
  // The address of TraceLine names the module this code is linked into, and no reference is added
  // that would need releasing.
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
  // A length of kPathSize means the name was cut, and a slash of 0 means there is no folder. For
  // example, "C:\x\ostrin.dll" gives a slash of 5, and "kivactl.dll" then ends at 16.
  if (length >= kPathSize || slash == 0 || slash + fileLength >= kPathSize) {
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  for (std::size_t i = 0; i <= fileLength; ++i) path[slash + i] = file[i];
  return true;
}

bool StartableForm(wchar_t* path) {
  std::size_t length = std::wcslen(path);
  if (length < MAX_PATH) return true;
  // The folders' short names, where the volume keeps them, make the same path short enough.
  wchar_t* shortForm = PathBuffer(2);
  const DWORD shortLength = GetShortPathNameW(path, shortForm, kPathSize);
  if (shortLength != 0 && shortLength < MAX_PATH) {
    std::wmemcpy(path, shortForm, shortLength + 1);
    return true;
  }
  if (std::wcsncmp(path, L"\\\\?\\", 4) == 0) return true;
  const bool unc = path[0] == L'\\' && path[1] == L'\\';
  const wchar_t* prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
  const std::size_t skip = unc ? 1 : 0;  // "\\server" becomes "\\?\UNC\server"
  // For "\\srv\s", the seven-character prefix overwrites its first backslash, so six characters
  // are added and the result is "\\?\UNC\srv\s".
  const std::size_t added = std::wcslen(prefix) - skip;
  if (length + added >= kPathSize) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  // The move includes the NUL, and the check above keeps it inside kPathSize.
  std::wmemmove(path + added, path, length + 1);
  std::wmemcpy(path, prefix, std::wcslen(prefix));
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
