// ostrin's calls through the 64-bit library's 32-bit helper beside the same calls in process.
// Built for both machines: the i686 program loads the 32-bit ostrin.dll, which calls the
// kivactl stand-in in process; the x86_64 program loads the 64-bit ostrin.dll, which runs the
// same calls in ostrin32host.exe against the same 32-bit stand-in. bench/run-bridge-bench.sh runs
// both and prints their figures side by side.
//
//   bridge_bench.exe [rounds] [loads]
//
// Prints, in microseconds, the median (and the value 90 % of the calls stay within, "-p90") of
// `rounds` (default 2000) steady-state calls of OSTRIN_GetStatus, OSTRIN_SetChannel and
// OSTRIN_GetCount, interleaved, and the median over
// `loads` (default 20) loads of ostrin.dll of its first call (GetCount: for the 64-bit library
// that starts the helper), with the time FreeLibrary takes to end it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using GetCount = int(__cdecl*)(int*);
using SetChannel = int(__cdecl*)(int, int);
using GetStatus = int(__cdecl*)(int, int*, int*);

struct Ostrin {
  HMODULE module = nullptr;
  GetCount getCount = nullptr;
  SetChannel setChannel = nullptr;
  GetStatus getStatus = nullptr;
};

template <typename Function>
Function Find(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool Load(Ostrin* ostrin) {
  ostrin->module = LoadLibraryA("ostrin.dll");
  if (ostrin->module == nullptr) return false;
  ostrin->getCount = Find<GetCount>(ostrin->module, "OSTRIN_GetCount");
  ostrin->setChannel = Find<SetChannel>(ostrin->module, "OSTRIN_SetChannel");
  ostrin->getStatus = Find<GetStatus>(ostrin->module, "OSTRIN_GetStatus");
  return ostrin->getCount != nullptr && ostrin->setChannel != nullptr &&
         ostrin->getStatus != nullptr;
}

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The value 90 % of the calls stay within.
double Ninetieth(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() * 9 / 10];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int loads = argc > 2 ? std::atoi(argv[2]) : 20;
  if (rounds < 1 || loads < 1) return 2;

  std::vector<double> firstCall, unload;
  for (int i = 0; i < loads; ++i) {
    Ostrin ostrin;
    if (!Load(&ostrin)) {
      std::fprintf(stderr, "bridge_bench: ostrin.dll does not load (%lu)\n", GetLastError());
      return 1;
    }
    int count = 0;
    const double start = Now();
    const int result = ostrin.getCount(&count);
    firstCall.push_back(Now() - start);
    if (result != 0 || count != 1) {
      std::fprintf(stderr, "bridge_bench: OSTRIN_GetCount gave %d, count %d\n", result, count);
      return 1;
    }
    const double freeing = Now();
    FreeLibrary(ostrin.module);
    unload.push_back(Now() - freeing);
  }

  Ostrin ostrin;
  if (!Load(&ostrin)) return 1;
  int count = 0, power = 0, lock = 0;
  ostrin.getCount(&count);  // the helper, if any, is started here
  std::vector<double> status, channel, counting;
  for (int i = 0; i < rounds; ++i) {
    double start = Now();
    const int statusResult = ostrin.getStatus(1, &power, &lock);
    status.push_back(Now() - start);
    start = Now();
    const int channelResult = ostrin.setChannel(1, 1 + i % 12);
    channel.push_back(Now() - start);
    start = Now();
    const int countResult = ostrin.getCount(&count);
    counting.push_back(Now() - start);
    if (statusResult != 0 || channelResult != 0 || countResult != 0) {
      std::fprintf(stderr, "bridge_bench: a call failed in round %d\n", i);
      return 1;
    }
  }
  FreeLibrary(ostrin.module);
  std::printf("GetStatus %.1f\nSetChannel %.1f\nGetCount %.1f\nfirst-call %.1f\nunload %.1f\n",
              Median(status), Median(channel), Median(counting), Median(firstCall), Median(unload));
  std::printf("GetStatus-p90 %.1f\nSetChannel-p90 %.1f\nGetCount-p90 %.1f\n", Ninetieth(status),
              Ninetieth(channel), Ninetieth(counting));
  return 0;
}
