// Runs another program and collects what it writes, for the wine tests that start a second host
// or tunerctl.exe.
#pragma once

#include <windows.h>

#include <string>

// Runs `exe` with `arguments` in `folder` (null: this process's), with its standard output and
// error into one pipe, and returns what it wrote once it has ended (at most a minute). *status is
// its exit status, 0xFFFF when it did not start.
inline std::string RunProgram(const std::string& exe, const std::string& arguments,
                              const char* folder, DWORD* status) {
  *status = 0xFFFF;
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return "";
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  std::string commandLine = "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments);
  PROCESS_INFORMATION started = {};
  const BOOL ok = CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                 folder, &startup, &started);
  CloseHandle(writeEnd);
  std::string output;
  char chunk[256];
  DWORD got = 0;
  while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0)
    output.append(chunk, got);
  CloseHandle(readEnd);
  if (!ok) return output;
  WaitForSingleObject(started.hProcess, 60000);
  GetExitCodeProcess(started.hProcess, status);
  CloseHandle(started.hProcess);
  CloseHandle(started.hThread);
  return output;
}
