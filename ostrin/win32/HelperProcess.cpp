// The 64-bit library's road. It binds kivactl.dll at the first call instead of through its import
// table: a 64-bit kivactl.dll beside ostrin.dll with all eight functions is called in process
// (KivactlBinding.cpp); any other (a 32-bit one, as the device's maker ships it, one that lacks a
// function, or none) leaves the calls to the 32-bit helper program ostrin32host.exe, which sits
// beside ostrin.dll and loads the 32-bit kivactl.dll beside it. The choice is traced once.
//
// One helper per process, started by the first call that needs it and kept for the next ones; its
// life is the object Helper below. The channel (Channel.h) is a page of memory and two events, all
// unnamed, created here and inherited by the helper alone: nothing else can reach them. The helper
// also gets a handle of this process and ends when this process ends, however it ends; it is
// besides in a job object that kills it when the job's last handle, ours, is closed.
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

#include <cstdio>
#include <cstring>
#include <string>

#include "../Route.h"
#include "../bridge/Bridge.h"
#include "Beside.h"
#include "Channel.h"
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

unsigned long Number(HANDLE handle) {
  return static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(handle));
}

void TraceCannotRun(long problem, unsigned long detail, const char* program, int bits) {
  const std::string line =
      "OSTRIN cannot run the call: " + DescribeKivactlProblem(problem, detail, program, bits);
  TraceLine(line.c_str());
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

// The handles a started helper inherits, and nothing else: the channel's four (the section, the
// request event, the reply event, this process) and the null device as its standard handles.
class Inheritance {
 public:
  ~Inheritance() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    for (HANDLE& handle : handles_) Close(&handle);
  }

  // False, with the reason traced, when a copy, the null device or the handle list cannot be made.
  bool Make(HANDLE section, HANDLE requestPosted, HANDLE replyPosted) {
    handles_[0] = InheritableCopy(section, 0, DUPLICATE_SAME_ACCESS);
    handles_[1] = InheritableCopy(requestPosted, SYNCHRONIZE, 0);
    handles_[2] = InheritableCopy(replyPosted, EVENT_MODIFY_STATE, 0);
    handles_[3] = InheritableCopy(GetCurrentProcess(), SYNCHRONIZE, 0);
    for (int i = 0; i < 4; ++i) {
      if (handles_[i] == nullptr) return Failed(kNoChannel);
    }
    // The helper writes nothing; its standard handles are the null device, not the host's.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    handles_[4] =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, 0, nullptr);
    if (handles_[4] == INVALID_HANDLE_VALUE) return Failed(kNoNullDevice);
    return MakeList();
  }

  HANDLE channel(int i) const { return handles_[i]; }
  HANDLE nothing() const { return handles_[4]; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  bool MakeList() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.assign(size, '\0');
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(&storage_[0]);
    if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return Failed(kNoHandleList);
    }
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                   sizeof handles_, nullptr, nullptr)) {
      return Failed(kNoHandleList);
    }
    return true;
  }

  static bool Failed(KivactlProblem problem) {
    TraceHelperProblem(problem, GetLastError());
    return false;
  }

  HANDLE handles_[5] = {};
  std::string storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Creates the helper's process, suspended, without a console (it writes nothing), with the
// channel's handles on its command line and only `inherited` inherited.
bool StartSuspended(const std::wstring& exe, const Inheritance& inherited,
                    PROCESS_INFORMATION* started) {
  wchar_t arguments[600];
  std::swprintf(arguments, sizeof arguments / sizeof arguments[0], L"\"%ls\" %lu %lu %lu %lu",
                exe.c_str(), Number(inherited.channel(0)), Number(inherited.channel(1)),
                Number(inherited.channel(2)), Number(inherited.channel(3)));
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited.nothing();
  startup.StartupInfo.hStdOutput = inherited.nothing();
  startup.StartupInfo.hStdError = inherited.nothing();
  startup.lpAttributeList = inherited.list();
  const DWORD flags = CREATE_SUSPENDED | DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT;
  return CreateProcessW(exe.c_str(), arguments, nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, started) != FALSE;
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
    state_ = State::kEnded;
    if (!Ended(fresh)) return false;
  }
}

// The helper ended without answering. True when the request was withdrawn unstarted and a fresh
// helper may run it; false, with the reason traced, when the call fails.
bool Helper::Ended(bool fresh) {
  const DWORD id = id_;
  const bool withdrawn = channel::Withdraw(page_);
  Forget();
  if (!withdrawn) {
    TraceHelperProblem(kHelperEndedDuring, id);
    return false;
  }
  if (fresh) {
    TraceHelperProblem(kHelperEndedBefore, id);
    return false;
  }
  char line[120];
  std::snprintf(line, sizeof line,
                "OSTRIN ostrin32host.exe, process %lu, ended between calls; starting another",
                static_cast<unsigned long>(id));
  TraceLine(line);
  return true;
}

void Helper::Send(const unsigned char* requestBytes) {
  std::memcpy(page_->request, requestBytes, bridge::kRequestBytes);
  InterlockedExchange(&page_->handover, channel::kPosted);
  sequence_ = static_cast<LONG>(static_cast<ULONG>(sequence_) + 1);
  state_ = State::kServing;
  channel::Post(&page_->requests, sequence_, &page_->helperAsleep, requestPosted_);
}

// The helper answered: its reason for not running the call, or its reply, checked on our own copy
// (the helper may still be writing the page).
bool Helper::Accept(const bridge::Request& request, bridge::Reply* reply) {
  state_ = State::kReady;
  if (page_->problem != 0) {
    TraceHelperProblem(page_->problem, static_cast<unsigned long>(page_->problemDetail));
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

bool Helper::MakeChannel() {
  section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                sizeof(channel::Page), nullptr);
  if (section_ == nullptr) return false;
  page_ = static_cast<channel::Page*>(
      MapViewOfFile(section_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(channel::Page)));
  requestPosted_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  replyPosted_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return page_ != nullptr && requestPosted_ != nullptr && replyPosted_ != nullptr;
}

// Starts the helper suspended with only the handles of Inheritance, puts it into the job, resumes
// it. False, with the reason traced, when it cannot be started.
bool Helper::Launch() {
  std::wstring exe;
  if (!BesideThisLibrary(kHelperFile, &exe)) {
    TraceCannotRun(kNoFolder, GetLastError(), "ostrin.dll", 64);
    return false;
  }
  Inheritance inherited;
  if (!inherited.Make(section_, requestPosted_, replyPosted_)) return false;
  PROCESS_INFORMATION started = {};
  if (!StartSuspended(exe, inherited, &started)) {
    const DWORD error = GetLastError();
    const bool missing = GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES;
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
  std::snprintf(line, sizeof line, "OSTRIN started ostrin32host.exe, process %lu",
                static_cast<unsigned long>(id_));
  TraceLine(line);
  return true;
}

// Tells an idle helper to leave and gives it kLeaveMs to do so; one still there is killed. Only a
// helper between calls is told: it is never cut in the middle of one.
void Helper::Leave() {
  if (process_ == nullptr || page_ == nullptr) return;
  InterlockedExchange(&page_->leave, 1);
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
      const std::string line = "OSTRIN kivactl.dll through the 32-bit helper ostrin32host.exe (" +
                               DescribeKivactlProblem(problem, detail, "ostrin.dll", 64) + ")";
      TraceLine(line.c_str());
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
