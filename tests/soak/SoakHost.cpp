// The soak's host: several threads call the five functions of the library at random, on random
// tuners, for a given time, and write every call as one JSON line; tests/soak/check_soak.py then
// holds each call against what the tuners say they met (tunersim's --record folder).
//
//   soak_host --seconds S --seed N --tuners K --threads T --out CALLS.jsonl [--warm-up S]
//
// Runs under `tunersim run --tuners K --record DIR` (scripts/soak.sh starts it). Indexes go in
// and out of range (0, -1, K + 1, a large one), selectors over every value and some beyond,
// name buffers over every size class, and each pointer argument now and then null. Calls on one
// tuner are made one at a time (a mutex per tuner, taken around the call), so that every command
// a tuner received belongs to the one call on it in progress; calls on different tuners, and on
// no tuner, race each other into the library. Output variables are filled with -99 and the name
// buffer with 0xEE bytes before a call, so that the line shows what the call wrote.
//
// After the warm-up, and again at the end, every thread is held between calls and the process's
// file descriptors (on Windows its handles), resident memory, threads and child processes are
// counted: the first figures and the last are the soak's leak figures.
//
// Times are microseconds of the tuners' monotonic clock; under wine, where the process's clock is
// another, the host asks tunersim for it (its control channel's "clock") and keeps the difference.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SoakCommon.h"
#include "varnel.h"

namespace {

long long g_clockOffset = 0;  // the tuners' clock less this process's

long long OwnMicroseconds() {
#ifdef _WIN32
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<long long>(static_cast<double>(now.QuadPart) * 1e6 /
                                static_cast<double>(frequency.QuadPart));
#else
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
#endif
}

long long NowMicroseconds() {
  return OwnMicroseconds() + g_clockOffset;
}

#ifdef _WIN32
// One question to tuner 1's simulator over its control channel: its clock, and this process's
// before and after. False when it cannot be asked.
bool AskClock(long long* theirs, long long* before, long long* after) {
  const char* port = getenv("TUNERSIM_CONTROL_1");
  if (port == nullptr) return false;
  const SOCKET channel = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(atoi(port)));
  address.sin_addr.s_addr = htonl(0x7F000001);
  char answer[64] = {0};
  int got = 0;
  if (connect(channel, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    *before = OwnMicroseconds();
    if (send(channel, "clock\n", 6, 0) == 6) {
      while (got + 1 < static_cast<int>(sizeof answer) && memchr(answer, '\n', got) == nullptr) {
        const int n = recv(channel, answer + got, static_cast<int>(sizeof answer) - 1 - got, 0);
        if (n <= 0) break;
        got += n;
      }
    }
    *after = OwnMicroseconds();
  }
  closesocket(channel);
  return sscanf(answer, "ok %lld", theirs) == 1;
}
#endif

// Under wine this process's clock is another than the tuners': the difference is taken from the
// quickest of ten questions, its uncertainty being half that question's time.
bool SetClockOffset(long long* uncertainty) {
  *uncertainty = 0;
#ifdef _WIN32
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  long long best = -1;
  for (int i = 0; i < 10; ++i) {
    long long theirs = 0, before = 0, after = 0;
    if (!AskClock(&theirs, &before, &after)) break;
    if (best < 0 || after - before < best) {
      best = after - before;
      g_clockOffset = theirs - (before + after) / 2;
      *uncertainty = best / 2 + 1;
    }
  }
  WSACleanup();
  return best >= 0;
#else
  return true;  // the same monotonic clock
#endif
}

// ---- the callers -------------------------------------------------------------------------------

const int kSentinel = -99;
const int kNameSizes[] = {0, 1, 2, 3, 8, 12, 17, 18, 19, 25, 64, 128, 1024};
const int kNameBuffer = 1024;

struct Shared {
  soak::Options options;
  std::vector<std::mutex> tunerLocks;
  std::mutex out;
  FILE* file = nullptr;
  soak::Holder holder;
  explicit Shared(const soak::Options& o) : options(o), tunerLocks(static_cast<size_t>(o.tuners)) {}
};

int PickIndex(std::mt19937& random, int tuners) {
  const int roll = static_cast<int>(random() % 100);
  if (roll < 85) return 1 + static_cast<int>(random() % static_cast<unsigned>(tuners));
  const int outside[] = {0, -1, tuners + 1, 1000000};
  return outside[random() % 4];
}

void Caller(Shared& shared, int thread) {
  std::mt19937 random(shared.options.seed * 1000u + static_cast<unsigned>(thread));
  unsigned char name[kNameBuffer];
  for (long n = 0; !shared.holder.stop; ++n) {
    shared.holder.WaitWhileHeld();
    if (shared.holder.stop) break;
    const int function = static_cast<int>(random() % 5);
    const int index = function == 0 ? 0 : PickIndex(random, shared.options.tuners);
    const bool nullFirst = random() % 20 == 0, nullSecond = random() % 20 == 0,
               nullThird = random() % 20 == 0;
    int selector = 0, on = 0;
    int size = kNameSizes[random() % (sizeof kNameSizes / sizeof kNameSizes[0])];
    if (function == 1) on = random() % 5 == 0 ? 0 : (random() % 2 ? 1 : 7);
    if (function == 2) selector = static_cast<int>(random() % 18) - 4;  // -4 ... 13
    int a = kSentinel, b = kSentinel, result = 0;
    memset(name, 0xEE, sizeof name);
    // The tuner whose commands this call may send: index 0 acts on the first.
    const int tuner = index == 0 ? 1 : index;
    std::unique_lock<std::mutex> tunerLock;
    if (function != 0 && tuner >= 1 && tuner <= shared.options.tuners) {
      tunerLock = std::unique_lock<std::mutex>(shared.tunerLocks[static_cast<size_t>(tuner - 1)]);
    }
    const long long start = NowMicroseconds();
    switch (function) {
      case 0:
        result = VARNEL_GetCount(nullFirst ? nullptr : &a);
        break;
      case 1:
        result = VARNEL_SetPower(index, on);
        break;
      case 2:
        result = VARNEL_SetChannel(index, selector);
        break;
      case 3:
        result = VARNEL_GetProgramName(index, nullFirst ? nullptr : reinterpret_cast<char*>(name),
                                       nullSecond ? nullptr : &size, nullThird ? nullptr : &a);
        break;
      default:
        result = VARNEL_GetStatus(index, nullFirst ? nullptr : &a, nullSecond ? nullptr : &b);
        break;
    }
    const long long end = NowMicroseconds();
    if (tunerLock.owns_lock()) tunerLock.unlock();
    static const char* const kNames[] = {"GetCount", "SetPower", "SetChannel", "GetProgramName",
                                         "GetStatus"};
    // What the call wrote of the name: a text up to its NUL (the buffer held none before), or
    // without a NUL the bytes up to the first one it left as 0xEE.
    const void* nul = memchr(name, 0, sizeof name);
    size_t written = 0;
    if (nul != nullptr) {
      written = static_cast<size_t>(static_cast<const unsigned char*>(nul) - name) + 1;
    } else {
      while (written < sizeof name && name[written] != 0xEE) ++written;
    }
    char line[3000];
    snprintf(line, sizeof line,
             "{\"thread\":%d,\"n\":%ld,\"fn\":\"%s\",\"index\":%d,\"on\":%d,\"selector\":%d,"
             "\"size\":%d,\"nulls\":[%d,%d,%d],\"start\":%lld,\"end\":%lld,\"result\":%d,"
             "\"a\":%d,\"b\":%d,\"name\":\"%s\"}",
             thread, n, kNames[function], index, on, selector, size, nullFirst, nullSecond,
             nullThird, start, end, result, a, b, soak::Hex(name, written).c_str());
    std::lock_guard<std::mutex> lock(shared.out);
    fprintf(shared.file, "%s\n", line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  soak::Options options;
  options.tuners = 3;
  options.out = "soak-calls.jsonl";
  if (!soak::ParseOptions(argc, argv, &options)) {
    fprintf(stderr,
            "usage: soak_host --seconds S --seed N --tuners K --threads T --out FILE "
            "[--warm-up S]\n");
    return 2;
  }
  long long uncertainty = 0;
  if (!SetClockOffset(&uncertainty)) {
    fprintf(stderr,
            "soak_host: no clock from tunersim (TUNERSIM_CONTROL_1); run it under "
            "tunersim run\n");
    return 2;
  }
  Shared shared(options);
  shared.file = fopen(options.out, "w");
  if (shared.file == nullptr) {
    perror(options.out);
    return 2;
  }
  fprintf(shared.file,
          "{\"seed\":%u,\"seconds\":%g,\"warmUp\":%g,\"tuners\":%d,\"threads\":%d,"
          "\"start\":%lld,\"clockOffset\":%lld,\"clockUncertainty\":%lld}\n",
          options.seed, options.seconds, options.warmUp, options.tuners, options.threads,
          NowMicroseconds(), g_clockOffset, uncertainty);
  for (std::mutex& tunerLock : shared.tunerLocks) soak::WaitForOnce(tunerLock);
  soak::WaitForOnce(shared.out);
  soak::RunCallers(shared, Caller, NowMicroseconds);
  fclose(shared.file);
  return 0;
}
