// ostrin32host.exe: the 32-bit helper of the 64-bit ostrin.dll. It binds the 32-bit kivactl.dll
// beside it at run time, by its full path (KivactlBinding.h), and runs the calls the library sends
// it on the library's own road (bridge/Bridge.h), one at a time. It imports nothing but the
// system's DLLs, so it always starts, with no loader box to dismiss; a kivactl.dll that is missing,
// built for another machine or lacking a function makes it answer every request at once with the
// reason, binding again at each request until it succeeds.
//
// Started by the library only (win32/HelperProcess.cpp), inheriting nothing. Its command line names
// the library's process and the library's handles of the channel's section and its request and
// reply events (Channel.h): it opens that process (to take the handles, and to watch it end) and
// duplicates them into its own. It compares the library's build at the top of the page with its
// own and writes its own beside it; of another build, it takes nothing and ends. It ends when the
// library tells it to leave, when a request is not a well-formed one, or when the library's
// process ends; nothing else is read or written, and it has no window and no console output.
//
// Exit statuses: 0 told to leave or the library's process ended; 2 a request that is not a
// well-formed one, or a wait that failed; 3 the library's process ended during a call; 4 the
// library is of another build; 5 the channel cannot be taken (its command line is not the
// library's, or the library's process or handles cannot be reached).
//
// `ostrin32host.exe --check` only binds kivactl.dll and ends: its exit status is the reason it
// cannot (KivactlProblem) times 0x10000 plus its detail, 0 when it can. tunerctl asks so.
#include <windows.h>

#include <cstring>

#include "../bridge/Bridge.h"
#include "../win32/Beside.h"
#include "../win32/Channel.h"
#include "../win32/KivactlBinding.h"

namespace {

// A number of the command line, or 0 when it is none.
unsigned long long Argument(const char* text) {
  unsigned long long value = 0;
  if (*text == '\0') return 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9' || value > (~0ull - 9) / 10) return 0;
    value = value * 10 + static_cast<unsigned>(*text - '0');
  }
  return value;
}

// Ends this process as soon as the library's process has ended, even in the middle of a call.
DWORD WINAPI WatchHost(void* host) {
  WaitForSingleObject(static_cast<HANDLE>(host), INFINITE);
  ExitProcess(3);
}

ostrin::KivactlProblem Bind(unsigned long* detail) {
  return ostrin::BindKivactlBeside(detail);
}

// The channel the library named on the command line: the page mapped, the events, the host.
struct Channel {
  ostrin::channel::Page* page = nullptr;
  HANDLE requestPosted = nullptr;
  HANDLE replyPosted = nullptr;
  HANDLE host = nullptr;
};

// Our own handle of the library's handle `value`, or null.
HANDLE TakeHandle(HANDLE host, unsigned long long value) {
  HANDLE own = nullptr;
  if (value == 0 || !DuplicateHandle(host, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value)),
                                     GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return own;
}

bool OpenChannel(char** argv, Channel* channel) {
  const unsigned long long hostId = Argument(argv[1]);
  if (hostId == 0 || hostId > 0xFFFFFFFFull) return false;
  channel->host = OpenProcess(PROCESS_DUP_HANDLE | SYNCHRONIZE, FALSE, static_cast<DWORD>(hostId));
  if (channel->host == nullptr) return false;
  HANDLE section = TakeHandle(channel->host, Argument(argv[2]));
  channel->requestPosted = TakeHandle(channel->host, Argument(argv[3]));
  channel->replyPosted = TakeHandle(channel->host, Argument(argv[4]));
  if (section == nullptr || channel->requestPosted == nullptr || channel->replyPosted == nullptr) {
    return false;
  }
  using ostrin::channel::Page;
  channel->page = static_cast<Page*>(
      MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Page)));
  CloseHandle(section);  // the view keeps the section
  return channel->page != nullptr;
}

// Runs one request taken from the page and writes its reply, or why kivactl.dll cannot be bound.
// False for a request that is not a well-formed one.
bool Serve(ostrin::channel::Page* page) {
  using namespace ostrin::bridge;
  unsigned char requestBytes[kRequestBytes];
  std::memcpy(requestBytes, page->request, sizeof requestBytes);
  Request request;
  if (!DecodeRequest(requestBytes, sizeof requestBytes, &request)) return false;
  unsigned long detail = 0;
  const ostrin::KivactlProblem problem = Bind(&detail);
  // Written at every request, bound or not: a kivactl.dll put in place after a failure serves the
  // next request, with nothing of the failure left on the page.
  page->problem = problem;
  page->problemDetail = static_cast<LONG>(detail);
  if (problem == ostrin::kKivactlBound) EncodeReply(RunRequest(request), page->reply);
  return true;
}

// Serves the library's requests one at a time until it says to leave or its process ends: 0, or
// 2 for a request that is not a well-formed one.
int ServeRequests(const Channel& channel) {
  namespace wire = ostrin::channel;
  ostrin::channel::Page* page = channel.page;
  for (LONG served = 0;;) {
    const LONG next = static_cast<LONG>(static_cast<ULONG>(served) + 1);
    const wire::Waited waited = wire::Await(&page->requests, next, &page->helperAsleep,
                                            channel.requestPosted, channel.host);
    if (waited == wire::Waited::kEnded) return 0;  // the library's process ended
    if (waited == wire::Waited::kFailed) return 2;
    served = next;
    if (wire::Load(&page->leave) != 0) return 0;
    if (!wire::Take(page)) continue;  // withdrawn: never started, not answered
    if (!Serve(page)) return 2;
    wire::Post(&page->replies, served, &page->libraryAsleep, channel.replyPosted);
  }
}

}  // namespace

int main(int argc, char** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
  unsigned long detail = 0;
  if (argc == 2 && std::strcmp(argv[1], "--check") == 0) {
    const ostrin::KivactlProblem problem = Bind(&detail);
    return problem == ostrin::kKivactlBound
               ? 0
               : static_cast<int>(problem * 0x10000 + (detail & 0xFFFF));
  }
  Channel channel;
  if (argc != 5 || !OpenChannel(argv, &channel)) return 5;
  const bool sameBuild = ostrin::channel::SameBuild(channel.page->libraryBuild);
  ostrin::channel::WriteBuild(channel.page->helperBuild);
  if (!sameBuild) return 4;
  HANDLE watcher = CreateThread(nullptr, 0, WatchHost, channel.host, 0, nullptr);
  if (watcher == nullptr) return 2;
  CloseHandle(watcher);
  Bind(&detail);  // before the first request is taken: its loading counts as start-up
  return ServeRequests(channel);
}
