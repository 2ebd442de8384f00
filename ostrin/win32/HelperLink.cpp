// The 64-bit library's side of the 32-bit helper program ostrin32host.exe, which sits beside
// ostrin.dll and loads the 32-bit kivactl.dll beside it.
//
// One helper per process, started by the first call that needs it and kept for the next ones. The
// channel is one pipe instance that only this process and its helper hold: it is created here
// (an unguessable name, first instance only, one instance, local clients only), connected here,
// and the connected end is inherited by the helper alone; nothing else can open it afterwards.
// The helper also gets a handle of this process and ends when this process ends, however it ends;
// it is besides in a job object that kills it when the job's last handle, ours, is closed.
//
// A helper found ended before a call is replaced by a fresh one for that call. Each call writes
// one request record and waits for one reply record for at most kCallBoundMs.
// A helper that dies, does not answer in time, or answers with anything but one well-formed reply
// is ended; the call fails and the next call starts a fresh helper.
#include <windows.h>
// windows.h first
#include <bcrypt.h>

#include <cstdio>
#include <string>

#include "../Route.h"
#include "Beside.h"

namespace ostrin {
namespace {

// The longest a call may take in the helper. GetProgramName is the longest legitimate one: up to
// ten attempts, each a send that kivactl may hold for its 1000 ms time-out, up to 102 receives of
// up to 10 ms each, and a 500 ms pause: 10 x 2.52 s = 25.2 s, with opening and closing besides.
// Half as much again for a loaded machine, and the helper's start-up on the first call.
constexpr DWORD kCallBoundMs = 40000;
// How long an idle helper is given to leave by itself when the library is unloaded.
constexpr DWORD kLeaveMs = 2000;

constexpr wchar_t kHelperFile[] = L"ostrin32host.exe";

struct Helper {
  HANDLE process = nullptr;
  HANDLE pipe = nullptr;   // our end: overlapped
  HANDLE event = nullptr;  // for the overlapped transfers
  HANDLE job = nullptr;
  DWORD id = 0;
};

Helper g_helper;

void Close(HANDLE* handle) {
  if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
  *handle = nullptr;
}

// Ends the helper: closing our end of the pipe lets an idle helper leave; one that has not left
// after `waitMs` is killed. Closing the job would kill it too.
void EndHelper(DWORD waitMs) {
  Close(&g_helper.pipe);
  if (g_helper.process != nullptr &&
      WaitForSingleObject(g_helper.process, waitMs) != WAIT_OBJECT_0) {
    TerminateProcess(g_helper.process, 1);
    WaitForSingleObject(g_helper.process, kLeaveMs);
  }
  Close(&g_helper.process);
  Close(&g_helper.event);
  Close(&g_helper.job);
  g_helper.id = 0;
}

void Trace(const char* format, unsigned long a, unsigned long b = 0) {
  char line[200];
  std::snprintf(line, sizeof line, format, a, b);
  TraceLine(line);
}

// Ends any helper still running when the library is unloaded or the process ends.
struct EndAtUnload {
  ~EndAtUnload() {
    if (g_helper.process != nullptr) EndHelper(kLeaveMs);
  }
} g_endAtUnload;

std::string PipeName() {
  unsigned char random[16] = {};
  BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  char name[96];
  int at = std::snprintf(name, sizeof name, "\\\\.\\pipe\\ostrin-%lu-",
                         static_cast<unsigned long>(GetCurrentProcessId()));
  for (unsigned char byte : random) at += std::snprintf(name + at, sizeof name - at, "%02x", byte);
  return name;
}

// A job that kills its processes when its last handle is closed. Null where jobs do not work.
HANDLE KillOnCloseJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Starts the helper suspended with only `inherited` inherited, puts it into the job, resumes it.
bool Launch(HANDLE clientEnd, HANDLE host) {
  const std::wstring exe = BesideThisLibrary(kHelperFile);
  wchar_t arguments[600];
  std::swprintf(arguments, sizeof arguments / sizeof arguments[0], L"\"%ls\" %lu %lu", exe.c_str(),
                static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(clientEnd)),
                static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(host)));

  // The helper writes nothing; its standard handles are the null device, not the host's.
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE nothing =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inheritable, OPEN_EXISTING, 0, nullptr);
  if (nothing == INVALID_HANDLE_VALUE) return false;
  HANDLE inherited[] = {clientEnd, host, nothing};
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nothing;
  startup.StartupInfo.hStdOutput = nothing;
  startup.StartupInfo.hStdError = nothing;
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::string list(listSize, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(&list[0]);
  DWORD flags = CREATE_SUSPENDED | DETACHED_PROCESS;  // no console: it writes nothing
  if (listSize > 0 && InitializeProcThreadAttributeList(attributes, 1, 0, &listSize)) {
    if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  sizeof inherited, nullptr, nullptr)) {
      startup.lpAttributeList = attributes;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
  }
  PROCESS_INFORMATION started = {};
  const BOOL created = CreateProcessW(exe.c_str(), arguments, nullptr, nullptr, TRUE, flags,
                                      nullptr, nullptr, &startup.StartupInfo, &started);
  if (startup.lpAttributeList != nullptr) DeleteProcThreadAttributeList(attributes);
  CloseHandle(nothing);
  if (!created) {
    Trace("OSTRIN cannot start ostrin32host.exe: error %lu", GetLastError());
    return false;
  }
  g_helper.job = KillOnCloseJob();
  if (g_helper.job != nullptr && !AssignProcessToJobObject(g_helper.job, started.hProcess)) {
    Close(&g_helper.job);  // the helper still watches this process
  }
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  g_helper.process = started.hProcess;
  g_helper.id = started.dwProcessId;
  Trace("OSTRIN started ostrin32host.exe, process %lu", started.dwProcessId);
  return true;
}

bool StartHelper() {
  const std::string name = PipeName();
  g_helper.pipe = CreateNamedPipeA(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      bridge::kReplyBytes, bridge::kReplyBytes, 0, nullptr);
  if (g_helper.pipe == INVALID_HANDLE_VALUE) {
    g_helper.pipe = nullptr;
    return false;
  }
  g_helper.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE clientEnd = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inheritable,
                                 OPEN_EXISTING, 0, nullptr);
  HANDLE host = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &host, SYNCHRONIZE,
                  TRUE, 0);
  bool started = false;
  if (g_helper.event != nullptr && clientEnd != INVALID_HANDLE_VALUE && host != nullptr) {
    OVERLAPPED connect = {};
    connect.hEvent = g_helper.event;
    const BOOL connected = ConnectNamedPipe(g_helper.pipe, &connect);
    if (connected || GetLastError() == ERROR_PIPE_CONNECTED) started = Launch(clientEnd, host);
  }
  if (clientEnd != INVALID_HANDLE_VALUE) CloseHandle(clientEnd);
  if (host != nullptr) CloseHandle(host);
  if (!started) EndHelper(0);
  return started;
}

// Starts one overlapped transfer of `length` bytes and waits for it until `deadline`
// (GetTickCount). False when the pipe fails, the helper ends or the time runs out; nothing is
// moved after it returns. *moved is the count moved; a read of a larger message fails.
bool Transfer(bool send, unsigned char* bytes, DWORD length, DWORD deadline, DWORD* moved) {
  OVERLAPPED transfer = {};
  transfer.hEvent = g_helper.event;  // reset by the operation's start
  const BOOL ok = send ? WriteFile(g_helper.pipe, bytes, length, nullptr, &transfer)
                       : ReadFile(g_helper.pipe, bytes, length, nullptr, &transfer);
  if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
  if (!ok) {  // pending: wait for it, for the helper's end or for the deadline
    const LONG left = static_cast<LONG>(deadline - GetTickCount());
    HANDLE waits[] = {g_helper.event, g_helper.process};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, left > 0 ? left : 0);
    if (woken != WAIT_OBJECT_0) {
      CancelIo(g_helper.pipe);
      GetOverlappedResult(g_helper.pipe, &transfer, moved, TRUE);
      if (woken == WAIT_TIMEOUT) Trace("OSTRIN ostrin32host.exe did not answer in %lu ms", left);
      return false;
    }
  }
  return GetOverlappedResult(g_helper.pipe, &transfer, moved, FALSE) != FALSE;
}

}  // namespace

bool ExchangeWithHelper(const bridge::Request& request, bridge::Reply* reply) {
  if (g_helper.process != nullptr && WaitForSingleObject(g_helper.process, 0) == WAIT_OBJECT_0) {
    Trace("OSTRIN ostrin32host.exe, process %lu, ended between calls; starting another",
          g_helper.id);
    EndHelper(0);
  }
  if (g_helper.process == nullptr && !StartHelper()) return false;
  const DWORD deadline = GetTickCount() + kCallBoundMs;
  unsigned char requestBytes[bridge::kRequestBytes];
  bridge::EncodeRequest(request, requestBytes);
  // One message each way; a reply message of any other size is refused.
  unsigned char replyBytes[bridge::kReplyBytes + 1];
  DWORD sent = 0, received = 0;
  const bool answered = Transfer(true, requestBytes, sizeof requestBytes, deadline, &sent) &&
                        sent == sizeof requestBytes &&
                        Transfer(false, replyBytes, sizeof replyBytes, deadline, &received) &&
                        bridge::DecodeReply(replyBytes, received, request, reply);
  if (!answered) {
    Trace("OSTRIN call %lu through ostrin32host.exe failed; the helper is ended", request.call);
    EndHelper(0);
  }
  return answered;
}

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
  char line[256];
  std::snprintf(line, sizeof line, "unknown: %s", text);
  OutputDebugStringA(line);
}

}  // namespace ostrin
