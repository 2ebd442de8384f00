// tunerctl on Linux: the serial library linked in, text already UTF-8 after conversion, lines
// ended by LF. USB tuners have no library here.
#include <unistd.h>

#include <string>
#include <vector>

#include "Ports.h"
#include "Cp932Text.h"
#include "TunerCtl.h"
#include "varnel.h"

namespace {

// Adds LF, then writes the line with as many write calls as the descriptor needs; after a short
// write it carries on from the first unwritten byte.
void WriteLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    // An error or a zero-byte write drops the rest of the line, and the caller is not told because
    // WriteLine returns nothing.
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

class System : public tunerctl::Platform {
 public:
  // Only the serial library exists here, so --usb fails with a problem text and `library` is left
  // as it was.
  bool OpenLibrary(bool usb, tunerctl::TunerLibrary* library, std::string* problem) override {
    if (usb) {
      *problem = "--usb: USB tuners are controlled on Windows only";
      return false;
    }
    *library = tunerctl::SerialLibrary();
    return true;
  }
  bool HasUsb() override { return false; }
  bool ListPorts(std::vector<tunerctl::TunerPort>* ports, std::string* problem) override {
    return tunerctl::ListPorts(ports, problem);
  }
  tunerctl::PortAccess TryPort(const std::string& port) override { return tunerctl::TryPort(port); }
  tunerctl::AddressForm Addresses() override { return tunerctl::AddressForm::kUsbPath; }
  tunerctl::TunerLibrary LibraryOnPort(const tunerctl::TunerPort& tuner) override {
    return tunerctl::LibraryOnPort(tuner);
  }
  std::string Cp932ToUtf8(const std::string& text) override { return cp932::ToUtf8(text); }
  void WriteOut(const std::string& line) override { WriteLine(STDOUT_FILENO, line); }
  void WriteErr(const std::string& line) override { WriteLine(STDERR_FILENO, line); }
  // isatty returns 1 only for a terminal; a standard error that is not a terminal is the case in
  // which WaitNotice's notice is off.
  bool ErrIsTerminal() override { return isatty(STDERR_FILENO) == 1; }
  tunerctl::Clock& GetClock() override { return clock_; }

 private:
  tunerctl::SteadyClock clock_;
};

}  // namespace

int main(int argc, char** argv) {
  System platform;
  // argv[0] is skipped because Main takes the arguments without the program's own name.
  return tunerctl::Main(std::vector<std::string>(argv + 1, argv + argc), platform);
}
