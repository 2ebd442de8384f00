// ostrin32host.exe: the 32-bit helper of the 64-bit ostrin.dll. It loads the 32-bit kivactl.dll
// beside it (through its import table, as the 32-bit ostrin.dll does) and runs the calls the
// library sends it on the library's own road (bridge/Run.h), one at a time.
//
// Started by the library only (win32/HelperLink.cpp), with four inherited handles on its command
// line: the channel's section, its request and reply events (Channel.h), and a handle of the
// library's process. It ends when the library tells it to leave, when a request is not a
// well-formed one, or when the library's process ends; nothing else is read or written, and it has
// no window and no console output.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "../bridge/Message.h"
#include "../bridge/Run.h"
#include "Channel.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  HANDLE section = HandleArgument(argv[1]);
  HANDLE requestPosted = HandleArgument(argv[2]);
  HANDLE replyPosted = HandleArgument(argv[3]);
  HANDLE host = HandleArgument(argv[4]);
  if (section == nullptr || requestPosted == nullptr || replyPosted == nullptr || host == nullptr) {
    return 2;
  }
  using ostrin::channel::Page;
  auto* page = static_cast<Page*>(
      MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Page)));
  if (page == nullptr) return 2;
  HANDLE watcher = CreateThread(nullptr, 0, WatchHost, host, 0, nullptr);
  if (watcher == nullptr) return 2;
  CloseHandle(watcher);

  using namespace ostrin::bridge;
  namespace channel = ostrin::channel;
  LONG served = 0;
  for (;;) {
    const LONG next = static_cast<LONG>(static_cast<ULONG>(served) + 1);
    if (channel::Await(&page->requests, next, &page->helperAsleep, requestPosted, host, INFINITE) !=
        channel::Waited::kPosted) {
      return 0;  // the library's process ended
    }
    served = next;
    if (page->leave != 0) return 0;
    InterlockedExchange(&page->taken, served);
    unsigned char requestBytes[kRequestBytes];
    std::memcpy(requestBytes, page->request, sizeof requestBytes);
    Request request;
    if (!DecodeRequest(requestBytes, sizeof requestBytes, &request)) return 2;
    EncodeReply(RunRequest(request), page->reply);
    channel::Post(&page->replies, served, &page->libraryAsleep, replyPosted);
  }
}
