// tunerctl on Windows: varnel linked through the import table; ostrin loaded only for --usb,
// from the program's own folder, so that the program starts and answers everything else where
// ostrin.dll or the device-control library kivactl.dll it needs is missing. Text goes to a
// console as the console's own characters (WriteConsoleW), to a file or pipe as UTF-8.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "Ports.h"
#include "win32/Helper.h"

namespace tunerctl {
namespace {

std::wstring Widen(const std::string& text, UINT codePage) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), size, &wide[0], n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, &text[0], n, nullptr, nullptr);
  return text;
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

void WriteLine(DWORD which, const std::string& line) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  if (IsConsole(handle)) {
    const std::wstring wide = Widen(line + "\r\n", CP_UTF8);
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    const std::string text = line + "\r\n";
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

std::string ErrorText(const char* what, DWORD error) {
  return std::string(what) + " (error " + std::to_string(error) + ")";
}

// The folder this program was started from, with its final backslash.
std::wstring ProgramFolder() {
  std::vector<wchar_t> path(32768);  // the longest path Windows has
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  std::wstring folder(path.data(), n < path.size() ? n : 0);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

template <typename Function>
bool Bind(HMODULE module, const char* name, Function* function, std::string* problem) {
  *function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (*function == nullptr) *problem = std::string("ostrin.dll has no function ") + name;
  return *function != nullptr;
}

// Whether kivactl.dll is where ostrin.dll would look for it; looked at as a file only, so that
// none of its code runs.
bool KivactlFound() {
  const std::wstring beside = ProgramFolder() + L"kivactl.dll";
  HMODULE module = LoadLibraryExW(beside.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) module = LoadLibraryExW(L"kivactl.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module != nullptr) FreeLibrary(module);
  return module != nullptr;
}

// ostrin.dll beside this program; the search for its own import kivactl.dll starts in that same
// folder and goes on along the usual DLL search path.
bool LoadOstrin(tunerctl::TunerLibrary* library, std::string* problem) {
  const std::wstring path = ProgramFolder() + L"ostrin.dll";
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    const DWORD error = GetLastError();
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      *problem = ErrorText("--usb needs ostrin.dll beside tunerctl.exe; it is missing", error);
    } else if (error == ERROR_MOD_NOT_FOUND && !KivactlFound()) {
      *problem = ErrorText(
          "--usb needs kivactl.dll, the USB tuner's device-control library, beside ostrin.dll "
          "or on the DLL search path; it is missing",
          error);
    } else if (error == ERROR_MOD_NOT_FOUND) {
      // The file is there but does not load, as when it is built for another machine.
      *problem = ErrorText(
          "--usb: ostrin.dll or kivactl.dll does not load; both must be built for the same "
          "machine as tunerctl.exe",
          error);
    } else {
      *problem = ErrorText("ostrin.dll cannot be loaded", error);
    }
    return false;
  }
  if (HelperCannotServe(ProgramFolder(), problem)) {  // a 64-bit ostrin.dll loads without
    FreeLibrary(module);                              // kivactl.dll
    return false;
  }
  library->prefix = "OSTRIN";
  return Bind(module, "OSTRIN_GetCount", &library->getCount, problem) &&
         Bind(module, "OSTRIN_SetPower", &library->setPower, problem) &&
         Bind(module, "OSTRIN_SetChannel", &library->setChannel, problem) &&
         Bind(module, "OSTRIN_GetProgramName", &library->getProgramName, problem) &&
         Bind(module, "OSTRIN_GetStatus", &library->getStatus, problem);
}

// One argument of a command line, quoted as the C runtime's parser reads it back: backslashes
// are literal except before a quote, which they and the quote then escape.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// Runs `program` with this process's standard handles, in a job that ends it (and whatever it
// started) when this process ends, and waits for it.
bool RunInJob(const std::vector<std::string>& program, int* status, std::string* problem) {
  std::wstring commandLine;
  for (const std::string& word : program) {
    commandLine += (commandLine.empty() ? L"" : L" ") + QuoteArgument(Widen(word, CP_ACP));
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* const handles[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
  const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    *handles[i] = GetStdHandle(which[i]);
    SetHandleInformation(*handles[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != nullptr) {
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &started)) {
    *problem = ErrorText("CreateProcess failed", GetLastError());
    if (job != nullptr) CloseHandle(job);
    return false;
  }
  // Outside a job (a job of tunerctl's own that allows none inside it), the program still runs.
  if (job != nullptr) AssignProcessToJobObject(job, started.hProcess);
  ResumeThread(started.hThread);
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);
  *status = static_cast<int>(code);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  if (job != nullptr) CloseHandle(job);
  return true;
}

class System : public PortsAndClock {
 public:
  bool OpenLibrary(bool usb, TunerLibrary* library, std::string* problem) override {
    if (usb) return LoadOstrin(library, problem);
    *library = SerialLibrary();
    return true;
  }
  bool HasUsb() override { return true; }
  AddressForm Addresses() override { return AddressForm::kComPort; }
  std::string Cp932ToUtf8(const std::string& text) override { return Utf8(Widen(text, 932)); }
  void WriteOut(const std::string& line) override { WriteLine(STD_OUTPUT_HANDLE, line); }
  void WriteErr(const std::string& line) override { WriteLine(STD_ERROR_HANDLE, line); }
  bool ErrIsTerminal() override { return IsConsole(GetStdHandle(STD_ERROR_HANDLE)); }
  bool RunInstead(const std::vector<std::string>& program, int* status,
                  std::string* problem) override {
    return RunInJob(program, status, problem);
  }
};

}  // namespace

std::unique_ptr<Platform> MakeSystem() {
  return std::unique_ptr<Platform>(new System());
}

}  // namespace tunerctl
