// tunerctl on Linux: the serial library linked in, text already UTF-8 after conversion, lines
// ended by LF. USB tuners have no library here.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Cp932Text.h"
#include "Ports.h"
#include "varnel.h"

namespace tunerctl {
namespace {

void WriteLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

class System : public PortsAndClock {
 public:
  bool OpenLibrary(bool usb, TunerLibrary* library, std::string* problem) override {
    if (usb) {
      *problem = "--usb: USB tuners are controlled on Windows only";
      return false;
    }
    *library = SerialLibrary();
    return true;
  }
  bool HasUsb() override { return false; }
  AddressForm Addresses() override { return AddressForm::kUsbPath; }
  std::string Cp932ToUtf8(const std::string& text) override { return cp932::ToUtf8(text); }
  void WriteOut(const std::string& line) override { WriteLine(STDOUT_FILENO, line); }
  void WriteErr(const std::string& line) override { WriteLine(STDERR_FILENO, line); }
  bool ErrIsTerminal() override { return isatty(STDERR_FILENO) == 1; }
  // exec: the program is this process from now on, so that a signal meant for the command that
  // was started (a tuner server's SIGTERM) reaches it.
  bool RunInstead(const std::vector<std::string>& program, int*, std::string* problem) override {
    std::vector<char*> argv;
    for (const std::string& word : program) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    *problem = strerror(errno);
    return false;
  }
};

}  // namespace

std::unique_ptr<Platform> MakeSystem() {
  return std::unique_ptr<Platform>(new System());
}

}  // namespace tunerctl
