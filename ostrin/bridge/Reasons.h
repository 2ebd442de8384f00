// Why the 64-bit library's helper, or a kivactl.dll, cannot serve: every reason with its text.
// The trace lines ("OSTRIN cannot run the call: " and the text), tunerctl --usb and the list in
// doc/USAGE.txt all take these texts; a unit test holds USAGE's list to this table. In a text,
// {program} is the program beside which kivactl.dll is looked for, {machine} the machine that
// program needs a DLL for ("32-bit x86" or "64-bit x64"), {n} the number that goes with the
// reason (the system's error or the helper's process id) and {name} a kivactl function.
#pragma once

namespace ostrin {

enum KivactlProblem : long {
  kKivactlBound = 0,
  kKivactlMissing = 1,          // no such file
  kKivactlNotLoadable = 2,      // detail: the loader's error (193: not a DLL of this machine)
  kKivactlLacksFunction = 3,    // detail: the index of the first missing function in kKivactlNames
  kNoHelper = 4,                // the 64-bit library's own: no ostrin32host.exe beside it
  kHelperDoesNotStart = 5,      // ostrin32host.exe is there but does not start; detail: the error
  kNoFolder = 6,                // the program cannot name its own folder; detail: the error
  kNoChannel = 7,               // the channel's page or events cannot be made; the error
  // 8 and 9 are no longer given (the helper's standard handles and its list of inherited handles:
  // it now inherits nothing).
  kHelperEndedBefore = 10,      // a fresh helper ended before it took the call; its process id
  kHelperEndedDuring = 11,      // the helper ended during the call; its process id
  kHelperAnsweredWrongly = 12,  // its answer was no reply to the call; its process id
  kHelperOtherBuild = 13,       // the helper is of another build than the library; its process id
  kWaitFailed = 14,             // the wait for the helper's reply failed; the system's error
};

struct Reason {
  long problem;
  unsigned long detail;  // the one detail this text is for; 0: any
  const char* text;
};

// Looked up in this order: the first entry for the problem whose detail fits.
constexpr Reason kReasons[] = {
    {kNoHelper, 0, "no ostrin32host.exe beside ostrin.dll"},
    {kHelperDoesNotStart, 0, "ostrin32host.exe beside ostrin.dll does not start (error {n})"},
    {kNoFolder, 0, "{program} cannot name its own folder (error {n})"},
    {kNoChannel, 0, "cannot make the channel to ostrin32host.exe (error {n})"},
    {kKivactlMissing, 0, "no kivactl.dll beside {program}"},
    {kKivactlNotLoadable, 193, "kivactl.dll beside {program} is not a {machine} DLL (error 193)"},
    {kKivactlNotLoadable, 0, "kivactl.dll beside {program} cannot be loaded (error {n})"},
    {kKivactlLacksFunction, 0, "kivactl.dll beside {program} has no function {name}"},
    {kHelperEndedBefore, 0, "ostrin32host.exe, process {n}, ended before it took the call"},
    {kHelperEndedDuring, 0, "ostrin32host.exe, process {n}, ended during the call"},
    {kHelperAnsweredWrongly, 0, "ostrin32host.exe, process {n}, answered wrongly"},
    {kHelperOtherBuild, 0, "ostrin32host.exe, process {n}, is of another build than ostrin.dll"},
    {kWaitFailed, 0, "cannot wait for ostrin32host.exe (error {n})"},
};

}  // namespace ostrin
