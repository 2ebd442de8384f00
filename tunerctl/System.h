// What tunerctl's core asks of the system it runs on: a tuner library's five functions, and the
// platform's ports, text, streams and clock (win32/System.cpp, linux/System.cpp).
#ifndef TUNERCTL_SYSTEM_H
#define TUNERCTL_SYSTEM_H

#include <atomic>
#include <string>
#include <vector>

#include "Arguments.h"
#include "CommPort/CCommPort.h"
#include "WaitNotice.h"
#include "varnel.h"

namespace tunerctl {

// The five functions of one tuner library (varnel and ostrin share their signatures).
struct TunerLibrary {
  const char* prefix = "VARNEL";  // "VARNEL" or "OSTRIN": names the functions in messages
  int(VARNEL_CALL* getCount)(int* count) = nullptr;
  int(VARNEL_CALL* setPower)(int index, int on) = nullptr;
  int(VARNEL_CALL* setChannel)(int index, int selector) = nullptr;
  int(VARNEL_CALL* getProgramName)(int index, char* name, int* size, int* channel) = nullptr;
  int(VARNEL_CALL* getStatus)(int index, int* power, int* lock) = nullptr;
  // A serial tuner's port held for the command (Platform::HoldPort): the exchanges made on it so
  // far. Null for a library that opens its tuner for each call.
  const varnel::ExchangeJournal* (*journal)() = nullptr;
  // On that held port: one attempt at the programme name, where getProgramName makes up to ten
  // (what tune -- PROGRAM says is on air before the stream starts). The library's failure code,
  // or 0. Null without a held port.
  int (*getProgramNameOnce)(char* name, int* size, int* channel) = nullptr;
};

// The serial library, linked through its header on every platform. Inline, so that the core's
// tests, which bring their own fake library, need no varnel.
inline TunerLibrary SerialLibrary() {
  TunerLibrary library;
  library.prefix = "VARNEL";
  library.getCount = VARNEL_GetCount;
  library.setPower = VARNEL_SetPower;
  library.setChannel = VARNEL_SetChannel;
  library.getProgramName = VARNEL_GetProgramName;
  library.getStatus = VARNEL_GetStatus;
  return library;
}

bool IsUsb(const TunerLibrary& library);
// The library's function that `command` calls: "VARNEL_SetChannel".
std::string Function(const TunerLibrary& library, Command command);

// One tuner's port: "COM11", or "/dev/ttyUSB0" with its USB path ("1-2:1.0") on Linux.
struct TunerPort {
  std::string port;
  std::string usbPath;  // empty where the platform has none
};

// Where the tuner is plugged, which stays its own while its place among the tuners shifts: its
// USB path where the platform has one, else its port.
std::string AddressOf(const TunerPort& tuner);

// What opening a port met.
enum class Access {
  kOpens,    // it opens (and was closed again at once)
  kMissing,  // the device is not there
  kDenied,   // the user may not open it
  kBusy,     // another program holds it
  kFailed,   // another error; `reason` says which
};

struct PortAccess {
  Access access = Access::kOpens;
  std::string reason;  // the system's text for its error
  // kDenied, where the platform can tell: the group that owns the device and whether that group
  // may read and write it; the user tunerctl runs as, and whether the group database lists the
  // user as a member although this process is not one (a login since then would be).
  std::string group;
  bool groupMayOpen = false;
  std::string user;
  bool userListedInGroup = false;
  std::string joinCommand;  // the platform's command that adds `user` to `group`, if it has one
  // kDenied: only the administrator may open the device; `adminHint` says what they can do.
  bool adminOnly = false;
  std::string adminHint;
};

// What looking up a program to start found.
enum class Startable {
  kYes,          // found, and this user may run it
  kNotFound,     // no such file (on the PATH, for a name without a folder)
  kNotRunnable,  // found, but not a program this user may run
  kNotWrapped,   // it could not be started so that it ends with tunerctl (Windows: no job)
};

struct ProgramCheck {
  Startable startable = Startable::kYes;
  std::string reason;  // not kYes: why, in the system's words where it has them
};

// What a tunerctl ended by a signal while it waits on its tuner writes to standard error before
// it goes: `lines[*step]`, then the seconds since the notice was armed and the signal's name.
struct EndNotice {
  std::vector<std::string> lines;  // by Command
  const std::atomic<Command>* step = nullptr;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // The serial library, or with `usb` the USB one. On failure `*problem` is one line saying
  // what is missing.
  virtual bool OpenLibrary(bool usb, TunerLibrary* library, std::string* problem) = 0;
  // Whether a USB tuner library exists here at all (--usb is offered only where it does).
  virtual bool HasUsb() = 0;
  // The serial tuners' ports, in the library's order. False when they cannot be listed, with
  // `*problem` saying why.
  virtual bool ListPorts(std::vector<TunerPort>* ports, std::string* problem) = 0;
  // Opens the port as the library does and closes it again at once, sending nothing.
  virtual PortAccess TryPort(const std::string& port) = 0;
  // How this platform's tuners are addressed (AddressOf gives that form).
  virtual AddressForm Addresses() = 0;
  // Opens `tuner`'s port as the library opens the port it selects and holds it until ReleasePort
  // (on Linux the tty's lock and exclusive mode, on Windows the port's handle), so that no other
  // program comes between a command's steps; with the port open, checks that the listing still
  // has `tuner` there. Then `*library` makes the serial library's calls (its command steps) on
  // that port and no other, whatever index they are given, and keeps their exchanges' journal;
  // a tuner that leaves fails its calls and is never replaced by the next one. Otherwise what
  // opening met (kMissing for a tuner no longer listed), and nothing is held.
  virtual PortAccess HoldPort(const TunerPort& tuner, TunerLibrary* library) = 0;
  virtual void ReleasePort() = 0;
  // Text from the tuner, in code page 932, as UTF-8.
  virtual std::string Cp932ToUtf8(const std::string& text) = 0;
  // One line of UTF-8 text each; the platform ends the line and shows it as its stream needs.
  virtual void WriteOut(const std::string& line) = 0;
  virtual void WriteErr(const std::string& line) = 0;
  virtual bool ErrIsTerminal() = 0;
  virtual Clock& GetClock() = 0;
  // Looks `name` up as RunInstead will (along the PATH when it names no folder), without
  // starting it.
  virtual ProgramCheck FindProgram(const std::string& name) = 0;
  // Runs `program` (its name, then its arguments) in tunerctl's place, with tunerctl's standard
  // streams: on Linux it becomes the program and does not return; on Windows `*status` is the
  // program's exit status once the program has ended, and the program is ended if tunerctl is
  // ended first (a job object; where none can be made, the program is not started). False, with
  // `*failure` saying why, when the program cannot be started.
  virtual bool RunInstead(const std::vector<std::string>& program, int* status,
                          ProgramCheck* failure) = 0;
  // From now on, until called with nullptr, a signal that ends tunerctl (a server's SIGTERM, a
  // terminal's Ctrl+C) first writes `*notice`'s line for the step as it stands. `*notice` must
  // outlive the call that disarms it.
  virtual void TellIfEnded(const EndNotice* notice) = 0;
};

}  // namespace tunerctl

#endif  // TUNERCTL_SYSTEM_H
