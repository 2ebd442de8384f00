// The 64-bit library's side of the 32-bit helper program ostrin32host.exe, which sits beside
// ostrin.dll and loads the 32-bit kivactl.dll beside it.
//
// One helper per process, started by the first call that needs it and kept for the next ones. The
// channel (Channel.h) is a page of memory and two events, all unnamed, created here and inherited
// by the helper alone: nothing else can reach them. The helper also gets a handle of this process
// and ends when this process ends, however it ends; it is besides in a job object that kills it
// when the job's last handle, ours, is closed.
//
// Each call posts one request record and waits for one reply record. A helper that has not taken
// the request within kTakeBoundMs (it did not start, or hangs before it takes it) is ended; once
// taken, the call runs until the helper answers or ends, however long kivactl takes, as in
// process. The reply is copied out of the page before it is checked, since the helper may still
// change the page's bytes. A helper found ended before it took a call's request is replaced by a
// fresh one for that call.
// A helper that dies during a call, does not take it in time, or answers with anything but one
// well-formed reply is ended; the call fails and the next call starts a fresh helper. A helper
// that cannot bind kivactl.dll says why at once and is kept: it tries again at the next call.
// Whenever the helper cannot serve a call, one trace line says why.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../Route.h"
#include "Beside.h"
#include "Channel.h"
#include "KivactlBinding.h"

namespace ostrin {
namespace {

// The longest a helper may take to take a request: its start-up on a loaded machine, with the
// loading of kivactl.dll, or no time at all for one that is already waiting. Nothing bounds the
// call itself once taken (in process nothing does either).
constexpr DWORD kTakeBoundMs = 20000;
// How long an idle helper is given to leave by itself when the library is unloaded.
constexpr DWORD kLeaveMs = 2000;

constexpr wchar_t kHelperFile[] = L"ostrin32host.exe";

struct Helper {
  HANDLE process = nullptr;
  HANDLE section = nullptr;
  channel::Page* page = nullptr;
  HANDLE requestPosted = nullptr;  // wakes the helper
  HANDLE replyPosted = nullptr;    // wakes us
  HANDLE job = nullptr;
  DWORD id = 0;
  LONG sequence = 0;  // of the last request posted; the page's own count is the helper's to spoil
};

Helper g_helper;

void Close(HANDLE* handle) {
  if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
  *handle = nullptr;
}

LONG Next(LONG sequence) {
  return static_cast<LONG>(static_cast<ULONG>(sequence) + 1);
}

// Ends the helper: an idle one is told to leave when `waitMs` is not 0; one that has not left
// after `waitMs` is killed. Closing the job would kill it too.
void EndHelper(DWORD waitMs) {
  if (g_helper.process != nullptr && g_helper.page != nullptr && waitMs != 0) {
    InterlockedExchange(&g_helper.page->leave, 1);
    g_helper.sequence = Next(g_helper.sequence);
    channel::Post(&g_helper.page->requests, g_helper.sequence, &g_helper.page->helperAsleep,
                  g_helper.requestPosted);
  }
  if (g_helper.process != nullptr &&
      WaitForSingleObject(g_helper.process, waitMs) != WAIT_OBJECT_0) {
    TerminateProcess(g_helper.process, 1);
    WaitForSingleObject(g_helper.process, kLeaveMs);
  }
  Close(&g_helper.process);
  if (g_helper.page != nullptr) UnmapViewOfFile(g_helper.page);
  g_helper.page = nullptr;
  Close(&g_helper.section);
  Close(&g_helper.requestPosted);
  Close(&g_helper.replyPosted);
  Close(&g_helper.job);
  g_helper.id = 0;
  g_helper.sequence = 0;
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

unsigned long Number(HANDLE handle) {
  return static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(handle));
}

// Our objects are not inheritable: the helper is given inheritable copies, closed again once it
// has started, so that no other program this process starts can inherit them.
HANDLE InheritableCopy(HANDLE handle, DWORD access, DWORD options) {
  HANDLE copy = nullptr;
  if (handle == nullptr || !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy,
                                            access, TRUE, options)) {
    return nullptr;
  }
  return copy;
}

// Starts the helper suspended with only `channel` (the section, the request event, the reply
// event, this process) and the null device inherited, puts it into the job, resumes it.
bool Launch(HANDLE (&channel)[4]) {
  const std::wstring exe = BesideThisLibrary(kHelperFile);
  wchar_t arguments[600];
  std::swprintf(arguments, sizeof arguments / sizeof arguments[0], L"\"%ls\" %lu %lu %lu %lu",
                exe.c_str(), Number(channel[0]), Number(channel[1]), Number(channel[2]),
                Number(channel[3]));

  // The helper writes nothing; its standard handles are the null device, not the host's.
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE nothing =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inheritable, OPEN_EXISTING, 0, nullptr);
  if (nothing == INVALID_HANDLE_VALUE) return false;
  HANDLE inherited[] = {channel[0], channel[1], channel[2], channel[3], nothing};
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
    const DWORD error = GetLastError();
    const bool missing = GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES;
    const std::string line =
        "OSTRIN cannot run the call: " +
        DescribeKivactlProblem(missing ? kNoHelper : kHelperDoesNotStart, error, "ostrin.dll", 64);
    TraceLine(line.c_str());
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
  g_helper.section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(channel::Page), nullptr);
  if (g_helper.section != nullptr) {
    g_helper.page = static_cast<channel::Page*>(MapViewOfFile(
        g_helper.section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(channel::Page)));
  }
  g_helper.requestPosted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_helper.replyPosted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE channel[] = {
      InheritableCopy(g_helper.section, 0, DUPLICATE_SAME_ACCESS),
      InheritableCopy(g_helper.requestPosted, SYNCHRONIZE, 0),
      InheritableCopy(g_helper.replyPosted, EVENT_MODIFY_STATE, 0),
      InheritableCopy(GetCurrentProcess(), SYNCHRONIZE, 0),
  };
  bool started = g_helper.page != nullptr;
  for (HANDLE handle : channel) started = started && handle != nullptr;
  started = started && Launch(channel);
  for (HANDLE handle : channel) {
    if (handle != nullptr) CloseHandle(handle);
  }
  if (!started) EndHelper(0);
  return started;
}

}  // namespace

bool ExchangeWithHelper(const bridge::Request& request, bridge::Reply* reply) {
  unsigned char requestBytes[bridge::kRequestBytes];
  bridge::EncodeRequest(request, requestBytes);
  channel::Waited waited;
  bool taken = false;
  for (;;) {
    const bool fresh = g_helper.process == nullptr;
    if (fresh && !StartHelper()) return false;
    std::memcpy(g_helper.page->request, requestBytes, sizeof requestBytes);
    g_helper.sequence = Next(g_helper.sequence);
    channel::Post(&g_helper.page->requests, g_helper.sequence, &g_helper.page->helperAsleep,
                  g_helper.requestPosted);
    waited =
        channel::Await(&g_helper.page->replies, g_helper.sequence, &g_helper.page->libraryAsleep,
                       g_helper.replyPosted, g_helper.process, kTakeBoundMs);
    taken = g_helper.page->taken == g_helper.sequence;
    if (waited == channel::Waited::kTimedOut && taken) {
      // Taken in time: the call runs as long as kivactl takes, until the helper answers or ends.
      waited =
          channel::Await(&g_helper.page->replies, g_helper.sequence, &g_helper.page->libraryAsleep,
                         g_helper.replyPosted, g_helper.process, INFINITE);
    }
    // A helper that ended before it took the request never ran it: one that served earlier calls
    // is replaced for this call. Nothing asks the system whether it still runs before posting,
    // which keeps a call free of any wait on another process.
    if (waited != channel::Waited::kEnded || fresh || taken) break;
    Trace("OSTRIN ostrin32host.exe, process %lu, ended between calls; starting another",
          g_helper.id);
    EndHelper(0);
  }
  channel::Page* page = g_helper.page;
  if (waited == channel::Waited::kPosted && page->problem != 0) {
    const std::string line =
        "OSTRIN cannot run the call: " +
        DescribeKivactlProblem(page->problem, static_cast<unsigned long>(page->problemDetail),
                               "ostrin32host.exe", 32);
    TraceLine(line.c_str());
    return false;  // the helper stays, and binds again at the next call
  }
  if (waited == channel::Waited::kTimedOut) {
    Trace("OSTRIN cannot run the call: ostrin32host.exe did not take it in %lu ms", kTakeBoundMs);
  } else if (waited == channel::Waited::kEnded && taken) {
    Trace("OSTRIN cannot finish call %lu: ostrin32host.exe, process %lu, ended during it",
          static_cast<unsigned long>(request.call), g_helper.id);
  } else if (waited == channel::Waited::kEnded) {
    Trace("OSTRIN cannot run the call: ostrin32host.exe, process %lu, ended before it took it",
          g_helper.id);
  }
  // Checked on our own copy: the helper may still be writing the page.
  unsigned char replyBytes[bridge::kReplyBytes];
  bool answered = waited == channel::Waited::kPosted;
  if (answered) {
    std::memcpy(replyBytes, page->reply, sizeof replyBytes);
    answered = bridge::DecodeReply(replyBytes, sizeof replyBytes, request, reply);
    if (!answered) {
      Trace("OSTRIN cannot use the answer to call %lu: ostrin32host.exe answered wrongly",
            static_cast<unsigned long>(request.call));
    }
  }
  if (!answered) EndHelper(0);
  return answered;
}

}  // namespace ostrin
