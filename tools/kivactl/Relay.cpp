#include "Relay.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>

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

std::mutex g_clientMutex;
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

DWORD WINAPI ServeConnection(void* pipe) {
  HANDLE connection = static_cast<HANDLE>(pipe);
  Answer answer;
  while (Move(connection, &answer.call, sizeof answer.call, false)) {
    answer.result = Perform(&answer.call);
    if (!Move(connection, &answer, sizeof answer, true)) break;
  }
  DisconnectNamedPipe(connection);
  CloseHandle(connection);
  return 0;
}

HANDLE NewInstance(const char* name) {
  return CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

struct Listener {
  std::string name;
  HANDLE pipe;  // the instance waiting for the next helper
};

// Serves every helper that connects, each on a thread of its own: a helper that was ended leaves
// its connection broken, and the next one connects afresh.
DWORD WINAPI Listen(void* state) {
  Listener* listener = static_cast<Listener*>(state);
  for (;;) {
    HANDLE pipe = listener->pipe;
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      CloseHandle(pipe);
    } else {
      HANDLE thread = CreateThread(nullptr, 0, ServeConnection, pipe, 0, nullptr);
      if (thread != nullptr) CloseHandle(thread);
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
  std::lock_guard<std::mutex> guard(g_clientMutex);
  if (g_client == INVALID_HANDLE_VALUE) {
    WaitNamedPipeA(RelayName(), 5000);
    g_client = CreateFileA(RelayName(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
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
