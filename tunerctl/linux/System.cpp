// tunerctl on Linux: the serial library linked in, text already UTF-8 after conversion, lines
// ended by LF. USB tuners have no library here.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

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

// A file that exec may run: a regular file this process may execute.
ProgramCheck Executable(const std::string& path) {
  ProgramCheck check;
  struct stat file;
  if (stat(path.c_str(), &file) != 0) {
    check.startable =
        errno == ENOENT || errno == ENOTDIR ? Startable::kNotFound : Startable::kNotRunnable;
    check.reason = strerror(errno);
  } else if (S_ISDIR(file.st_mode)) {
    check.startable = Startable::kNotRunnable;
    check.reason = path + " is a directory";
  } else if (!S_ISREG(file.st_mode) || faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    check.startable = Startable::kNotRunnable;
    check.reason = path + " is not executable (" + strerror(EACCES) + ")";
  }
  return check;
}

// As execvp looks a name up: a name with a slash is a path; otherwise each folder of the PATH
// (the system's default path without one), where a file found but not runnable is passed over.
ProgramCheck FindOnPath(const std::string& name) {
  ProgramCheck notFound;
  notFound.startable = Startable::kNotFound;
  notFound.reason = std::string(strerror(ENOENT)) + " (on the PATH)";
  if (name.empty()) return notFound;
  if (name.find('/') != std::string::npos) return Executable(name);
  const char* variable = getenv("PATH");
  std::string path = variable != nullptr ? variable : "";
  if (variable == nullptr) {
    char fallback[256] = {};
    confstr(_CS_PATH, fallback, sizeof fallback);
    path = fallback;
  }
  ProgramCheck found = notFound;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(':', start);
    std::string folder = path.substr(start, end == std::string::npos ? end : end - start);
    if (folder.empty()) folder = ".";
    const ProgramCheck check = Executable(folder + "/" + name);
    if (check.startable == Startable::kYes) return check;
    if (check.startable == Startable::kNotRunnable) found = check;
    if (end == std::string::npos) return found;
    start = end + 1;
  }
}

// The end notice: kept where a signal handler may read it without taking a lock or allocating.
constexpr size_t kLineCapacity = 512;
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr size_t kSteps = 7;  // Command's values
char g_endLines[kSteps][kLineCapacity];
std::atomic<const std::atomic<Command>*> g_endStep{nullptr};
struct timespec g_armedAt;
struct sigaction g_previous[3];
bool g_installed[3];

void Append(char* text, size_t* used, const char* more) {
  for (; *more != '\0' && *used + 1 < kLineCapacity + 64; ++more) text[(*used)++] = *more;
}

// Async-signal-safe: the line for the step, the seconds since the notice was armed, the signal;
// then the signal's own action (SA_RESETHAND has made it the default), which ends the process.
void OnEndingSignal(int signal) {
  const int saved = errno;
  const std::atomic<Command>* step = g_endStep.load();
  const size_t index = step != nullptr ? static_cast<size_t>(step->load()) : kSteps;
  if (index < kSteps) {
    char text[kLineCapacity + 64];
    size_t used = 0;
    Append(text, &used, g_endLines[index]);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long seconds = now.tv_sec - g_armedAt.tv_sec;
    char digits[24];
    size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + seconds % 10);
      seconds /= 10;
    } while (seconds > 0 && n < sizeof digits);
    while (n > 0) text[used++] = digits[--n];
    Append(text, &used,
           signal == SIGTERM  ? " s (SIGTERM)\n"
           : signal == SIGINT ? " s (SIGINT)\n"
                              : " s (SIGHUP)\n");
    const ssize_t written = write(STDERR_FILENO, text, used);
    (void)written;
  }
  errno = saved;
  raise(signal);
}

void ArmEndNotice(const EndNotice& notice) {
  for (size_t i = 0; i < kSteps; ++i) {
    const std::string line = i < notice.lines.size() ? notice.lines[i] : "";
    const size_t size = line.size() < kLineCapacity - 1 ? line.size() : kLineCapacity - 1;
    memcpy(g_endLines[i], line.data(), size);
    g_endLines[i][size] = '\0';
  }
  clock_gettime(CLOCK_MONOTONIC, &g_armedAt);
  g_endStep.store(notice.step);
  struct sigaction action = {};
  action.sa_handler = OnEndingSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < 3; ++i) {
    sigaction(kEndingSignals[i], nullptr, &g_previous[i]);
    // A signal the caller ignores (nohup, a background job's SIGINT) stays ignored.
    g_installed[i] = g_previous[i].sa_handler != SIG_IGN;
    if (g_installed[i]) sigaction(kEndingSignals[i], &action, nullptr);
  }
}

void DisarmEndNotice() {
  for (size_t i = 0; i < 3; ++i) {
    if (g_installed[i]) sigaction(kEndingSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
  g_endStep.store(nullptr);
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
  ProgramCheck FindProgram(const std::string& name) override { return FindOnPath(name); }
  // exec: the program is this process from now on, so that a signal meant for the command that
  // was started (a tuner server's SIGTERM) reaches it.
  bool RunInstead(const std::vector<std::string>& program, int*, ProgramCheck* failure) override {
    std::vector<char*> argv;
    for (const std::string& word : program) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    failure->startable =
        errno == ENOENT || errno == ENOTDIR ? Startable::kNotFound : Startable::kNotRunnable;
    failure->reason = strerror(errno);
    return false;
  }
  void TellIfEnded(const EndNotice* notice) override {
    if (notice != nullptr) {
      ArmEndNotice(*notice);
    } else {
      DisarmEndNotice();
    }
  }
};

}  // namespace

std::vector<std::string> CommandLine(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::unique_ptr<Platform> MakeSystem() {
  return std::unique_ptr<Platform>(new System());
}

}  // namespace tunerctl
