// ostrin32host.exe: the 32-bit helper of the 64-bit ostrin.dll. It loads the 32-bit kivactl.dll
// beside it (through its import table, as the 32-bit ostrin.dll does) and runs the calls the
// library sends it on the library's own road (bridge/Run.h), one at a time.
//
// Started by the library only (win32/HelperLink.cpp), with two inherited handles on its command
// line: the connected end of the library's pipe and a handle of the library's process. It ends when
// the pipe is closed or fails, when a record is not a well-formed request, or when the library's
// process ends; nothing else is read or written, and it has no window and no console output.
#include <windows.h>

#include <cstdlib>

#include "../bridge/Message.h"
#include "../bridge/Run.h"

namespace {

HANDLE HandleArgument(const char* text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value == 0) return nullptr;
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value));
}

bool ReadAll(HANDLE pipe, unsigned char* bytes, DWORD length) {
  DWORD done = 0;
  while (done < length) {
    DWORD moved = 0;
    if (!ReadFile(pipe, bytes + done, length - done, &moved, nullptr) || moved == 0) return false;
    done += moved;
  }
  return true;
}

// The reply is one message of the library's pipe.
bool WriteAll(HANDLE pipe, const unsigned char* bytes, DWORD length) {
  DWORD moved = 0;
  return WriteFile(pipe, bytes, length, &moved, nullptr) && moved == length;
}

// Ends this process as soon as the library's process has ended, even in the middle of a call.
DWORD WINAPI WatchHost(void* host) {
  WaitForSingleObject(static_cast<HANDLE>(host), INFINITE);
  ExitProcess(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  HANDLE pipe = HandleArgument(argv[1]);
  HANDLE host = HandleArgument(argv[2]);
  if (pipe == nullptr || host == nullptr) return 2;
  if (GetFileType(pipe) != FILE_TYPE_PIPE) return 2;
  HANDLE watcher = CreateThread(nullptr, 0, WatchHost, host, 0, nullptr);
  if (watcher == nullptr) return 2;
  CloseHandle(watcher);

  using namespace ostrin::bridge;
  for (;;) {
    unsigned char requestBytes[kRequestBytes];
    if (!ReadAll(pipe, requestBytes, sizeof requestBytes)) return 0;  // the library let go
    Request request;
    if (!DecodeRequest(requestBytes, sizeof requestBytes, &request)) return 2;
    unsigned char replyBytes[kReplyBytes];
    EncodeReply(RunRequest(request), replyBytes);
    if (!WriteAll(pipe, replyBytes, sizeof replyBytes)) return 0;
  }
}
