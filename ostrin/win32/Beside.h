// Small Windows helpers of the 64-bit library and its helper program.
#pragma once

#include <string>

#include "KivactlBinding.h"

namespace ostrin {

// The full path of `file` in the folder of the module this code is linked into: ostrin.dll, or
// ostrin32host.exe in the helper. False, with the system's error as the last error, when that
// folder cannot be named: no bare file name is ever used instead, which the loader would look
// for in the current folder.
bool BesideThisLibrary(const wchar_t* file, std::wstring* path);

// BindKivactl for the kivactl.dll beside this program (ostrin.dll or ostrin32host.exe);
// kNoFolder, with the error as detail, when its folder cannot be named.
KivactlProblem BindKivactlBeside(unsigned long* detail);

// One debugger-output line: "unknown: " and the text, as the libraries' other traces.
void TraceLine(const char* text);

}  // namespace ostrin
