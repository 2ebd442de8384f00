// Small Windows helpers of the 64-bit library and its helper program.
#pragma once

#include <cstddef>

#include "KivactlBinding.h"

namespace ostrin {

// The most characters of a path the system accepts (a \\?\ path), its NUL included.
constexpr std::size_t kPathSize = 32768;

// The full path of `file` in the folder of the module this code is linked into: ostrin.dll, or
// ostrin32host.exe in the helper, written to `path` (kPathSize characters). False, with the
// system's error as the last error, when that folder cannot be named: no bare file name is ever
// used instead, which the loader would look for in the current folder.
bool BesideThisLibrary(const wchar_t* file, wchar_t* path);

// A full path of MAX_PATH characters or more in a form the system starts a program from: its
// short form where the volume keeps short names and that is short enough, else with \\?\ before
// it (\\?\UNC\ for a network path). False, with the error as the last error, when the path
// would not fit kPathSize.
bool StartableForm(wchar_t* path);

// BindKivactl for the kivactl.dll beside this program (ostrin.dll or ostrin32host.exe);
// kNoFolder, with the error as detail, when its folder cannot be named.
KivactlProblem BindKivactlBeside(unsigned long* detail);

// One debugger-output line: "unknown: " and the text, as the libraries' other traces.
void TraceLine(const char* text);

// A path of kPathSize characters: one for each use, each used inside the library lock (in the
// helper, by its one thread), so that no call holds 64 KB on its caller's stack or on the heap.
wchar_t* PathBuffer(int which);  // 0: kivactl.dll, 1: the helper, 2: a short form

}  // namespace ostrin
