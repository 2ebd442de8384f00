// The 64-bit ostrin.dll calls a 64-bit kivactl.dll beside it in process; otherwise its 32-bit
// helper ostrin32host.exe runs the calls with the 32-bit kivactl.dll beside it.
#include <windows.h>

#include "KivactlBinding.h"
#include "win32/Helper.h"

namespace tunerctl {

// Where the helper cannot serve, the reason in the words of ostrin's trace: the helper itself is
// asked (`ostrin32host.exe --check` binds kivactl.dll as it would for a call).
bool HelperCannotServe(const std::wstring& folder, std::string* problem) {
  unsigned long detail = 0;
  if (ostrin::BindKivactl((folder + L"kivactl.dll").c_str(), &detail) == ostrin::kKivactlBound)
    return false;
  const std::wstring helper = folder + L"ostrin32host.exe";
  std::wstring commandLine = L"\"" + helper + L"\" --check";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  long reason = 0;
  if (!CreateProcessW(helper.c_str(), &commandLine[0], nullptr, nullptr, FALSE, DETACHED_PROCESS,
                      nullptr, nullptr, &startup, &started)) {
    detail = GetLastError();
    const bool missing = GetFileAttributesW(helper.c_str()) == INVALID_FILE_ATTRIBUTES;
    reason = missing ? ostrin::kNoHelper : ostrin::kHelperDoesNotStart;
  } else {
    DWORD status = 0;
    // Waited for as ostrin.dll waits for its helper: as long as the loading of kivactl.dll takes.
    WaitForSingleObject(started.hProcess, INFINITE);
    if (GetExitCodeProcess(started.hProcess, &status)) {
      reason = static_cast<long>(status >> 16);
      detail = status & 0xFFFF;
    }
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
  }
  if (reason == ostrin::kKivactlBound) return false;
  char text[ostrin::kProblemTextSize];
  *problem = std::string("--usb: ") +
             ostrin::DescribeKivactlProblem(reason, detail, "ostrin32host.exe", 32, text);
  return true;
}

}  // namespace tunerctl
