#include "Relay.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "Lock.h"
#include "kivactl_control.h"

namespace kivasim {
namespace {

struct Answer {
  int result;
  RelayCall call;
};

const char* RelayName() {
  static const char* name = std::getenv("KIVASIM_RELAY");
  return name;
}

Lock g_clientLock;
HANDLE g_client = INVALID_HANDLE_VALUE;

bool Move(HANDLE pipe, void* bytes, DWORD length, bool send) {
  DWORD done = 0;
  while (done < length) {
    DWORD moved = 0;
    char* at = static_cast<char*>(bytes) + done;
    const BOOL ok = send ? WriteFile(pipe, at, length - done, &moved, nullptr)
                         : ReadFile(pipe, at, length - done, &moved, nullptr);
    if (!ok || moved == 0) return false;
    done += moved;
  }
  return true;
}

// Waits for an overlapped operation on `pipe` to finish. The serving side uses overlapped
// operations only: under wine a blocking one holds a handle of its own while it waits, which the
// handle counts of the tests would see come and go.
bool Finish(HANDLE pipe, OVERLAPPED* operation, BOOL started, DWORD* moved) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  return GetOverlappedResult(pipe, operation, moved, TRUE) != FALSE;
}

bool MoveOverlapped(HANDLE pipe, HANDLE event, void* bytes, DWORD length, bool send) {
  DWORD done = 0;
  while (done < length) {
    OVERLAPPED operation = {};
    operation.hEvent = event;
    DWORD moved = 0;
    char* at = static_cast<char*>(bytes) + done;
    const BOOL started = send ? WriteFile(pipe, at, length - done, nullptr, &operation)
                              : ReadFile(pipe, at, length - done, nullptr, &operation);
    if (!Finish(pipe, &operation, started, &moved) || moved == 0) return false;
    done += moved;
  }
  return true;
}

// Serves one helper's connection until it breaks.
DWORD WINAPI ServeConnection(void* pipe) {
  HANDLE connection = static_cast<HANDLE>(pipe);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Answer answer;
  while (event != nullptr &&
         MoveOverlapped(connection, event, &answer.call, sizeof answer.call, false)) {
    answer.result = Perform(&answer.call);
    if (!MoveOverlapped(connection, event, &answer, sizeof answer, true)) break;
  }
  if (event != nullptr) CloseHandle(event);
  DisconnectNamedPipe(connection);
  CloseHandle(connection);
  return 0;
}

HANDLE NewInstance(const char* name) {
  return CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                          4096, 4096, 0, nullptr);
}

struct Listener {
  std::string name;
  HANDLE pipe;  // the instance waiting for the next helper
};

// Serves every helper that connects, each on a thread of its own: a helper that was ended leaves
// its connection broken, and the next one connects afresh.
DWORD WINAPI Listen(void* state) {
  Listener* listener = static_cast<Listener*>(state);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (;;) {
    HANDLE pipe = listener->pipe;
    OVERLAPPED connect = {};
    connect.hEvent = event;
    DWORD unused = 0;
    const BOOL connected = ConnectNamedPipe(pipe, &connect);
    if (connected || GetLastError() == ERROR_PIPE_CONNECTED ||
        Finish(pipe, &connect, FALSE, &unused)) {
      HANDLE thread = CreateThread(nullptr, 0, ServeConnection, pipe, 0, nullptr);
      if (thread != nullptr) CloseHandle(thread);
    } else {
      CloseHandle(pipe);
    }
    listener->pipe = NewInstance(listener->name.c_str());
    if (listener->pipe == INVALID_HANDLE_VALUE) return 1;
  }
}

}  // namespace

bool Relayed() {
  return RelayName() != nullptr;
}

int Relay(RelayCall* call) {
  std::lock_guard<Lock> guard(g_clientLock);
  if (g_client == INVALID_HANDLE_VALUE) {
    WaitNamedPipeA(RelayName(), 5000);
    g_client = CreateFileA(RelayName(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (g_client == INVALID_HANDLE_VALUE) return -1;
  }
  Answer answer;
  if (!Move(g_client, call, sizeof *call, true) || !Move(g_client, &answer, sizeof answer, false)) {
    CloseHandle(g_client);
    g_client = INVALID_HANDLE_VALUE;
    return -1;
  }
  *call = answer.call;
  return answer.result;
}

}  // namespace kivasim

extern "C" void KIVASIM_CALL KivaSim_ServeRelay(const char* pipeName) {
  // The first instance exists before this returns, so that a helper started next finds it.
  auto* listener = new kivasim::Listener{pipeName, kivasim::NewInstance(pipeName)};
  if (listener->pipe == INVALID_HANDLE_VALUE) return;
  HANDLE thread = CreateThread(nullptr, 0, kivasim::Listen, listener, 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
}
