// The USB soak's host: several threads call the five functions of ostrin at random, with random
// indexes, for a given time, against the kivactl stand-in, and write every call as one JSON line
// with the fault the stand-in was given for it and the kivactl calls it made; check_soak.py then
// holds each call against a model of the stand-in and the library.
//
//   ostrin_soak_host --seconds S --seed N --threads T --out CALLS.jsonl [--warm-up S]
//
// In process (i686) the stand-in is the kivactl.dll the program loads. The x86_64 program runs
// beside the 64-bit ostrin.dll, its helper ostrin32host.exe and the 32-bit stand-in, which relays
// every kivactl call to the stand-in loaded here as kivasim.dll (as tests/wine/ostrin does); there
// the helper is also killed at random, between calls and in the middle of one.
//
// Each call draws a fault from a table with the seed and sets the stand-in up for it, makes the
// call, reads the stand-in's call log (the kivactl calls of this call alone) and undoes the fault.
// The library takes one call at a time anyway (its lock covers every call), so the callers take
// turns here too: the kivactl calls in the log are then the one call's. A device the call left
// initialised (a failed uninitialise, a killed helper) is unplugged and plugged back before the
// next, and the line says so. Output variables are filled with -99 and the name buffer with 0xEE
// bytes before a call, so that the line shows what the call wrote.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "SoakCommon.h"
#include "kivactl_control.h"
#include "ostrin.h"

namespace {

long long NowMicroseconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<long long>(static_cast<double>(now.QuadPart) * 1e6 /
                                static_cast<double>(frequency.QuadPart));
}

const int kSentinel = -99;
const int kDevices = 4;  // what the stand-in reports between faults
const int kNameSizes[] = {-1, 0, 1, 2, 3, 8, 12, 17, 18, 19, 25, 64, 128, 1024};
const int kNameBuffer = 1024;
const char* const kFunctions[] = {
    "DevCtrl_GetEnumDevice",    "DevCtrl_SetGetEnumDevice",    "KivaDevCtrl_Initialize",
    "KivaDevCtrl_Uninitialize", "KivaDevCtrl_SetSTi7710Power", "KivaDevCtrl_SendRemoteCommand",
    "KivaDevCtrl_GetStatus",    "KivaDevCtrl_AccessFlashROM",
};
const int kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];

// The fault a call meets: its kind, the kivactl function it concerns and a value.
struct Fault {
  std::string kind = "normal";
  const char* function = "";
  int value = 0;
  std::string reply;  // the "reply" fault's text
};

// Draws a fault; `bridge` adds the helper's.
Fault PickFault(std::mt19937& random, bool bridge) {
  static const struct {
    const char* kind;
    int weight;
    bool bridgeOnly;
  } kTable[] = {
      {"normal", 40, false}, {"fail", 14, false},  {"count", 6, false}, {"status", 6, false},
      {"reply", 12, false},  {"split", 5, false},  {"cut", 4, false},   {"silent", 1, false},
      {"hang", 3, false},    {"unplug", 4, false}, {"kill", 3, true},   {"killcall", 3, true},
  };
  int total = 0;
  for (const auto& entry : kTable) total += !entry.bridgeOnly || bridge ? entry.weight : 0;
  int roll = static_cast<int>(random() % static_cast<unsigned>(total));
  Fault fault;
  for (const auto& entry : kTable) {
    if (entry.bridgeOnly && !bridge) continue;
    if (roll < entry.weight) {
      fault.kind = entry.kind;
      break;
    }
    roll -= entry.weight;
  }
  const char* const anyFunction = kFunctions[random() % kFunctionCount];
  if (fault.kind == "fail") {
    static const int kResults[] = {-1, -2, 1};
    fault.function = anyFunction;
    fault.value = kResults[random() % 3];
  } else if (fault.kind == "count") {
    static const int kCounts[] = {0, -1, 1, 2, 6};
    fault.value = kCounts[random() % 5];
  } else if (fault.kind == "status") {
    fault.value = static_cast<int>(random() % 4) * 0x40;  // 0x00, 0x40, 0x80, 0xC0
  } else if (fault.kind == "reply") {
    // A channel of one to three digits and a name of 0 to 60 bytes, any byte but NUL, CR and LF,
    // now and then with a further line.
    char head[32];
    snprintf(head, sizeof head, "CHANNEL:%03d\r\nPROGRAM:", 1 + static_cast<int>(random() % 999));
    fault.reply = head;
    const int length = static_cast<int>(random() % 61);
    for (int i = 0; i < length; ++i) {
      char c = static_cast<char>(1 + random() % 255);
      if (c == '\r' || c == '\n') c = '.';
      fault.reply += c;
    }
    if (random() % 4 == 0) fault.reply += "\r\nscreen=wide";
    fault.reply += "\r\nOK\r\n";
  } else if (fault.kind == "split" || fault.kind == "cut") {
    fault.value = 1 + static_cast<int>(random() % 40);  // the first piece; "cut": then an empty one
  } else if (fault.kind == "hang") {
    fault.function = anyFunction;
    fault.value = 50 + static_cast<int>(random() % 250);
  } else if (fault.kind == "unplug") {
    fault.function = anyFunction;
  } else if (fault.kind == "killcall") {
    fault.function = "DevCtrl_GetEnumDevice";  // held up there, and the helper killed meanwhile
    fault.value = 3000;
  }
  return fault;
}

// ---- the helper (x86_64) -----------------------------------------------------------------------

// This process's helpers.
std::vector<DWORD> Helpers() {
  std::vector<DWORD> helpers;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return helpers;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId() &&
        _stricmp(entry.szExeFile, "ostrin32host.exe") == 0) {
      helpers.push_back(entry.th32ProcessID);
    }
  }
  CloseHandle(snapshot);
  return helpers;
}

// Kills this process's helpers; how many.
int KillHelpers() {
  int killed = 0;
  for (DWORD id : Helpers()) {
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process == nullptr) continue;
    if (TerminateProcess(process, 9)) ++killed;
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  }
  return killed;
}

// Kills the helpers in the middle of a call (the fault "killcall"). A thread of the system's, not
// of the thread library: a thread that library starts and joins meets the caller at the library's
// own lock now and then, whose event, made at their first meeting, the handle counts would see
// come at any moment of the run.
DWORD WINAPI KillHelpersSoon(void*) {
  Sleep(300);
  KillHelpers();
  return 0;
}

// ---- the callers -------------------------------------------------------------------------------

struct Shared {
  soak::Options options;
  bool bridge = false;
  std::mutex turn;  // the callers take turns: see the top
  std::mutex out;
  FILE* file = nullptr;
  soak::Holder holder;
  explicit Shared(const soak::Options& o) : options(o) {}
};

int PickIndex(std::mt19937& random) {
  const int roll = static_cast<int>(random() % 100);
  if (roll < 85) return 1 + static_cast<int>(random() % kDevices);
  const int outside[] = {0, 5, -1, 1000000};
  return outside[random() % 4];
}

void SetUp(const Fault& fault) {
  if (fault.kind == "fail") KivaSim_ForceResult(fault.function, fault.value, 1);
  if (fault.kind == "count") KivaSim_SetDeviceCount(fault.value);
  if (fault.kind == "status") KivaSim_SetStatus(fault.value);
  if (fault.kind == "reply") KivaSim_SetReply(fault.reply.c_str());
  if (fault.kind == "split") {
    const int sizes[] = {fault.value, 128};
    KivaSim_SetChunking(sizes, 2);
  }
  if (fault.kind == "cut") {
    const int sizes[] = {fault.value, 0};
    KivaSim_SetChunking(sizes, 2);
  }
  if (fault.kind == "silent") KivaSim_SetSilent(1);
  if (fault.kind == "hang" || fault.kind == "killcall") {
    KivaSim_SetHang(fault.function, fault.value);
  }
  if (fault.kind == "unplug") KivaSim_Unplug(fault.function);
  if (fault.kind == "kill") KillHelpers();
}

// Back to the plain device: four tuners, the status from the device's state, the default reply.
void Undo() {
  for (const char* function : kFunctions) KivaSim_ForceResult(function, 0, 0);
  KivaSim_SetDeviceCount(kDevices);
  KivaSim_SetStatus(-1);
  KivaSim_SetReply(nullptr);
  KivaSim_SetChunking(nullptr, 0);
  KivaSim_SetSilent(0);
  KivaSim_SetHang(nullptr, 0);
  KivaSim_Unplug("");
}

std::string TakeCallLog() {
  std::string log(static_cast<size_t>(KivaSim_GetCallLog(nullptr, 0)) + 1, '\0');
  KivaSim_GetCallLog(&log[0], static_cast<int>(log.size()));
  log.resize(log.size() - 1);
  KivaSim_ClearCallLog();
  std::string json;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    json += (json.empty() ? "\"" : ",\"") + log.substr(start, end - start) + "\"";
    start = end + 1;
  }
  return json;
}

// Before each count of the process's figures: one call that reaches the device (through the
// helper on x86_64, which starts it again if the last call's fault killed it), outside the
// record, so that the helper and the stand-in's relay are counted running and idle both times,
// whatever fault the last call met.
void SettleBeforeFigures() {
  int count = 0;
  OSTRIN_GetCount(&count);
  KivaSim_ClearCallLog();
}

void Caller(Shared& shared, int thread) {
  std::mt19937 random(shared.options.seed * 1000u + static_cast<unsigned>(thread));
  unsigned char name[kNameBuffer];
  for (long n = 0; !shared.holder.stop; ++n) {
    shared.holder.WaitWhileHeld();
    if (shared.holder.stop) break;
    const int function = static_cast<int>(random() % 5);
    const int index = function == 0 ? 0 : PickIndex(random);
    const bool nullFirst = random() % 20 == 0, nullSecond = random() % 20 == 0,
               nullThird = random() % 20 == 0;
    int selector = 0, on = 0;
    int size = kNameSizes[random() % (sizeof kNameSizes / sizeof kNameSizes[0])];
    if (function == 1) on = random() % 5 == 0 ? 0 : (random() % 2 ? 1 : 7);
    if (function == 2) selector = static_cast<int>(random() % 18) - 4;  // -4 ... 13
    const Fault fault = PickFault(random, shared.bridge);
    int a = kSentinel, b = kSentinel, result = 0;
    memset(name, 0xEE, sizeof name);
    std::unique_lock<std::mutex> turn(shared.turn);
    SetUp(fault);
    const HANDLE killer = fault.kind == "killcall"
                              ? CreateThread(nullptr, 0, KillHelpersSoon, nullptr, 0, nullptr)
                              : nullptr;
    const long long start = NowMicroseconds();
    switch (function) {
      case 0:
        result = OSTRIN_GetCount(nullFirst ? nullptr : &a);
        break;
      case 1:
        result = OSTRIN_SetPower(index, on);
        break;
      case 2:
        result = OSTRIN_SetChannel(index, selector);
        break;
      case 3:
        result = OSTRIN_GetProgramName(index, nullFirst ? nullptr : reinterpret_cast<char*>(name),
                                       nullSecond ? nullptr : &size, nullThird ? nullptr : &a);
        break;
      default:
        result = OSTRIN_GetStatus(index, nullFirst ? nullptr : &a, nullSecond ? nullptr : &b);
        break;
    }
    const long long end = NowMicroseconds();
    if (killer != nullptr) {
      WaitForSingleObject(killer, INFINITE);
      CloseHandle(killer);
    }
    Undo();  // lifts a hold that the killed helper's call still sits in
    const std::string log = TakeCallLog();
    const bool replugged = KivaSim_IsInitialised() != 0;
    if (replugged) KivaSim_Unplug(nullptr);
    turn.unlock();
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
    const std::string reply =
        soak::Hex(reinterpret_cast<const unsigned char*>(fault.reply.data()), fault.reply.size());
    std::string line(4096 + log.size(), '\0');
    const int length = snprintf(
        &line[0], line.size(),
        "{\"thread\":%d,\"n\":%ld,\"fn\":\"%s\",\"index\":%d,\"on\":%d,\"selector\":%d,"
        "\"size\":%d,\"nulls\":[%d,%d,%d],\"fault\":{\"kind\":\"%s\",\"function\":\"%s\","
        "\"value\":%d,\"reply\":\"%s\"},\"start\":%lld,\"end\":%lld,\"result\":%d,\"a\":%d,"
        "\"b\":%d,\"name\":\"%s\",\"replugged\":%s,\"log\":[%s]}",
        thread, n, kNames[function], index, on, selector, size, nullFirst, nullSecond, nullThird,
        fault.kind.c_str(), fault.function, fault.value, reply.c_str(), start, end, result, a, b,
        soak::Hex(name, written).c_str(), replugged ? "true" : "false", log.c_str());
    line.resize(static_cast<size_t>(length));
    std::lock_guard<std::mutex> lock(shared.out);
    fprintf(shared.file, "%s\n", line.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  soak::Options options;
  options.seconds = 30;
  options.out = "usb-soak-calls.jsonl";
  if (!soak::ParseOptions(argc, argv, &options)) {
    fprintf(stderr,
            "usage: ostrin_soak_host --seconds S --seed N --threads T --out FILE [--warm-up S]\n");
    return 2;
  }
  Shared shared(options);
#ifdef _WIN64
  // The helper's stand-in relays every kivactl call to the one loaded here.
  shared.bridge = true;
  char relay[64];
  snprintf(relay, sizeof relay, "\\\\.\\pipe\\kivasim-soak-%lu", GetCurrentProcessId());
  SetEnvironmentVariableA("KIVASIM_RELAY", relay);
  KivaSim_ServeRelay(relay);
#endif
  KivaSim_Reset();
  Undo();
  shared.file = fopen(options.out, "w");
  if (shared.file == nullptr) {
    perror(options.out);
    return 2;
  }
  fprintf(shared.file,
          "{\"library\":\"ostrin\",\"seed\":%u,\"seconds\":%g,\"warmUp\":%g,\"tuners\":%d,"
          "\"threads\":%d,\"bridge\":%s,\"start\":%lld}\n",
          options.seed, options.seconds, options.warmUp, kDevices, options.threads,
          shared.bridge ? "true" : "false", NowMicroseconds());
  soak::WaitForOnce(shared.turn);
  soak::WaitForOnce(shared.out);
  soak::RunCallers(shared, Caller, NowMicroseconds, SettleBeforeFigures);
  fclose(shared.file);
  return 0;
}
