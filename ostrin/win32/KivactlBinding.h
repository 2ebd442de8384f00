// kivactl.dll bound at run time, by the full path of a file, with no error box from the loader:
// the 64-bit ostrin.dll binds a 64-bit one beside it this way, and the helper ostrin32host.exe
// the 32-bit one beside it. The eight kivactl functions of kivactl.h are defined over the bound
// functions, so the same core runs on either.
//
// Why a kivactl.dll could not be bound, or the helper cannot serve, is said in one line
// (DescribeKivactlProblem, from the texts of bridge/Reasons.h): ostrin's trace and tunerctl --usb
// give the same words.
#pragma once

#include <cstddef>

#include "../bridge/Reasons.h"

namespace ostrin {

constexpr int kKivactlFunctions = 8;
extern const char* const kKivactlNames[kKivactlFunctions];

// Loads the kivactl.dll at `path` and binds all eight functions. On failure nothing is bound, the
// DLL is unloaded again and *detail says more (see KivactlProblem). A bound DLL stays loaded until
// the process ends; binding again once bound changes nothing.
KivactlProblem BindKivactl(const wchar_t* path, unsigned long* detail);

// The longest line DescribeKivactlProblem writes, its NUL included.
constexpr std::size_t kProblemTextSize = 160;

// One line into `text` (kProblemTextSize bytes): why the kivactl.dll beside `program` cannot
// serve, for example "no kivactl.dll beside ostrin32host.exe" or "kivactl.dll beside
// ostrin32host.exe has no function KivaDevCtrl_AccessFlashROM", or why the helper does not run
// ("no ostrin32host.exe beside ostrin.dll"). `bits` is the machine the program needs the DLL for
// (32 or 64). Returns `text`.
const char* DescribeKivactlProblem(long problem, unsigned long detail, const char* program,
                                   int bits, char* text);

}  // namespace ostrin
