// The 64-bit library binds kivactl.dll at the first call instead of through its import table: a
// 64-bit kivactl.dll beside ostrin.dll with all eight functions is called in process
// (KivactlBinding.cpp); any other (a 32-bit one, as the device's maker ships it, one that lacks a
// function, or none) leaves the calls to the 32-bit helper (HelperProcess.cpp). The choice is
// traced once.
#include <cstdio>
#include <string>

#include "../Route.h"
#include "Beside.h"
#include "KivactlBinding.h"

namespace ostrin {
namespace {

enum class Choice { kUndecided, kInProcess, kHelper };
Choice g_choice = Choice::kUndecided;

}  // namespace

bool ThroughHelper() {
  if (g_choice == Choice::kUndecided) {
    unsigned long detail = 0;
    const KivactlProblem problem = BindKivactlBeside(&detail);
    if (problem == kKivactlBound) {
      g_choice = Choice::kInProcess;
      TraceLine("OSTRIN kivactl.dll in process (64-bit, beside ostrin.dll)");
    } else {
      g_choice = Choice::kHelper;
      const std::string line = "OSTRIN kivactl.dll through the 32-bit helper ostrin32host.exe (" +
                               DescribeKivactlProblem(problem, detail, "ostrin.dll", 64) + ")";
      TraceLine(line.c_str());
    }
  }
  return g_choice == Choice::kHelper;
}

}  // namespace ostrin
