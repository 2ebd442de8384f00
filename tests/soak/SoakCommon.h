// What the soak's hosts share: the process's figures (descriptors or handles, resident memory,
// threads, child processes) as one JSON line, holding the callers between calls while they are
// taken, the command line and the run's schedule. Each host includes it once.
#pragma once

#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "HandleCount.h"  // the load test's listing of the process's handles (tests/wine)
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace soak {

// ---- the process's figures ---------------------------------------------------------------------

#ifdef _WIN32
// Threads of this process (`threads`), or processes whose parent it is.
inline int CountOwn(bool threads) {
  const HANDLE snapshot =
      CreateToolhelp32Snapshot(threads ? TH32CS_SNAPTHREAD : TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  if (threads) {
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID == self) ++count;
    }
  } else {
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
      if (entry.th32ParentProcessID == self) ++count;
    }
  }
  CloseHandle(snapshot);
  return count;
}

// The process's handles; under wine, which does not count them, the descriptors of the Linux
// process it is (every open file, port or event of the program holds one there). The handles
// themselves are counted by type beside it (HandlesByType).
inline unsigned long CountHandles() {
  WIN32_FIND_DATAA entry;
  const HANDLE listing = FindFirstFileA("Z:\\proc\\self\\fd\\*", &entry);
  if (listing == INVALID_HANDLE_VALUE) {
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    return handles;
  }
  unsigned long count = 0;
  do {
    if (entry.cFileName[0] != '.') ++count;
  } while (FindNextFileA(listing, &entry));
  FindClose(listing);
  return count;
}

// The process's handles by type, as a JSON object ({"Event":12,"File":3,...}): every open handle,
// listed and named with its type as the load test does (a handle whose type cannot be read counts
// as "?").
inline std::string HandlesByType() {
  const std::string listing = DescribeNewHandles(HandleSet(), OpenHandles());  // "0x4 Event; "...
  std::map<std::string, int> counts;
  for (size_t at = 0, end; (end = listing.find("; ", at)) != std::string::npos; at = end + 2) {
    const size_t blank = listing.find(' ', at);
    ++counts[blank < end ? listing.substr(blank + 1, end - blank - 1) : "?"];
  }
  std::string json = "{";
  for (const auto& type : counts) {
    json += (json.size() > 1 ? ",\"" : "\"") + type.first + "\":" + std::to_string(type.second);
  }
  return json + "}";
}

// The handles by type once they have stopped changing: the same in two listings in a row (a thread
// of the stand-in's relay whose helper was killed may still be ending), at most ten listings.
inline std::string SettledHandlesByType() {
  std::string handles = HandlesByType();
  for (int listing = 1; listing < 10; ++listing) {
    const std::string again = HandlesByType();
    if (again == handles) break;
    handles = again;
  }
  return handles;
}

inline std::string Figures(const char* when, long long at) {
  const unsigned long handles = CountHandles();
  PROCESS_MEMORY_COUNTERS memory;
  memset(&memory, 0, sizeof memory);
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  char line[256];
  snprintf(line, sizeof line,
           "{\"figures\":\"%s\",\"fds\":%lu,\"rssKb\":%lu,\"threads\":%d,\"children\":%d,"
           "\"at\":%lld,\"handles\":",
           when, handles, static_cast<unsigned long>(memory.WorkingSetSize / 1024), CountOwn(true),
           CountOwn(false), at);
  return line + SettledHandlesByType() + "}";
}
#else

inline int CountEntries(const char* dir) {
  DIR* listing = opendir(dir);
  if (listing == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(listing);
  return count - (strcmp(dir, "/proc/self/fd") == 0 ? 1 : 0);  // the listing's own descriptor
}

inline long ResidentKilobytes() {
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  long size = 0, resident = 0;
  const int got = fscanf(statm, "%ld %ld", &size, &resident);
  fclose(statm);
  return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// Processes whose parent is this one.
inline int CountChildren() {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  const int self = getpid();
  int children = 0;
  while (const dirent* entry = readdir(proc)) {
    char path[300];
    snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    FILE* stat = fopen(path, "r");
    if (stat == nullptr) continue;
    int pid = 0, parent = 0;
    char state = 0;
    char name[256];
    if (fscanf(stat, "%d (%255[^)]) %c %d", &pid, name, &state, &parent) == 4 && parent == self) {
      ++children;
    }
    fclose(stat);
  }
  closedir(proc);
  return children;
}

inline std::string Figures(const char* when, long long at) {
  char line[256];
  snprintf(line, sizeof line,
           "{\"figures\":\"%s\",\"fds\":%d,\"rssKb\":%ld,\"threads\":%d,\"children\":%d,"
           "\"at\":%lld}",
           when, CountEntries("/proc/self/fd"), ResidentKilobytes(),
           CountEntries("/proc/self/task"), CountChildren(), at);
  return line;
}
#endif

inline std::string Hex(const unsigned char* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

// Holds the callers between two calls: each caller calls WaitWhileHeld before a call; HoldAnd
// waits until all of them are held, runs `whileHeld` and lets them go again (to end, with `last`).
struct Holder {
  std::mutex lock;
  std::condition_variable changed;
  bool hold = false;
  int held = 0;
  std::atomic<bool> stop{false};

  void WaitWhileHeld() {
    std::unique_lock<std::mutex> guard(lock);
    if (!hold) return;
    ++held;
    changed.notify_all();
    changed.wait(guard, [&] { return !hold; });
    --held;
  }

  template <typename Work>
  void HoldAnd(int callers, bool last, Work whileHeld) {
    std::unique_lock<std::mutex> guard(lock);
    hold = true;
    changed.wait(guard, [&] { return held == callers; });
    whileHeld();
    if (last) stop = true;
    hold = false;
    changed.notify_all();
  }
};

// Under wine a mutex of the thread library gets its event when a thread first waits for it, which
// may come after the warm-up: a host has each of its mutexes waited for once before the run, so
// that the event is there before the warm-up's count instead of counting as a handle grown.
inline void WaitForOnce(std::mutex& mutex) {
  std::unique_lock<std::mutex> held(mutex);
  std::thread waiter([&mutex] { std::lock_guard<std::mutex> wait(mutex); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the waiter blocks meanwhile
  held.unlock();
  waiter.join();
}

// ---- a run -------------------------------------------------------------------------------------

// A host's command line: --seconds S --seed N --threads T --out FILE [--warm-up S], and
// --tuners K for a host that takes it (one whose `tuners` is above 0 before parsing).
struct Options {
  double seconds = 40;
  double warmUp = 5;
  unsigned seed = 1;
  int tuners = 0;
  int threads = 4;
  const char* out = nullptr;
};

inline bool ParseOptions(int argc, char** argv, Options* options) {
  const bool takesTuners = options->tuners > 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--seconds") {
      options->seconds = atof(value);
    } else if (key == "--warm-up") {
      options->warmUp = atof(value);
    } else if (key == "--seed") {
      options->seed = static_cast<unsigned>(strtoul(value, nullptr, 10));
    } else if (key == "--tuners" && takesTuners) {
      options->tuners = atoi(value);
    } else if (key == "--threads") {
      options->threads = atoi(value);
    } else if (key == "--out") {
      options->out = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && (!takesTuners || options->tuners >= 1) && options->threads >= 1 &&
         options->seconds > options->warmUp;
}

// Holds every caller between two calls, runs `settle` (when given) and writes the figures (to
// end, with `last`).
template <typename Shared>
void WriteFiguresHeld(Shared& shared, const char* when, bool last, long long (*now)(),
                      void (*settle)()) {
  shared.holder.HoldAnd(shared.options.threads, last, [&] {
    if (settle != nullptr) settle();
    const std::string figures = Figures(when, now());
    std::lock_guard<std::mutex> out(shared.out);
    fprintf(shared.file, "%s\n", figures.c_str());
  });
}

// Runs the callers for the run's seconds, with the figures after the warm-up, three times in the
// first half of the counted time (a process makes some objects once, when first needed, and
// under wine the handles of such an object may come late) and at the end,
// and writes the end line once all have returned. Both times count from the start, so that the
// run ends after its seconds plus the longest call in progress then, however long the callers
// waited to be held after the warm-up. `settle`, when given, puts the process in the same state
// before each count (the USB host's helper running and idle).
template <typename Shared>
void RunCallers(Shared& shared, void (*caller)(Shared&, int), long long (*now)(),
                void (*settle)() = nullptr) {
  WaitForOnce(shared.holder.lock);  // the callers all wake at once when a count ends
  std::vector<std::thread> callers;
  for (int t = 0; t < shared.options.threads; ++t) {
    callers.emplace_back(caller, std::ref(shared), t);
  }
  const auto started = std::chrono::steady_clock::now();
  const auto sleepUntil = [&](double seconds) {
    std::this_thread::sleep_until(started +
                                  std::chrono::microseconds(static_cast<long long>(seconds * 1e6)));
  };
  sleepUntil(shared.options.warmUp);
  WriteFiguresHeld(shared, "after warm-up", false, now, settle);
  for (int k = 1; k <= 3; ++k) {
    char when[32];
    snprintf(when, sizeof when, "first half %d", k);
    sleepUntil(shared.options.warmUp + (shared.options.seconds - shared.options.warmUp) * k / 6);
    WriteFiguresHeld(shared, when, false, now, settle);
  }
  sleepUntil(shared.options.seconds);
  WriteFiguresHeld(shared, "at the end", true, now, settle);
  for (std::thread& c : callers) c.join();
  fprintf(shared.file, "{\"end\":%lld}\n", now());
}

}  // namespace soak
