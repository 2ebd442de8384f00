// kivactl.dll bound at run time, by the full path of a file, with no error box from the loader:
// the 64-bit ostrin.dll binds a 64-bit one beside it this way, and the helper ostrin32host.exe
// the 32-bit one beside it. The eight kivactl functions of kivactl.h are defined over the bound
// functions, so the same core runs on either.
//
// Why a kivactl.dll could not be bound is said in one line (DescribeKivactlProblem): ostrin's
// trace and tunerctl --usb give the same words.
#pragma once

#include <string>

namespace ostrin {

enum KivactlProblem : long {
  kKivactlBound = 0,
  kKivactlMissing = 1,          // no such file
  kKivactlNotLoadable = 2,      // detail: the loader's error (193: not a DLL of this machine)
  kKivactlLacksFunction = 3,    // detail: the index of the first missing function in kKivactlNames
  kNoHelper = 4,                // the 64-bit library's own: no ostrin32host.exe beside it
  kHelperDoesNotStart = 5,      // ostrin32host.exe is there but does not start; detail: the error
  kNoFolder = 6,                // the program cannot name its own folder; detail: the error
  kNoChannel = 7,               // the channel's page, events or copies cannot be made; the error
  kNoNullDevice = 8,            // the helper's standard handles cannot be opened; the error
  kNoHandleList = 9,            // the helper cannot be limited to its own handles; the error
  kHelperEndedBefore = 10,      // a fresh helper ended before it took the call; its process id
  kHelperEndedDuring = 11,      // the helper ended during the call; its process id
  kHelperAnsweredWrongly = 12,  // its answer was no reply to the call; its process id
};

constexpr int kKivactlFunctions = 8;
extern const char* const kKivactlNames[kKivactlFunctions];

// Loads the kivactl.dll at `path` and binds all eight functions. On failure nothing is bound, the
// DLL is unloaded again and *detail says more (see KivactlProblem). A bound DLL stays loaded until
// the process ends; binding again once bound changes nothing.
KivactlProblem BindKivactl(const std::wstring& path, unsigned long* detail);

// One line: why the kivactl.dll beside `program` cannot serve, for example "no kivactl.dll beside
// ostrin32host.exe" or "kivactl.dll beside ostrin32host.exe has no function
// KivaDevCtrl_AccessFlashROM", or why the helper does not run ("no ostrin32host.exe beside
// ostrin.dll"). `bits` is the machine the program needs the DLL for (32 or 64).
std::string DescribeKivactlProblem(long problem, unsigned long detail, const char* program,
                                   int bits);

}  // namespace ostrin
