// ostrin32host.exe: the 32-bit helper of the 64-bit ostrin.dll. It binds the 32-bit kivactl.dll
// beside it at run time, by its full path (KivactlBinding.h), and runs the calls the library sends
// it on the library's own road (bridge/Bridge.h), one at a time. It imports nothing but the
// system's DLLs, so it always starts, with no loader box to dismiss; a kivactl.dll that is missing,
// built for another machine or lacking a function makes it answer every request at once with the
// reason, binding again at each request until it succeeds.
//
// Started by the library only (win32/HelperProcess.cpp), with four inherited handles on its command
// line: the channel's section, its request and reply events (Channel.h), and a handle of the
// library's process. It ends when the library tells it to leave, when a request is not a
// well-formed one, or when the library's process ends; nothing else is read or written, and it has
// no window and no console output.
//
// `ostrin32host.exe --check` only binds kivactl.dll and ends: its exit status is the reason it
// cannot (KivactlProblem) times 0x10000 plus its detail, 0 when it can. tunerctl asks so.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "../bridge/Bridge.h"
#include "../win32/Beside.h"
#include "../win32/Channel.h"
#include "../win32/KivactlBinding.h"

namespace {

HANDLE HandleArgument(const char* text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value == 0) return nullptr;
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value));
}

// Ends this process as soon as the library's process has ended, even in the middle of a call.
DWORD WINAPI WatchHost(void* host) {
  WaitForSingleObject(static_cast<HANDLE>(host), INFINITE);
  ExitProcess(3);
}

ostrin::KivactlProblem Bind(unsigned long* detail) {
  return ostrin::BindKivactlBeside(detail);
}

// The channel the library gave on the command line: the page mapped, the events, the host.
struct Channel {
  ostrin::channel::Page* page = nullptr;
  HANDLE requestPosted = nullptr;
  HANDLE replyPosted = nullptr;
  HANDLE host = nullptr;
};

bool OpenChannel(char** argv, Channel* channel) {
  HANDLE section = HandleArgument(argv[1]);
  channel->requestPosted = HandleArgument(argv[2]);
  channel->replyPosted = HandleArgument(argv[3]);
  channel->host = HandleArgument(argv[4]);
  if (section == nullptr || channel->requestPosted == nullptr || channel->replyPosted == nullptr ||
      channel->host == nullptr) {
    return false;
  }
  using ostrin::channel::Page;
  channel->page = static_cast<Page*>(
      MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Page)));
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
    if (wire::Await(&page->requests, next, &page->helperAsleep, channel.requestPosted,
                    channel.host) != wire::Waited::kPosted) {
      return 0;  // the library's process ended
    }
    served = next;
    if (page->leave != 0) return 0;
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
  if (argc != 5 || !OpenChannel(argv, &channel)) return 2;
  HANDLE watcher = CreateThread(nullptr, 0, WatchHost, channel.host, 0, nullptr);
  if (watcher == nullptr) return 2;
  CloseHandle(watcher);
  Bind(&detail);  // before the first request is taken: its loading counts as start-up
  return ServeRequests(channel);
}
