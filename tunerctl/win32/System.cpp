// tunerctl on Windows: varnel linked through the import table; ostrin loaded only for --usb,
// from the program's own folder, so that the program starts and answers everything else where
// ostrin.dll or the device-control library kivactl.dll it needs is missing. Text goes to a
// console as the console's own characters (WriteConsoleW), to a file or pipe as UTF-8.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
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

// Whether `text` ends with `end`, a lower-case ASCII extension, in any case (as the file system
// compares names). By hand: Windows XP has no CompareStringOrdinal.
bool EndsWith(const std::wstring& text, const wchar_t* end) {
  const std::wstring tail(end);
  if (text.size() < tail.size()) return false;
  const size_t from = text.size() - tail.size();
  for (size_t i = 0; i < tail.size(); ++i) {
    const wchar_t c = text[from + i];
    if ((c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c) != tail[i]) return false;
  }
  return true;
}

// As CreateProcess finds a program named without a folder: ".exe" added when it has no
// extension, looked for along the search path. Found, a program is a file that starts as one
// ("MZ") or a batch file that cmd.exe runs.
ProgramCheck FindOnSearchPath(const std::string& name) {
  ProgramCheck check;
  std::vector<wchar_t> path(32768);
  const std::wstring wide = Widen(name, CP_UTF8);
  if (wide.empty() || SearchPathW(nullptr, wide.c_str(), L".exe", static_cast<DWORD>(path.size()),
                                  path.data(), nullptr) == 0) {
    check.startable = Startable::kNotFound;
    check.reason = ErrorText("no such file on the search path", GetLastError());
    return check;
  }
  const std::wstring found(path.data());
  const DWORD attributes = GetFileAttributesW(found.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    check.startable = Startable::kNotRunnable;
    check.reason = Utf8(found) + " is a folder";
    return check;
  }
  if (EndsWith(found, L".bat") || EndsWith(found, L".cmd")) return check;
  const HANDLE file = CreateFileW(found.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  char magic[2] = {};
  DWORD read = 0;
  const bool opened = file != INVALID_HANDLE_VALUE;
  const DWORD error = opened ? 0 : GetLastError();
  if (opened) {
    ReadFile(file, magic, sizeof magic, &read, nullptr);
    CloseHandle(file);
  }
  if (!opened) {
    check.startable = Startable::kNotRunnable;
    check.reason = ErrorText((Utf8(found) + " cannot be read").c_str(), error);
  } else if (read != 2 || magic[0] != 'M' || magic[1] != 'Z') {
    check.startable = Startable::kNotRunnable;
    check.reason = Utf8(found) + " is not a Windows program";
  }
  return check;
}

ProgramCheck Failed(Startable startable, const std::string& reason) {
  ProgramCheck failure;
  failure.startable = startable;
  failure.reason = reason;
  return failure;
}

// A job that ends the program (and whatever it started) when this process ends; null, with
// `*failure` saying why, when none can be made.
HANDLE KillOnCloseJob(ProgramCheck* failure) {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    *failure = Failed(Startable::kNotWrapped,
                      ErrorText("no job object to end it with tunerctl", GetLastError()));
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    *failure = Failed(Startable::kNotWrapped,
                      ErrorText("its job object cannot end it with tunerctl", GetLastError()));
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Runs `program` with this process's standard handles, in a job that ends it (and whatever it
// started) when this process ends, and waits for it. Without that job it does not run: a
// program that outlived a tunerctl its server has stopped would hold the tuner's stream.
bool RunInJob(const std::vector<std::string>& program, int* status, ProgramCheck* failure) {
  std::wstring commandLine;
  for (const std::string& word : program) {
    commandLine += (commandLine.empty() ? L"" : L" ") + QuoteArgument(Widen(word, CP_UTF8));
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
  const HANDLE job = KillOnCloseJob(failure);
  if (job == nullptr) return false;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &started)) {
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    *failure = Failed(missing ? Startable::kNotFound : Startable::kNotRunnable,
                      ErrorText("CreateProcess failed", error));
    CloseHandle(job);
    return false;
  }
  if (!AssignProcessToJobObject(job, started.hProcess)) {
    *failure =
        Failed(Startable::kNotWrapped,
               ErrorText("it cannot be put in a job that ends it with tunerctl", GetLastError()));
    TerminateProcess(started.hProcess, 1);  // still suspended: it has run nothing
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    CloseHandle(job);
    return false;
  }
  ResumeThread(started.hThread);
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);
  *status = static_cast<int>(code);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  CloseHandle(job);
  return true;
}

// The end notice: a console's Ctrl+C, Ctrl+Break or close runs the handler on a thread of its
// own, which writes the step's line and lets the default handler end the process.
std::atomic<const EndNotice*> g_endNotice{nullptr};
std::atomic<ULONGLONG> g_armedAt{0};

BOOL WINAPI OnConsoleEnd(DWORD event) {
  const EndNotice* notice = g_endNotice.load();
  if (notice == nullptr || notice->step == nullptr) return FALSE;
  const size_t step = static_cast<size_t>(notice->step->load());
  if (step < notice->lines.size()) {
    const char* what = event == CTRL_C_EVENT       ? "Ctrl+C"
                       : event == CTRL_BREAK_EVENT ? "Ctrl+Break"
                                                   : "console closed";
    WriteLine(STD_ERROR_HANDLE, notice->lines[step] +
                                    std::to_string((GetTickCount64() - g_armedAt) / 1000) + " s (" +
                                    what + ")");
  }
  return FALSE;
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
  ProgramCheck FindProgram(const std::string& name) override { return FindOnSearchPath(name); }
  bool RunInstead(const std::vector<std::string>& program, int* status,
                  ProgramCheck* failure) override {
    return RunInJob(program, status, failure);
  }
  void TellIfEnded(const EndNotice* notice) override {
    g_armedAt = GetTickCount64();
    g_endNotice = notice;
    SetConsoleCtrlHandler(OnConsoleEnd, notice != nullptr);
  }
};

}  // namespace

// The command line as Windows keeps it, in UTF-16, as UTF-8: a path outside the code page (a
// capture program in a folder named in another script) reaches CreateProcessW whole.
std::vector<std::string> CommandLine(int, char**) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; words != nullptr && i < count; ++i) args.push_back(Utf8(words[i]));
  if (words != nullptr) LocalFree(words);
  return args;
}

std::unique_ptr<Platform> MakeSystem() {
  return std::unique_ptr<Platform>(new System());
}

}  // namespace tunerctl
