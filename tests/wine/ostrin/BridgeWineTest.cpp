// The 64-bit ostrin.dll through its 32-bit helper program: the helper's life beside its host.
// This program runs in a folder with the 64-bit ostrin.dll, the 32-bit ostrin32host.exe and the
// 32-bit kivactl stand-in (run-bridge.sh); that stand-in relays every kivactl call to the 64-bit
// stand-in loaded here as kivasim.dll, so the KivaSim_ controls work as in process. The cases of
// OstrinWineTest.cpp and OstrinHardeningTest.cpp run in the same program, through the helper.
//
// The program also serves as a second host: started with BRIDGE_HOST set in its environment it
// does only what that says (host modes below) and ends before any test runs.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first
#include <tlhelp32.h>
#include <winternl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "RunProgram.h"
#include "kivactl_control.h"
#include "ostrin.h"

namespace {

// The helpers this process started, by process id.
std::vector<DWORD> HelpersOf(DWORD parent) {
  std::vector<DWORD> helpers;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (_stricmp(entry.szExeFile, "ostrin32host.exe") == 0 &&
        (parent == 0 || entry.th32ParentProcessID == parent)) {
      helpers.push_back(entry.th32ProcessID);
    }
  }
  CloseHandle(snapshot);
  return helpers;
}

std::vector<DWORD> OurHelpers() {
  return HelpersOf(GetCurrentProcessId());
}

bool Running(DWORD id) {
  for (DWORD helper : HelpersOf(0)) {
    if (helper == id) return true;
  }
  return false;
}

// Waits up to `ms` for process `id` to be gone.
bool GoneWithin(DWORD id, DWORD ms) {
  const DWORD start = GetTickCount();
  while (Running(id)) {
    if (GetTickCount() - start > ms) return false;
    Sleep(50);
  }
  return true;
}

void Kill(DWORD id) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
  ASSERT_NE(process, nullptr);
  TerminateProcess(process, 9);
  WaitForSingleObject(process, 5000);
  CloseHandle(process);
}

DWORD TheHelper() {
  const std::vector<DWORD> helpers = OurHelpers();
  EXPECT_EQ(helpers.size(), 1u);
  return helpers.empty() ? 0 : helpers[0];
}

// The type names of this process's inheritable handles: what any program it starts with
// handle inheritance would get.
std::vector<std::wstring> InheritableHandleTypes() {
  using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, void*, ULONG, ULONG*);
  const auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
  std::vector<std::wstring> types;
  for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!GetHandleInformation(handle, &flags) || (flags & HANDLE_FLAG_INHERIT) == 0) continue;
    alignas(8) unsigned char buffer[1024] = {};
    const auto* type = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(buffer);
    if (query == nullptr ||
        query(handle, ObjectTypeInformation, buffer, sizeof buffer, nullptr) < 0) {
      types.emplace_back(L"(unknown)");
    } else {
      types.emplace_back(type->TypeName.Buffer, type->TypeName.Length / sizeof(wchar_t));
    }
  }
  return types;
}

int Count() {
  int count = -1;
  return OSTRIN_GetCount(&count) == 0 ? count : -1;
}

// Host modes, for the cases that need another host process:
//   report  one call, prints "helper <id>", returns from main (unloads normally)
//   exit    one call, prints "helper <id>", then ExitProcess without unloading the library
//   kill    starts a status call that kivactl holds up for a minute and kills this process in
//           the middle of it; the helper's stand-in simulates the device itself here (no relay),
//           so that nothing but the end of this process can end the helper early
void RunAsHost(const char* mode) {
  KivaSim_Reset();
  const bool midCall = std::strcmp(mode, "kill") == 0;
  if (midCall) {
    SetEnvironmentVariableA("KIVASIM_RELAY", nullptr);
    SetEnvironmentVariableA("KIVASIM_SETUP", "hang=KivaDevCtrl_GetStatus:60000");
    std::thread([] {
      int power = 0, lock = 0;
      OSTRIN_GetStatus(1, &power, &lock);
    }).detach();
    for (int i = 0; i < 100 && OurHelpers().empty(); ++i) Sleep(50);
    Sleep(500);  // inside the held-up call
  } else {
    Count();
  }
  const std::vector<DWORD> helpers = OurHelpers();
  std::printf("helper %lu\n", helpers.empty() ? 0ul : static_cast<unsigned long>(helpers[0]));
  std::fflush(stdout);
  if (midCall) TerminateProcess(GetCurrentProcess(), 0);
  if (std::strcmp(mode, "exit") == 0) ExitProcess(0);
}

// Every host process serves its own relay; a host mode runs here, before main.
struct Relay {
  Relay() {
    char name[64];
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\kivasim-relay-%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    SetEnvironmentVariableA("KIVASIM_RELAY", name);
    KivaSim_ServeRelay(name);
    const char* mode = std::getenv("BRIDGE_HOST");
    if (mode == nullptr) return;
    SetEnvironmentVariableA("BRIDGE_HOST", nullptr);
    RunAsHost(mode);
    std::exit(0);
  }
} g_relay;

// Runs this program as a host in `mode` and returns the helper id it printed (0 when none).
DWORD RunHost(const char* mode) {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  SetEnvironmentVariableA("BRIDGE_HOST", mode);
  DWORD status = 0;
  const std::string output = RunProgram(exe, "", nullptr, &status);
  SetEnvironmentVariableA("BRIDGE_HOST", nullptr);
  unsigned long helper = 0;
  const size_t at = output.find("helper ");
  if (at != std::string::npos) helper = std::strtoul(output.c_str() + at + 7, nullptr, 10);
  return static_cast<DWORD>(helper);
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override { KivaSim_Reset(); }
  void TearDown() override { KivaSim_Reset(); }
};

TEST_F(Bridge, OneHelperServesEveryCall) {
  ASSERT_EQ(Count(), 1);
  const DWORD helper = TheHelper();
  ASSERT_NE(helper, 0u);
  char name[32];
  int size = sizeof name, channel = 0, power = 0, lock = 0;
  EXPECT_EQ(OSTRIN_SetChannel(1, 7), 0);
  EXPECT_EQ(OSTRIN_GetProgramName(1, name, &size, &channel), 0);
  EXPECT_STREQ(name, "Programme 7");
  EXPECT_EQ(OSTRIN_GetStatus(1, &power, &lock), 0);
  EXPECT_EQ(OurHelpers(), std::vector<DWORD>{helper});
}

// The channel (a section and two events) is the host's and its helper's alone: the host holds it
// without inheritance, so that no other program the host starts receives it.
TEST_F(Bridge, ChannelIsNotInheritedByTheHostsOtherPrograms) {
  ASSERT_EQ(Count(), 1);
  ASSERT_NE(TheHelper(), 0u);
  for (const std::wstring& type : InheritableHandleTypes()) {
    EXPECT_NE(type, L"Section");
    EXPECT_NE(type, L"Event");
  }
}

// GetCount(NULL) asks nothing, as in process: no helper is started for it.
TEST_F(Bridge, GetCountWithoutAVariableStartsNoHelper) {
  ASSERT_EQ(Count(), 1);
  Kill(TheHelper());
  EXPECT_EQ(OSTRIN_GetCount(nullptr), OSTRIN_ERROR_GET_COUNT);
  EXPECT_EQ(OurHelpers(), std::vector<DWORD>{});
}

TEST_F(Bridge, HelperKilledBetweenCallsIsReplaced) {
  ASSERT_EQ(Count(), 1);
  const DWORD first = TheHelper();
  Kill(first);
  EXPECT_EQ(Count(), 1) << "the next call starts a fresh helper";
  const DWORD second = TheHelper();
  EXPECT_NE(second, first);
}

// The call's first pipe exchange is held up until lifted: a call that outlived its helper, or ran
// again in another one, would not end, so the call's end shows what the library did whatever the
// machine's speed.
TEST_F(Bridge, HelperKilledDuringACallFailsThatCallOnly) {
  ASSERT_EQ(Count(), 1);
  const DWORD helper = TheHelper();
  KivaSim_ClearCallLog();
  KivaSim_SetHang("KivaDevCtrl_AccessFlashROM", 600000);
  char name[32];
  std::memset(name, '#', sizeof name);
  int size = sizeof name, channel = 12345;
  auto call = std::async(std::launch::async,
                         [&] { return OSTRIN_GetProgramName(1, name, &size, &channel); });
  // The helper has taken the request once it has opened the device for it.
  std::string log;
  for (int i = 0; i < 1200 && log.find("KivaDevCtrl_Initialize") == std::string::npos; ++i) {
    Sleep(50);
    log.assign(4096, '\0');
    log.resize(static_cast<size_t>(KivaSim_GetCallLog(&log[0], static_cast<int>(log.size()))));
  }
  ASSERT_NE(log.find("KivaDevCtrl_Initialize"), std::string::npos) << log;
  Kill(helper);
  const bool ended = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  KivaSim_SetHang(nullptr, 0);
  ASSERT_TRUE(ended) << "the call did not end with its helper";
  EXPECT_EQ(call.get(), OSTRIN_ERROR_GET_PROGRAM_NAME);
  EXPECT_EQ(name[0], '#');
  EXPECT_EQ(channel, 12345);
  EXPECT_EQ(size, 32);
  KivaSim_Reset();  // the killed helper left the device initialised, as a killed host would
  EXPECT_EQ(OSTRIN_GetProgramName(1, name, &size, &channel), 0);
  EXPECT_STREQ(name, "Programme 1");
  EXPECT_NE(TheHelper(), helper);
}

// Suspends (or resumes) every thread of process `id`: a helper held wherever it is, here between
// calls, so that it meets the next request only when let go.
void HoldProcess(DWORD id, bool hold) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != id) continue;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    ASSERT_NE(thread, nullptr);
    if (hold) {
      SuspendThread(thread);
    } else {
      ResumeThread(thread);
    }
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
}

// The library gives the helper's start, its loading of kivactl.dll and the hand-over no time
// bound: a hold-up of a few seconds, longer than any pause of the library's own (an idle helper's
// 2 s to leave), shows that it waits.
constexpr auto kLongHold = std::chrono::seconds(4);

// A kivactl.dll that takes long to load is waited for, as in process: the call succeeds.
TEST_F(Bridge, KivactlSlowToLoadIsWaitedFor) {
  ASSERT_EQ(Count(), 1);
  Kill(TheHelper());
  SetEnvironmentVariableA("KIVASIM_SETUP", "loadhang=4000");
  int power = 5, lock = 5;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(OSTRIN_GetStatus(1, &power, &lock), 0);
  SetEnvironmentVariableA("KIVASIM_SETUP", nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kLongHold - std::chrono::seconds(1));
  EXPECT_EQ(power, 1);
  EXPECT_EQ(lock, 1);
  const DWORD helper = TheHelper();
  EXPECT_EQ(OSTRIN_GetStatus(1, &power, &lock), 0);
  EXPECT_EQ(OurHelpers(), std::vector<DWORD>{helper}) << "the slow helper serves on";
}

// A helper held at the hand-over, however long, is waited for: it takes the request when let go
// and runs it; it is not ended meanwhile.
TEST_F(Bridge, HelperHeldAtTheHandOverIsWaitedFor) {
  ASSERT_EQ(Count(), 1);
  const DWORD helper = TheHelper();
  HoldProcess(helper, true);
  int power = 5, lock = 5;
  auto call = std::async(std::launch::async, [&] { return OSTRIN_GetStatus(1, &power, &lock); });
  const bool waited = call.wait_for(kLongHold) == std::future_status::timeout;
  HoldProcess(helper, false);
  EXPECT_TRUE(waited) << "the call did not wait for its held helper";
  EXPECT_EQ(call.get(), 0);
  EXPECT_EQ(power, 1);
  EXPECT_EQ(lock, 1);
  EXPECT_EQ(OurHelpers(), std::vector<DWORD>{helper});
}

// A helper that ends while held at the hand-over never took the request: it is withdrawn, and a
// fresh helper runs the call, once.
TEST_F(Bridge, RequestOfAHelperEndedAtTheHandOverIsRunByAnother) {
  ASSERT_EQ(Count(), 1);
  const DWORD helper = TheHelper();
  HoldProcess(helper, true);
  KivaSim_ClearCallLog();
  int power = 5, lock = 5;
  auto call = std::async(std::launch::async, [&] { return OSTRIN_GetStatus(1, &power, &lock); });
  Sleep(500);
  Kill(helper);
  ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(call.get(), 0);
  EXPECT_EQ(power, 1);
  EXPECT_EQ(lock, 1);
  std::string log(4096, '\0');
  log.resize(static_cast<size_t>(KivaSim_GetCallLog(&log[0], static_cast<int>(log.size()))));
  size_t reads = 0;
  for (size_t at = log.find("KivaDevCtrl_GetStatus"); at != std::string::npos;
       at = log.find("KivaDevCtrl_GetStatus", at + 1)) {
    ++reads;
  }
  EXPECT_EQ(reads, 1u) << log;
  const DWORD second = TheHelper();
  EXPECT_NE(second, helper);
}

TEST_F(Bridge, HostThatEndsLeavesNoHelper) {
  struct Case {
    const char* mode;
    const char* what;
  };
  const Case cases[] = {
      {"report", "returns from main"},
      {"exit", "calls ExitProcess without unloading"},
      {"kill", "is killed in the middle of a call"},
  };
  for (const Case& c : cases) {
    const DWORD helper = RunHost(c.mode);
    ASSERT_NE(helper, 0u) << c.what;
    // The killed host's helper would sit in its held-up call for a minute if nothing ended it.
    // Under wine 8 this cannot fail: wine ends such a helper with its host by itself, with the
    // helper's job and its watch on the host both taken away.
    EXPECT_TRUE(GoneWithin(helper, 30000)) << "a host that " << c.what << " left its helper";
  }
}

TEST_F(Bridge, SecondHostHasItsOwnHelper) {
  ASSERT_EQ(Count(), 1);
  const DWORD ours = TheHelper();
  const DWORD theirs = RunHost("report");
  EXPECT_NE(theirs, 0u);
  EXPECT_NE(theirs, ours);
  EXPECT_EQ(OurHelpers(), std::vector<DWORD>{ours}) << "the other host's helper is not ours";
  EXPECT_EQ(Count(), 1);
}

}  // namespace
