// The 64-bit library's road. It binds kivactl.dll at the first call instead of through its import
// table: a 64-bit kivactl.dll beside ostrin.dll with all eight functions is called in process
// (KivactlBinding.cpp); any other (a 32-bit one, as the device's maker ships it, one that lacks a
// function, or none) leaves the calls to the 32-bit helper program ostrin32host.exe, which sits
// beside ostrin.dll and loads the 32-bit kivactl.dll beside it. The choice is traced once.
//
// One helper per process, started by the first call that needs it and kept for the next ones; its
// life is the object Helper below. The channel (Channel.h) is a page of memory and two events, all
// unnamed and never inheritable. The helper is started inheriting nothing, and takes its own
// handles of them from this process: its command line names this process and the values of our
// handles, and it duplicates them from here (ostrin32host/Main.cpp). So no handle of ours is
// inheritable at any moment, however the host's other threads start programs meanwhile; and the
// helper needs no more of this process than its own user's rights to its own processes. It ends
// when this process ends, however it ends (it holds a handle of it), and it is besides in a job
// object that kills it when the job's last handle, ours, is closed. Before the first call the two
// compare their builds (Channel.h): a helper of another build serves nothing, and says so.
//
// Each call posts one request record and waits for one reply record, however long that takes: the
// helper's start, its loading of kivactl.dll and the call itself are waited for as a host waits
// for the DLLs it imports and for kivactl in process. A helper that is alive is never killed in
// the middle of a call. When it ends without answering, the hand-over word says whether it had
// taken the request (the call fails) or not (the request is withdrawn, never started; a helper that
// served earlier calls is then replaced for this call). A helper that answers with anything but one
// well-formed reply is ended, between calls, and the call fails; the next call starts another. A
// helper that cannot bind kivactl.dll says why and is kept: it tries again at the next call.
// Whenever the helper cannot serve a call, one trace line says why.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "../Route.h"
#include "../bridge/Bridge.h"
#include "Beside.h"
#include "Channel.h"
#include "Format.h"
#include "KivactlBinding.h"

namespace ostrin {
namespace {

enum class Choice { kUndecided, kInProcess, kHelper };
Choice g_choice = Choice::kUndecided;

// How long an idle helper is given to leave by itself when the library is unloaded or the helper
// answered wrongly.
constexpr DWORD kLeaveMs = 2000;

constexpr wchar_t kHelperFile[] = L"ostrin32host.exe";

void Close(HANDLE* handle) {
  if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
  *handle = nullptr;
}

void TraceCannotRun(long problem, unsigned long detail, const char* program, int bits) {
  char text[kProblemTextSize];
  char line[kProblemTextSize + 40];
  tuners::FormatText(line, sizeof line, "OSTRIN cannot run the call: %s",
                     DescribeKivactlProblem(problem, detail, program, bits, text));
  TraceLine(line);
}

// The helper's side of the problem: about ostrin32host.exe and its 32-bit kivactl.dll.
void TraceHelperProblem(long problem, unsigned long detail) {
  TraceCannotRun(problem, detail, "ostrin32host.exe", 32);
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

// Appends the decimal `value` and a blank to the wide text at *end.
void AppendNumber(wchar_t** end, unsigned long long value) {
  wchar_t digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *(*end)++ = digits[--count];
  *(*end)++ = L' ';
}

unsigned long long Number(HANDLE handle) {
  return reinterpret_cast<ULONG_PTR>(handle);
}

// Creates the helper's process, suspended, without a console (it writes nothing) and inheriting
// nothing. Its command line names this process and our handles of the section and the two events,
// which it duplicates from here; the program is named by its full path apart, so that the command
// line stays short however long the folder's path is.
bool StartSuspended(const wchar_t* exe, HANDLE section, HANDLE requestPosted, HANDLE replyPosted,
                    PROCESS_INFORMATION* started) {
  wchar_t arguments[128] = L"ostrin32host.exe ";
  wchar_t* end = arguments + std::wcslen(arguments);
  AppendNumber(&end, GetCurrentProcessId());
  AppendNumber(&end, Number(section));
  AppendNumber(&end, Number(requestPosted));
  AppendNumber(&end, Number(replyPosted));
  end[-1] = L'\0';
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  return CreateProcessW(exe, arguments, nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | DETACHED_PROCESS, nullptr, nullptr, &startup,
                        started) != FALSE;
}

// The helper's life: not started, starting (launched, no call answered yet), ready (idle between
// calls), serving (a request posted), ended (gone; its handles are released at once and it is
// not started again before the next call). Its members are plain handles and numbers, so that no
// static destructor tears it down: ReleaseRoute does, when the library is detached.
class Helper {
 public:
  bool Exchange(const bridge::Request& request, bridge::Reply* reply);
  void Release();

 private:
  enum class State { kNotStarted, kStarting, kReady, kServing, kEnded };

  bool Start();
  bool MakeChannel();
  bool Launch();
  void Send(const unsigned char* requestBytes);
  bool Accept(const bridge::Request& request, bridge::Reply* reply);
  bool WaitFailed();
  bool Ended(bool fresh);
  void Leave();
  void Forget();

  State state_ = State::kNotStarted;
  HANDLE process_ = nullptr;
  HANDLE section_ = nullptr;
  channel::Page* page_ = nullptr;
  HANDLE requestPosted_ = nullptr;  // wakes the helper
  HANDLE replyPosted_ = nullptr;    // wakes us
  HANDLE job_ = nullptr;
  DWORD id_ = 0;
  LONG sequence_ = 0;  // of the last request posted; the page's own count is the helper's to spoil
};

Helper g_helper;

bool Helper::Exchange(const bridge::Request& request, bridge::Reply* reply) {
  unsigned char requestBytes[bridge::kRequestBytes];
  bridge::EncodeRequest(request, requestBytes);
  for (;;) {
    if (state_ == State::kNotStarted && !Start()) return false;
    const bool fresh = state_ == State::kStarting;
    Send(requestBytes);
    const channel::Waited waited =
        channel::Await(&page_->replies, sequence_, &page_->libraryAsleep, replyPosted_, process_);
    if (waited == channel::Waited::kPosted) return Accept(request, reply);
    if (waited == channel::Waited::kFailed) return WaitFailed();
    state_ = State::kEnded;
    if (!Ended(fresh)) return false;
  }
}

// The wait for the reply failed (the system's error is the last error): the helper may be alive and
// running the call, so the request is neither withdrawn nor run again. The call fails, and the
// helper is let go with its handles: the job ends it, and the next call starts another.
bool Helper::WaitFailed() {
  TraceHelperProblem(kWaitFailed, GetLastError());
  Forget();
  return false;
}

// The helper ended without answering. True when the request was withdrawn unstarted and a fresh
// helper may run it; false, with the reason traced, when the call fails.
bool Helper::Ended(bool fresh) {
  const DWORD id = id_;
  const bool withdrawn = channel::Withdraw(page_);
  // A helper of another build writes its own and leaves without taking anything.
  const bool otherBuild = page_->helperBuild[0] != '\0' && !channel::SameBuild(page_->helperBuild);
  Forget();
  if (otherBuild) {
    TraceHelperProblem(kHelperOtherBuild, id);
    return false;
  }
  if (!withdrawn) {
    TraceHelperProblem(kHelperEndedDuring, id);
    return false;
  }
  if (fresh) {
    TraceHelperProblem(kHelperEndedBefore, id);
    return false;
  }
  char line[120];
  tuners::FormatText(line, sizeof line,
                     "OSTRIN ostrin32host.exe, process %lu, ended between calls; starting another",
                     static_cast<unsigned long>(id));
  TraceLine(line);
  return true;
}

void Helper::Send(const unsigned char* requestBytes) {
  std::memcpy(page_->request, requestBytes, bridge::kRequestBytes);
  channel::Exchange(&page_->handover, channel::kPosted);
  sequence_ = static_cast<LONG>(static_cast<ULONG>(sequence_) + 1);
  state_ = State::kServing;
  channel::Post(&page_->requests, sequence_, &page_->helperAsleep, requestPosted_);
}

// The helper answered: its reason for not running the call, or its reply, checked on our own copy
// (the helper may still be writing the page). A helper that answers is of this build: it says its
// own before it takes anything, and one of another build takes nothing.
bool Helper::Accept(const bridge::Request& request, bridge::Reply* reply) {
  state_ = State::kReady;
  if (!channel::SameBuild(page_->helperBuild)) {
    TraceHelperProblem(kHelperOtherBuild, id_);
    Leave();
    Forget();
    return false;
  }
  const LONG problem = channel::Load(&page_->problem);
  if (problem != 0) {
    TraceHelperProblem(problem, static_cast<unsigned long>(channel::Load(&page_->problemDetail)));
    return false;  // the helper stays, and binds again at the next call
  }
  unsigned char replyBytes[bridge::kReplyBytes];
  std::memcpy(replyBytes, page_->reply, sizeof replyBytes);
  if (bridge::DecodeReply(replyBytes, sizeof replyBytes, request, reply)) return true;
  TraceHelperProblem(kHelperAnsweredWrongly, id_);
  Leave();
  Forget();
  return false;
}

bool Helper::Start() {
  if (!MakeChannel()) {
    TraceHelperProblem(kNoChannel, GetLastError());
    Forget();
    return false;
  }
  if (!Launch()) {
    Forget();
    return false;
  }
  state_ = State::kStarting;
  return true;
}

// The section, its page with our build at its top, and the two events. False with the error of
// the call that failed as the last error.
bool Helper::MakeChannel() {
  section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                sizeof(channel::Page), nullptr);
  if (section_ == nullptr) return false;
  page_ = static_cast<channel::Page*>(
      MapViewOfFile(section_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(channel::Page)));
  if (page_ == nullptr) return false;
  channel::WriteBuild(page_->libraryBuild);
  requestPosted_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (requestPosted_ == nullptr) return false;
  replyPosted_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return replyPosted_ != nullptr;
}

// Starts the helper suspended, inheriting nothing, puts it into the job, resumes it. False, with
// the reason traced, when it cannot be started.
bool Helper::Launch() {
  wchar_t* exe = PathBuffer(1);
  if (!BesideThisLibrary(kHelperFile, exe) || !StartableForm(exe)) {
    TraceCannotRun(kNoFolder, GetLastError(), "ostrin.dll", 64);
    return false;
  }
  PROCESS_INFORMATION started = {};
  if (!StartSuspended(exe, section_, requestPosted_, replyPosted_, &started)) {
    const DWORD error = GetLastError();
    const bool missing = GetFileAttributesW(exe) == INVALID_FILE_ATTRIBUTES;
    TraceCannotRun(missing ? kNoHelper : kHelperDoesNotStart, error, "ostrin.dll", 64);
    return false;
  }
  job_ = KillOnCloseJob();
  if (job_ != nullptr && !AssignProcessToJobObject(job_, started.hProcess)) {
    Close(&job_);  // the helper still watches this process
  }
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  process_ = started.hProcess;
  id_ = started.dwProcessId;
  char line[80];
  tuners::FormatText(line, sizeof line, "OSTRIN started ostrin32host.exe, process %lu",
                     static_cast<unsigned long>(id_));
  TraceLine(line);
  return true;
}

// Tells an idle helper to leave and gives it kLeaveMs to do so; one still there is killed. Only a
// helper between calls is told: it is never cut in the middle of one. The leave message is a
// request of its own: the sequence moves on, so that the helper wakes for it.
void Helper::Leave() {
  if (process_ == nullptr || page_ == nullptr) return;
  channel::Exchange(&page_->leave, 1);
  sequence_ = static_cast<LONG>(static_cast<ULONG>(sequence_) + 1);
  channel::Post(&page_->requests, sequence_, &page_->helperAsleep, requestPosted_);
  if (WaitForSingleObject(process_, kLeaveMs) != WAIT_OBJECT_0) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, kLeaveMs);
  }
}

// Releases every handle of the helper; closing the job ends a helper still there.
void Helper::Forget() {
  Close(&process_);
  if (page_ != nullptr) UnmapViewOfFile(page_);
  page_ = nullptr;
  Close(&section_);
  Close(&requestPosted_);
  Close(&replyPosted_);
  Close(&job_);
  id_ = 0;
  sequence_ = 0;
  state_ = State::kNotStarted;
}

// At unload, or at the process's end, the helper is told to leave and given kLeaveMs to do so, so
// that kivactl.dll is unloaded in its own time; one still there then is ended with its job.
void Helper::Release() {
  if (state_ == State::kNotStarted) return;
  Leave();
  Forget();
}

}  // namespace

bool ThroughHelper() {
  if (g_choice == Choice::kUndecided) {
    unsigned long detail = 0;
    const KivactlProblem problem = BindKivactlBeside(&detail);
    if (problem == kKivactlBound) {
      g_choice = Choice::kInProcess;
      TraceLine("OSTRIN kivactl.dll in process (64-bit, beside ostrin.dll)");
    } else {
      g_choice = Choice::kHelper;
      char text[kProblemTextSize];
      char line[kProblemTextSize + 64];
      tuners::FormatText(line, sizeof line,
                         "OSTRIN kivactl.dll through the 32-bit helper ostrin32host.exe (%s)",
                         DescribeKivactlProblem(problem, detail, "ostrin.dll", 64, text));
      TraceLine(line);
    }
  }
  return g_choice == Choice::kHelper;
}

bool ExchangeWithHelper(const bridge::Request& request, bridge::Reply* reply) {
  return g_helper.Exchange(request, reply);
}

void ReleaseRoute() {
  g_helper.Release();
}

}  // namespace ostrin
