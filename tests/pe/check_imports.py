#!/usr/bin/env python3
"""What the shipped Windows modules ask of the system, read from their import tables.

  check_imports.py --objdump OBJDUMP --module FILE:FLOOR[:ROLE] ...

FLOOR is the oldest Windows the module must load on: "xp" (Windows XP SP3, the i686 product) or
"win7" (Windows 7, the x64 package and the 32-bit helper it carries). A module fails when it
imports a function, or from a DLL, that a later Windows introduced (FIRST_WINDOWS below), or when
its PE header asks for a later system than its floor.

ROLE, for the modules loaded into a host's process (the libraries) and the helper, holds the
module's imports to exactly what its work and the C runtime's start-up need (ALLOWED below; each
entry says why), and the module must carry no symbol of a thread runtime or a C++ unwinder. The
build's own binaries still hold their symbol tables (the release strips them), so that check reads
the symbols too.

Every failure of every module is printed; exits non-zero when there was one.
"""
import argparse
import re
import subprocess
import sys

# The Windows versions, oldest first, as (name, major, minor, service pack).
WINDOWS = {
    "xp": ("Windows XP SP3", 5, 1, 3),
    "vista": ("Windows Vista", 6, 0, 0),
    "win7": ("Windows 7", 6, 1, 0),
    "win8": ("Windows 8", 6, 2, 0),
    "win10": ("Windows 10", 10, 0, 0),
}

# Functions a later Windows than XP SP3 introduced: each function's "Minimum supported client" in
# the system's API documentation (for a DLL, the version that first shipped it). A module that
# imports one does not load at all on an older system: the loader stops at the missing entry.
FIRST_WINDOWS = {
    # kernel32
    "GetTickCount64": "vista",
    "GetSystemTimePreciseAsFileTime": "win8",
    "InitializeSRWLock": "vista",
    "AcquireSRWLockExclusive": "vista",
    "AcquireSRWLockShared": "vista",
    "ReleaseSRWLockExclusive": "vista",
    "ReleaseSRWLockShared": "vista",
    "TryAcquireSRWLockExclusive": "win7",
    "TryAcquireSRWLockShared": "win7",
    "InitializeConditionVariable": "vista",
    "SleepConditionVariableCS": "vista",
    "SleepConditionVariableSRW": "vista",
    "WakeConditionVariable": "vista",
    "WakeAllConditionVariable": "vista",
    "InitOnceInitialize": "vista",
    "InitOnceExecuteOnce": "vista",
    "InitOnceBeginInitialize": "vista",
    "InitOnceComplete": "vista",
    "InitializeCriticalSectionEx": "vista",
    "CreateEventExA": "vista",
    "CreateEventExW": "vista",
    "CreateMutexExA": "vista",
    "CreateMutexExW": "vista",
    "CreateSemaphoreExW": "vista",
    "CreateWaitableTimerExW": "vista",
    "FlsAlloc": "vista",
    "FlsFree": "vista",
    "FlsGetValue": "vista",
    "FlsSetValue": "vista",
    "GetCurrentProcessorNumber": "vista",
    "GetThreadId": "vista",
    "GetProcessIdOfThread": "vista",
    "QueryFullProcessImageNameA": "vista",
    "QueryFullProcessImageNameW": "vista",
    "GetFinalPathNameByHandleA": "vista",
    "GetFinalPathNameByHandleW": "vista",
    "CancelIoEx": "vista",
    "CancelSynchronousIo": "vista",
    "GetQueuedCompletionStatusEx": "vista",
    "GetFileInformationByHandleEx": "vista",
    "SetFileInformationByHandle": "vista",
    "CreateSymbolicLinkA": "vista",
    "CreateSymbolicLinkW": "vista",
    "InitializeProcThreadAttributeList": "vista",
    "UpdateProcThreadAttribute": "vista",
    "DeleteProcThreadAttributeList": "vista",
    "GetNamedPipeClientProcessId": "vista",
    "GetErrorMode": "vista",
    "Wow64DisableWow64FsRedirection": "vista",
    "Wow64RevertWow64FsRedirection": "vista",
    "GetLocaleInfoEx": "vista",
    "GetUserDefaultLocaleName": "vista",
    "LCIDToLocaleName": "vista",
    "LocaleNameToLCID": "vista",
    "CompareStringEx": "vista",
    "CompareStringOrdinal": "vista",
    "LCMapStringEx": "vista",
    "SetThreadErrorMode": "win7",
    "GetThreadErrorMode": "win7",
    "ResolveLocaleName": "win7",
    "GetLogicalProcessorInformationEx": "win7",
    "GetActiveProcessorCount": "win7",
    "CreateRemoteThreadEx": "win7",
    "SetDefaultDllDirectories": "win8",  # Windows 7 only with an update
    "AddDllDirectory": "win8",
    "RemoveDllDirectory": "win8",
    "CreateFile2": "win8",
    "WaitOnAddress": "win8",
    "WakeByAddressSingle": "win8",
    "WakeByAddressAll": "win8",
    "SetThreadDescription": "win10",
    "GetThreadDescription": "win10",
    # advapi32
    "RegGetValueA": "vista",
    "RegGetValueW": "vista",
    "RegDeleteTreeA": "vista",
    "RegDeleteTreeW": "vista",
    "RegDeleteKeyExA": "vista",
    "RegDeleteKeyExW": "vista",
    "RegSetKeyValueA": "vista",
    "RegSetKeyValueW": "vista",
    "RegLoadMUIStringA": "vista",
    "RegLoadMUIStringW": "vista",
    # user32, shell32
    "SetProcessDPIAware": "vista",
    "ChangeWindowMessageFilter": "vista",
    "SHGetKnownFolderPath": "vista",
}

# DLLs a later Windows introduced, by the version that first shipped them; the API-set names
# (api-ms-win-...) are resolved by the loader from Windows 7 on, several only from Windows 8.
FIRST_WINDOWS_DLLS = {
    "bcrypt.dll": "vista",
    "dwmapi.dll": "vista",
    "api-ms-win-": "win8",
}

# msvcrt.dll as XP SP3 ships it has none of the C runtime's "secure" functions (their names end in
# _s): they came with the Visual C++ 2005 runtime, and the system's msvcrt.dll exports them from
# Windows Vista on.
SECURE_CRT = re.compile(r"_s$")

START_UP_COMMON = {
    "_amsg_exit": "the C runtime's start-up: reports a failed start-up and ends the process",
    "_initterm": "the C runtime's start-up: runs the module's constructors",
    "_lock": "the C runtime's start-up: guards the table of functions run at unload",
    "_unlock": "the C runtime's start-up: guards the table of functions run at unload",
    "calloc": "the C runtime's start-up: the table of functions run at unload (atexit)",
    "realloc": "the C runtime's start-up: the table of functions run at unload (atexit)",
    "free": "the C runtime's start-up: the table of functions run at unload (atexit)",
    "abort": "the C runtime's start-up: a pseudo-relocation that cannot be applied",
    "fwrite": "the C runtime's start-up: its message for a pseudo-relocation that cannot be applied",
    "vfprintf": "the C runtime's start-up: its message for a pseudo-relocation that cannot be applied",
    "strlen": "the C runtime's start-up (pseudo-relocations); the code's own texts",
    "strncmp": "the C runtime's start-up: finds its sections by name",
    "VirtualProtect": "the C runtime's start-up: applies the pseudo-relocations",
    "VirtualQuery": "the C runtime's start-up: applies the pseudo-relocations",
    "InitializeCriticalSection": "the library lock; the C runtime's own lock of its thread-exit list",
    "DeleteCriticalSection": "the library lock; the C runtime's own lock of its thread-exit list",
    "EnterCriticalSection": "the library lock; the C runtime's own lock of its thread-exit list",
    "LeaveCriticalSection": "the library lock; the C runtime's own lock of its thread-exit list",
    "TlsGetValue": "the C runtime's start-up: its thread-exit list (no TLS of the module's own)",
    "Sleep": "the pauses of the calls; the C runtime's start-up waits for another thread's",
    "GetLastError": "the system's error of a failed call; the C runtime's start-up",
}
START_UP = {
    "i386": dict(START_UP_COMMON, **{
        "_iob": "the C runtime's start-up: standard error, for its pseudo-relocation message",
        "GetModuleHandleA": "the C runtime's start-up: registers the module's unwind tables",
        "GetProcAddress": "the C runtime's start-up: registers the module's unwind tables",
        "LoadLibraryA": "the C runtime's start-up: registers the module's unwind tables",
        "FreeLibrary": "the C runtime's start-up: registers the module's unwind tables",
    }),
    "x86-64": dict(START_UP_COMMON, **{
        "__iob_func": "the C runtime's start-up: standard error, for its pseudo-relocation message",
    }),
}

TEXT = {name: "the C library's text functions, on the call's own buffers"
        for name in ("memchr", "memcpy", "memset", "memmove", "memcmp", "strstr", "strncpy",
                     "strchr", "strcmp", "wcslen", "wcsncmp")}

KIVACTL = {name: "the device-control library's eight functions"
           for name in ("DevCtrl_GetEnumDevice", "DevCtrl_SetGetEnumDevice", "KivaDevCtrl_Initialize",
                        "KivaDevCtrl_Uninitialize", "KivaDevCtrl_SetSTi7710Power",
                        "KivaDevCtrl_SendRemoteCommand", "KivaDevCtrl_GetStatus",
                        "KivaDevCtrl_AccessFlashROM")}

VARNEL = dict(TEXT, **{
    "RegOpenKeyExA": "port discovery: the driver's registry entries",
    "RegQueryValueExA": "port discovery: the driver's registry entries",
    "RegSetValueExA": "the registry key object's write operation",
    "RegCloseKey": "port discovery: the driver's registry entries",
    "GetVersionExA": "port discovery: the platform identifier",
    "OutputDebugStringA": "the debugger trace",
    "CreateFileA": "the serial port and the transcript",
    "SetupComm": "the serial port", "PurgeComm": "the serial port",
    "GetCommTimeouts": "the serial port", "SetCommTimeouts": "the serial port",
    "GetCommState": "the serial port", "SetCommState": "the serial port",
    "ReadFile": "the serial port", "WriteFile": "the serial port and the transcript",
    "CloseHandle": "the serial port and the transcript",
    "GetLocalTime": "the transcript's time", "lstrcmpA": "the port object's name comparison",
    "IsDBCSLeadByte": "the multibyte text helpers, in the ANSI code page",
})

OSTRIN = dict(TEXT, **{
    "strtol": "the decimal numbers of the tuner's status text",
})

# The 64-bit library's own beside those: kivactl.dll bound at run time, and its helper.
OSTRIN_BOUND = {
    "LoadLibraryExW": "binds kivactl.dll beside the library, by its full path",
    "GetProcAddress": "binds kivactl.dll's eight functions",
    "FreeLibrary": "lets go of a kivactl.dll that lacks a function",
    "GetModuleHandleExW": "names the library's own folder, where kivactl.dll and the helper are",
    "GetModuleFileNameW": "names the library's own folder, where kivactl.dll and the helper are",
    "GetFileAttributesW": "tells a missing file from one that does not load",
    "GetShortPathNameW": "a long path of the helper in a form the system starts it from (in the"
                         " helper too, with the rest of win32/Beside.cpp)",
    "SetThreadErrorMode": "no loader box for a kivactl.dll that does not load (the calling thread's)",
    "OutputDebugStringA": "the debugger trace",
    "SetLastError": "keeps the error of the call that failed for the trace",
    "CloseHandle": "the helper's handles",
    "SetEvent": "wakes the other side of the channel",
    "WaitForSingleObject": "waits for the helper to leave",
    "WaitForMultipleObjects": "waits for the reply or the helper's end",
}
OSTRIN_HELPER_SIDE = dict(OSTRIN_BOUND, **{
    "CreateFileMappingW": "the channel's page",
    "MapViewOfFile": "the channel's page",
    "UnmapViewOfFile": "the channel's page",
    "CreateEventW": "the channel's two events",
    "CreateProcessW": "starts the helper, suspended, inheriting nothing",
    "ResumeThread": "lets the helper run once it is in its job",
    "TerminateProcess": "ends a helper that does not leave when told",
    "GetCurrentProcessId": "tells the helper whose channel to take",
    "CreateJobObjectW": "the job that ends the helper with the library",
    "SetInformationJobObject": "the job that ends the helper with the library",
    "AssignProcessToJobObject": "the job that ends the helper with the library",
    "GetExitCodeProcess": "why a helper ended before it took a call",
})
OSTRIN32HOST = dict(OSTRIN, **OSTRIN_BOUND)
OSTRIN32HOST.update({
    "OpenProcess": "takes the channel from the library's process, and watches it end",
    "DuplicateHandle": "takes the channel's handles from the library's process",
    "MapViewOfFile": "the channel's page",
    "GetCurrentProcess": "the target of the channel's handles",
    "CreateThread": "the thread that ends the helper with the library's process",
    "ExitProcess": "ends the helper with the library's process",
    "SetErrorMode": "no system box for the helper's own failures",
    "strtoul": "the numbers on its command line",
    "strcmp": "its command line",
    # A program's start-up, beside a DLL's.
    "__getmainargs": "the C runtime's start-up of a program: the arguments",
    "__initenv": "the C runtime's start-up of a program: the environment",
    "__p__acmdln": "the C runtime's start-up of a program: the command line",
    "__p__commode": "the C runtime's start-up of a program",
    "__p__fmode": "the C runtime's start-up of a program",
    "__set_app_type": "the C runtime's start-up of a program",
    "__setusermatherr": "the C runtime's start-up of a program",
    "_cexit": "the C runtime's start-up of a program",
    "_onexit": "the C runtime's start-up of a program",
    "exit": "the C runtime's start-up of a program",
    "signal": "the C runtime's start-up of a program",
    "SetUnhandledExceptionFilter": "the C runtime's start-up of a program",
    "GetStartupInfoA": "the C runtime's start-up of a program",
    "fprintf": "the C runtime's start-up of a program: its message for a failed start-up",
    "malloc": "the C runtime's start-up of a program: its copy of the arguments (the helper's own"
              " code allocates nothing)",
})

ROLES = {
    "varnel": VARNEL,
    "ostrin": dict(OSTRIN, **KIVACTL),
    "ostrin-x64": dict(OSTRIN, **OSTRIN_HELPER_SIDE),
    "ostrin32host": OSTRIN32HOST,
}

# Symbols of what a module loaded into a host must not carry: the thread runtime (its functions,
# its TLS callback __dyn_tls_pthread, its exception handler SetThreadName_VEH) and the C++
# exception machinery.
FOREIGN_SYMBOLS = re.compile(r"pthread|SetThreadName_VEH|_Unwind_|__gxx_personality|__cxa_throw")


def imports(objdump, path):
    """[(dll, function)] of the module's import table."""
    text = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout
    found, dll = [], None
    for line in text.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            dll = m.group(1)
            continue
        if dll:
            e = re.match(r"\s*[0-9a-f]+\s+\d+\s+(\S+)$", line)
            if e:
                found.append((dll, e.group(1)))
            elif line.strip() == "":
                dll = None
    return text, found


def header_version(headers, field):
    major = re.search(r"Major%sVersion\s+(\d+)" % field, headers)
    minor = re.search(r"Minor%sVersion\s+(\d+)" % field, headers)
    return (int(major.group(1)), int(minor.group(1))) if major and minor else None


def architecture(objdump, path):
    text = subprocess.run([objdump, "-f", path], check=True, capture_output=True, text=True).stdout
    return "x86-64" if "x86-64" in text else "i386"


def later_than(version, floor):
    return WINDOWS[version][1:] > WINDOWS[floor][1:]


def check(objdump, path, floor, role):
    failures = []
    headers, found = imports(objdump, path)
    name = path.replace("\\", "/").rsplit("/", 1)[-1]
    for field in ("OSystem", "Subsystem"):
        version = header_version(headers, field)
        if version is None or version > WINDOWS[floor][1:3]:
            failures.append("%s: its header asks for %s version %s, later than %s" %
                            (name, field, version, WINDOWS[floor][0]))
    for dll, function in found:
        for prefix, first in FIRST_WINDOWS_DLLS.items():
            if dll.lower().startswith(prefix) and later_than(first, floor):
                failures.append("%s imports from %s, which %s brought: it does not load on %s" %
                                (name, dll, WINDOWS[first][0], WINDOWS[floor][0]))
        first = FIRST_WINDOWS.get(function)
        if first and later_than(first, floor):
            failures.append("%s imports %s (%s), which %s brought: it does not load on %s" %
                            (name, function, dll, WINDOWS[first][0], WINDOWS[floor][0]))
        if dll.lower() == "msvcrt.dll" and SECURE_CRT.search(function) and floor == "xp":
            failures.append("%s imports %s from msvcrt.dll, which XP's msvcrt.dll lacks" %
                            (name, function))
    if role:
        allowed = dict(START_UP[architecture(objdump, path)], **ROLES[role])
        for dll, function in found:
            if function not in allowed:
                failures.append("%s imports %s (%s), which is not on its list" %
                                (name, function, dll))
        symbols = subprocess.run([objdump, "-t", path], check=True, capture_output=True,
                                 text=True).stdout
        foreign = sorted({s for s in re.findall(r"(\S+)$", symbols, re.M)
                          if FOREIGN_SYMBOLS.search(s)})
        if foreign:
            failures.append("%s carries %s" % (name, ", ".join(foreign[:8])))
    return failures


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--objdump", required=True)
    p.add_argument("--module", action="append", required=True, help="FILE:FLOOR[:ROLE]")
    a = p.parse_args()
    failures = []
    for module in a.module:
        path, floor, role = (module.split(":") + [None])[:3]
        if floor not in WINDOWS or (role and role not in ROLES):
            sys.exit("check_imports: bad module %r" % module)
        failed = check(a.objdump, path, floor, role)
        failures += failed
        if not failed:
            print("ok: %s loads on %s%s" % (path, WINDOWS[floor][0],
                                            ", imports only its list" if role else ""))
    for failure in failures:
        print("FAIL: " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
