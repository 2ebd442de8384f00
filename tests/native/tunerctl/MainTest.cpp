#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "Cp932Text.h"
#include "Program.h"
#include "TunerCtl.h"

namespace {

// A scripted library: what each function returns and writes, and the calls it received.
struct Script {
  int result = 0;
  int count = 2;
  int power = 1, lock = 1;
  bool writesPower = true;
  bool switches = true;       // the tuner's status follows a power switch
  bool nameFails = false;     // GetProgramName alone fails
  long long heldUntilMs = 0;  // fake time until which another program holds the port
  // What each exchange on a held port meets; a status call makes two, the others one.
  varnel::ExchangeOutcome outcome = varnel::ExchangeOutcome::kAnswered;
  bool poweredAfterAsks = false;  // set: the status says off until asked `asks` times
  int asks = 0;
  int channel = 11;
  std::string name = "\x95\x5c\x8f\xb2\x8e\xae";  // 表彰式 in code page 932
  long long takesMs = 0;                          // fake time the call takes
  FakeClock* clock = nullptr;
  const std::atomic<int>* errLines = nullptr;  // set: the call lasts until a line is on stderr
  // set: each call notes the platform's end notice as it then stands ("" when not armed)
  std::vector<std::string>* endLines = nullptr;
  std::function<std::string()> endLine;
  std::vector<std::string> calls;
};
Script g_script;

bool Held() {
  return g_script.clock != nullptr &&
         g_script.clock->Now() <
             FakeClock::TimePoint(std::chrono::milliseconds(g_script.heldUntilMs));
}

// A call on a port another program holds fails with the function's code and reaches no tuner.
int Done(const std::string& call, int failure = 0) {
  if (Held()) return failure;
  g_script.calls.push_back(call);
  if (g_script.clock != nullptr) g_script.clock->Advance(g_script.takesMs);
  if (g_script.errLines != nullptr) BecameNonZeroWithin5s(*g_script.errLines);
  if (g_script.endLines != nullptr) g_script.endLines->push_back(g_script.endLine());
  return g_script.result;
}

// The calls of a library on a held port (Platform::HoldPort) name that port instead of an
// index, and keep the journal of its exchanges.
constexpr int kBound = -100;
std::string g_bound;
varnel::ExchangeJournal g_journal;

void Exchanged(int index, int exchanges) {
  if (index != kBound) return;
  for (int i = 0; i < exchanges; ++i) g_journal.Add(g_script.outcome);
}

std::string Where(int index) {
  return index == kBound ? "@" + g_bound : std::to_string(index);
}

int VARNEL_CALL GetCount(int* count) {
  *count = g_script.count;
  return Done("GetCount");
}
int VARNEL_CALL SetPower(int index, int on) {
  Exchanged(index, 1);
  if (!Held() && g_script.switches && g_script.result == 0) g_script.power = on;
  return Done("SetPower " + Where(index) + " " + std::to_string(on), -4);
}
int VARNEL_CALL SetChannel(int index, int selector) {
  Exchanged(index, 1);
  return Done("SetChannel " + Where(index) + " " + std::to_string(selector), -5);
}
int VARNEL_CALL GetProgramName(int index, char* name, int* size, int* channel) {
  Exchanged(index, 1);
  const bool fails = g_script.result != 0 || g_script.nameFails;
  if (!Held() && !fails && g_script.name.size() + 1 <= static_cast<size_t>(*size)) {
    std::memcpy(name, g_script.name.c_str(), g_script.name.size() + 1);
    *channel = g_script.channel;
  }
  const int result = Done("GetProgramName " + Where(index) + " " + std::to_string(*size), -6);
  return g_script.nameFails && result == 0 ? -6 : result;
}
int VARNEL_CALL GetStatus(int index, int* power, int* lock) {
  if (Held()) return -7;
  Exchanged(index, 2);
  if (g_script.poweredAfterAsks && --g_script.asks > 0) {
    *power = 0;
    Done("GetStatus " + Where(index));
    return -7;  // off: no signal figure
  }
  if (g_script.writesPower) *power = g_script.power;
  if (g_script.result == 0) *lock = g_script.lock;
  return Done("GetStatus " + Where(index));
}

int VARNEL_CALL BoundSetPower(int, int on) {
  return SetPower(kBound, on);
}
int VARNEL_CALL BoundSetChannel(int, int selector) {
  return SetChannel(kBound, selector);
}
int VARNEL_CALL BoundGetProgramName(int, char* name, int* size, int* channel) {
  return GetProgramName(kBound, name, size, channel);
}
int VARNEL_CALL BoundGetStatus(int, int* power, int* lock) {
  return GetStatus(kBound, power, lock);
}
int BoundGetProgramNameOnce(char* name, int* size, int* channel) {
  const int result = GetProgramName(kBound, name, size, channel);
  if (!Held()) g_script.calls.back() = "GetProgramNameOnce @" + g_bound;
  return result;
}
const varnel::ExchangeJournal* BoundJournal() {
  return &g_journal;
}

class RecordingPlatform : public tunerctl::Platform {
 public:
  bool OpenLibrary(bool usb, tunerctl::TunerLibrary* library, std::string* problem) override {
    if (!problem_.empty()) {
      *problem = problem_;
      return false;
    }
    library->prefix = usb ? "OSTRIN" : "VARNEL";
    library->getCount = GetCount;
    library->setPower = SetPower;
    library->setChannel = SetChannel;
    library->getProgramName = GetProgramName;
    library->getStatus = GetStatus;
    return true;
  }
  bool HasUsb() override { return hasUsb_; }
  bool ListPorts(std::vector<tunerctl::TunerPort>* ports, std::string* problem) override {
    ++listings_;
    *ports = g_script.calls.empty() || !unplugOnCall_ ? ports_ : portsAfterCall_;
    *problem = listProblem_;
    return listProblem_.empty();
  }
  tunerctl::PortAccess TryPort(const std::string& port) override {
    tried_.push_back(port);
    if (Held()) {
      tunerctl::PortAccess busy;
      busy.access = tunerctl::Access::kBusy;
      return busy;
    }
    return access_;
  }
  tunerctl::AddressForm Addresses() override { return form_; }
  tunerctl::PortAccess HoldPort(const tunerctl::TunerPort& tuner,
                                tunerctl::TunerLibrary* library) override {
    held_.push_back(tuner.port);
    holdEndLines_.push_back(EndLine());
    tunerctl::PortAccess access = hold_;
    if (Held()) access.access = tunerctl::Access::kBusy;
    if (access.access != tunerctl::Access::kOpens) return access;
    g_bound = tuner.port;
    g_journal = varnel::ExchangeJournal();
    library->getCount = GetCount;
    library->setPower = BoundSetPower;
    library->setChannel = BoundSetChannel;
    library->getProgramName = BoundGetProgramName;
    library->getStatus = BoundGetStatus;
    library->getProgramNameOnce = BoundGetProgramNameOnce;
    library->journal = BoundJournal;
    return access;
  }
  void ReleasePort() override { ++released_; }
  std::string Cp932ToUtf8(const std::string& text) override { return cp932::ToUtf8(text); }
  void WriteOut(const std::string& line) override { out_ += line + "\n"; }
  void WriteErr(const std::string& line) override {
    std::lock_guard<std::mutex> guard(mutex_);  // the notice comes from a watcher thread
    err_ += line + "\n";
    ++errLines_;
  }
  bool ErrIsTerminal() override { return terminal_; }
  tunerctl::Clock& GetClock() override { return clock_; }
  tunerctl::ProgramCheck FindProgram(const std::string& name) override {
    looked_.push_back(name);
    return found_;
  }
  bool RunInstead(const std::vector<std::string>& program, int* status,
                  tunerctl::ProgramCheck* failure) override {
    started_.push_back(program);
    *status = programStatus_;
    *failure = startFailure_;
    return startFailure_.startable == tunerctl::Startable::kYes;
  }
  void TellIfEnded(const tunerctl::EndNotice* notice) override { ending_ = notice; }
  // The line the end notice would begin now, or "" when it is not armed.
  std::string EndLine() const {
    return ending_ == nullptr ? "" : ending_->lines[static_cast<size_t>(ending_->step->load())];
  }

  std::vector<std::vector<std::string>> started_;
  tunerctl::ProgramCheck startFailure_;  // not kYes: the program cannot be started
  int programStatus_ = 0;
  std::vector<std::string> looked_;
  tunerctl::ProgramCheck found_;  // what looking the program up finds
  const tunerctl::EndNotice* ending_ = nullptr;
  std::vector<std::string> holdEndLines_;  // the end notice's line at each HoldPort
  std::string problem_;
  bool hasUsb_ = true;
  std::vector<tunerctl::TunerPort> ports_ = {{"/dev/ttyUSB0", "1-1:1.0"},
                                             {"/dev/ttyUSB1", "1-2:1.0"}};
  std::string listProblem_;    // set: the ports cannot be listed
  bool unplugOnCall_ = false;  // set: listings after the first library call give portsAfterCall_
  std::vector<tunerctl::TunerPort> portsAfterCall_;
  tunerctl::AddressForm form_ = tunerctl::AddressForm::kUsbPath;
  tunerctl::PortAccess access_;  // what TryPort meets
  tunerctl::PortAccess hold_;    // what HoldPort meets (busy while Held())
  std::vector<std::string> held_;
  int released_ = 0;
  int listings_ = 0;
  std::vector<std::string> tried_;
  bool terminal_ = false;
  std::string out_, err_;
  std::mutex mutex_;
  std::atomic<int> errLines_{0};
  FakeClock clock_;
};

class MainTest : public testing::Test {
 protected:
  void SetUp() override {
    g_script = Script();
    g_bound.clear();
  }
  int Run(const std::vector<std::string>& args) { return tunerctl::Main(args, platform_); }
  RecordingPlatform platform_;
};

std::string Usage() {
  std::string text;
  for (const std::string& line : tunerctl::UsageLines(true)) text += line + "\n";
  return text;
}

struct Case {
  std::vector<std::string> args;
  std::vector<std::string> calls;
  const char* human;
  const char* json;
};

TEST_F(MainTest, EveryCommandCallsItsFunctionAndPrintsOneLine) {
  const Case cases[] = {
      {{"count"}, {"GetCount"}, "tuners: 2", "{\"tuners\":2}"},
      {{"--tuner", "2", "power", "on"},
       {"SetPower @/dev/ttyUSB1 1", "GetStatus @/dev/ttyUSB1"},
       "tuner 2 (usb 1-2:1.0): power on",
       "{\"tuner\":2,\"address\":\"1-2:1.0\",\"power\":true}"},
      {{"power", "off"},
       {"SetPower @/dev/ttyUSB0 0", "GetStatus @/dev/ttyUSB0"},
       "tuner 1 (usb 1-1:1.0): power off",
       "{\"tuner\":1,\"address\":\"1-1:1.0\",\"power\":false}"},
      {{"channel", "12"},
       {"SetChannel @/dev/ttyUSB0 12"},
       "tuner 1 (usb 1-1:1.0): channel 12 selected",
       "{\"tuner\":1,\"address\":\"1-1:1.0\",\"channel\":12}"},
      {{"channel", "up"},
       {"SetChannel @/dev/ttyUSB0 0"},
       "tuner 1 (usb 1-1:1.0): channel up",
       "{\"tuner\":1,\"address\":\"1-1:1.0\",\"channel\":\"up\"}"},
      {{"channel", "down"},
       {"SetChannel @/dev/ttyUSB0 -1"},
       "tuner 1 (usb 1-1:1.0): channel down",
       "{\"tuner\":1,\"address\":\"1-1:1.0\",\"channel\":\"down\"}"},
      {{"channel", "dtt"},
       {"SetChannel @/dev/ttyUSB0 -2"},
       "tuner 1 (usb 1-1:1.0): network dtt selected",
       "{\"tuner\":1,\"address\":\"1-1:1.0\",\"network\":\"dtt\"}"},
      {{"channel", "bs", "--tuner=2"},
       {"SetChannel @/dev/ttyUSB1 -3"},
       "tuner 2 (usb 1-2:1.0): network bs selected",
       "{\"tuner\":2,\"address\":\"1-2:1.0\",\"network\":\"bs\"}"},
      {{"name"},
       {"GetProgramName @/dev/ttyUSB0 1024"},
       "tuner 1 (usb 1-1:1.0): channel 011 表彰式",
       "{\"tuner\":1,\"address\":\"1-1:1.0\",\"channel\":11,\"name\":\"表彰式\"}"},
      {{"status"},
       {"GetStatus @/dev/ttyUSB0"},
       "tuner 1 (usb 1-1:1.0): power on, signal locked",
       "{\"tuner\":1,\"address\":\"1-1:1.0\",\"power\":true,\"locked\":true}"},
  };
  for (const Case& c : cases) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(c.args) + (json ? " --json" : ""));
      SetUp();
      platform_.out_.clear();
      std::vector<std::string> args = c.args;
      if (json) args.insert(args.begin(), "--json");
      EXPECT_EQ(Run(args), tunerctl::kExitOk);
      EXPECT_EQ(g_script.calls, c.calls);
      EXPECT_EQ(platform_.out_, std::string(json ? c.json : c.human) + "\n");
      EXPECT_EQ(platform_.err_, "");
    }
  }
}

TEST_F(MainTest, StatusShowsWhatTheTunerReported) {
  g_script.power = 0;
  g_script.lock = 0;
  EXPECT_EQ(Run({"status"}), 0);
  g_script.writesPower = false;  // varnel: the power exchange failed, the signal figure came
  g_script.lock = 1;
  EXPECT_EQ(Run({"status"}), 0);
  EXPECT_EQ(Run({"status", "--json"}), 0);
  EXPECT_EQ(platform_.out_,
            "tuner 1 (usb 1-1:1.0): power off, signal not locked\n"
            "tuner 1 (usb 1-1:1.0): power unknown, signal locked\n"
            "{\"tuner\":1,\"address\":\"1-1:1.0\",\"power\":null,\"locked\":true}\n");
}

// varnel fails the status of a switched-off tuner, which has no signal figure, after reading its
// power state: that is the tuner's status. ostrin clears the power before it asks, so its -7 is
// a failure whatever the power says.
TEST_F(MainTest, StatusOfASwitchedOffSerialTunerIsAStatus) {
  g_script.result = -7;
  g_script.power = 0;
  EXPECT_EQ(Run({"status"}), tunerctl::kExitOk);
  EXPECT_EQ(Run({"--json", "--tuner", "2", "status"}), tunerctl::kExitOk);
  EXPECT_EQ(platform_.out_,
            "tuner 1 (usb 1-1:1.0): power off, signal not locked\n"
            "{\"tuner\":2,\"address\":\"1-2:1.0\",\"power\":false,\"locked\":false}\n");
  EXPECT_EQ(platform_.err_, "");
  EXPECT_EQ(Run({"--usb", "status"}), tunerctl::kExitFailed);
  g_script.power = 1;  // on, yet no signal figure: a failure
  EXPECT_EQ(Run({"status"}), tunerctl::kExitFailed);
  EXPECT_EQ(platform_.err_,
            "tunerctl: tuner 1: OSTRIN_GetStatus failed with -7\n"
            "tunerctl: tuner 1 (usb 1-1:1.0): VARNEL_GetStatus failed with -7\n");
}

// A programme name refused quickly: tunerctl asks the tuner's status, and an answer of power off
// says what to do. A tuner that is on leaves the library's code.
TEST_F(MainTest, NameOnASwitchedOffTunerSaysHowToSwitchItOn) {
  g_script.result = -6;
  g_script.power = 0;
  EXPECT_EQ(Run({"--tuner", "2", "--json", "name"}), tunerctl::kExitFailed);
  EXPECT_EQ(g_script.calls, (std::vector<std::string>{"GetProgramName @/dev/ttyUSB1 1024",
                                                      "GetStatus @/dev/ttyUSB1"}));
  const std::string line =
      "tuner 2 (usb 1-2:1.0): the tuner is switched off; switch it on first (tunerctl --tuner "
      "1-2:1.0 power on)";
  EXPECT_EQ(platform_.err_, "tunerctl: " + line + "\n");
  EXPECT_EQ(platform_.out_,
            "{\"tuner\":2,\"address\":\"1-2:1.0\",\"error\":\"power-off\",\"message\":\"" + line +
                "\",\"port\":\"/dev/ttyUSB1\",\"function\":"
                "\"VARNEL_GetProgramName\",\"result\":-6}\n");
  platform_.err_.clear();
  g_script.power = 1;
  EXPECT_EQ(Run({"name"}), tunerctl::kExitFailed);
  EXPECT_EQ(platform_.err_,
            "tunerctl: tuner 1 (usb 1-1:1.0): VARNEL_GetProgramName failed with -6\n");
}

// varnel returns 0 for a power switch whether the tuner answered or not: only the tuner's status,
// read afterwards, confirms it. How long the switch took decides nothing.
TEST_F(MainTest, PowerSwitchIsDoneOnlyWhenTheTunersStatusSaysSo) {
  g_script.clock = &platform_.clock_;
  g_script.takesMs = 31000;  // answered late, inside the reply time
  EXPECT_EQ(Run({"--tuner", "2", "power", "off"}), tunerctl::kExitOk);
  g_script.takesMs = 0;
  g_script.switches = false;  // answers the switch, stays off
  g_script.power = 0;
  EXPECT_EQ(Run({"--json", "power", "on"}), tunerctl::kExitUnconfirmed);
  EXPECT_EQ(Run({"--usb", "power", "on"}), tunerctl::kExitUnconfirmed);
  g_script.calls.clear();
  EXPECT_EQ(Run({"tune", "5"}), tunerctl::kExitUnconfirmed);
  // tune asks again while the tuner answers off, a bounded number of times.
  std::vector<std::string> asked = {"SetPower @/dev/ttyUSB0 1"};
  asked.resize(7, "GetStatus @/dev/ttyUSB0");
  EXPECT_EQ(g_script.calls, asked);
  const std::string on =
      "tuner 1 (usb 1-1:1.0): power on sent, but the tuner says its power is off";
  EXPECT_EQ(platform_.out_,
            "tuner 2 (usb 1-2:1.0): power "
            "off\n{\"tuner\":1,\"address\":\"1-1:1.0\",\"error\":\"unconfirmed\",\"message\":\"" +
                on + "\",\"function\":\"VARNEL_SetPower\",\"result\":0}\n");
  EXPECT_EQ(platform_.err_, "tunerctl: " + on +
                                "\ntunerctl: tuner 1: power on sent, but the tuner says its power "
                                "is off\ntunerctl: " +
                                on + " (asked 6 times); no key sent\n");
}

// A status that cannot be read leaves the switch unconfirmed, and says why as a failed status
// call would: the library's code, or a silent tuner's wait.
TEST_F(MainTest, PowerSwitchWhoseStatusCannotBeReadIsUnconfirmed) {
  g_script.writesPower = false;
  g_script.outcome = varnel::ExchangeOutcome::kUnanswered;  // the switch and the status's two
  EXPECT_EQ(Run({"power", "off"}), tunerctl::kExitUnconfirmed);
  EXPECT_EQ(platform_.err_,
            "tunerctl: tuner 1 (usb 1-1:1.0): power off sent, but its power state could not be "
            "read: the tuner "
            "did not answer: waited 105 s, 3 exchanges of 35 s each; check that it is plugged in "
            "and powered\n");
  platform_.err_.clear();
  g_script.outcome = varnel::ExchangeOutcome::kAnswered;  // answered, without its power state
  EXPECT_EQ(Run({"power", "off"}), tunerctl::kExitUnconfirmed);
  EXPECT_EQ(platform_.err_,
            "tunerctl: tuner 1 (usb 1-1:1.0): power off sent, but its power state could not be "
            "read: the tuner "
            "did not report it\n");
}

TEST_F(MainTest, NameWithQuotesAndLineBreaksStaysOneLineAndValidJson) {
  // A USB tuner's name runs to the end of its reply, line breaks included.
  g_script.name = "A \"B\"\\\r\nC\t\x01\x7F";
  g_script.channel = 5;
  EXPECT_EQ(Run({"name"}), 0);
  EXPECT_EQ(Run({"--json", "name"}), 0);
  g_script.name = "";  // a programme without a name
  EXPECT_EQ(Run({"name"}), 0);
  EXPECT_EQ(platform_.out_,
            "tuner 1 (usb 1-1:1.0): channel 005 A \"B\"\\  C   \n"
            "{\"tuner\":1,\"address\":\"1-1:1.0\",\"channel\":5,\"name\":\"A "
            "\\\"B\\\"\\\\\\r\\nC\\t\\u0001\x7F\"}\n"
            "tuner 1 (usb 1-1:1.0): channel 005\n");
}

TEST_F(MainTest, LibraryFailureNamesTheFunctionAndCodeAndWritesNothingToStdout) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"count"}, "tunerctl: VARNEL_GetCount failed with -8\n"},
      {{"power", "on"}, "tunerctl: tuner 1 (usb 1-1:1.0): VARNEL_SetPower failed with -8\n"},
      {{"--tuner", "2", "channel", "up"},
       "tunerctl: tuner 2 (usb 1-2:1.0): VARNEL_SetChannel failed with -8; the key may have "
       "reached the tuner (tunerctl --tuner 1-2:1.0 name shows what is on air)\n"},
      {{"name"}, "tunerctl: tuner 1 (usb 1-1:1.0): VARNEL_GetProgramName failed with -8\n"},
      {{"status"}, "tunerctl: tuner 1 (usb 1-1:1.0): VARNEL_GetStatus failed with -8\n"},
      {{"--usb", "status"}, "tunerctl: tuner 1: OSTRIN_GetStatus failed with -8\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.first));
    SetUp();
    g_script.result = -8;
    g_script.writesPower = false;
    platform_.err_.clear();
    EXPECT_EQ(Run(c.first), tunerctl::kExitFailed);
    EXPECT_EQ(platform_.err_, c.second);
  }
  EXPECT_EQ(platform_.out_, "");
}

TEST_F(MainTest, FailureHints) {
  struct Hint {
    std::vector<std::string> args;
    int result;
    const char* message;
  };
  const Hint cases[] = {
      {{"--usb", "name"},
       -2,
       "tunerctl: tuner 1: OSTRIN_GetProgramName failed with -2 (no USB tuner attached)\n"},
      {{"--usb", "--tuner", "5", "status"},
       -1,
       "tunerctl: tuner 5: OSTRIN_GetStatus failed with -1 (no such tuner, or it could not be "
       "opened)\n"},
      {{"status"}, -8, "tunerctl: tuner 1 (usb 1-1:1.0): VARNEL_GetStatus failed with -8\n"},
      {{"--usb", "status"}, -7, "tunerctl: tuner 1: OSTRIN_GetStatus failed with -7\n"},
      {{"--usb", "channel", "bs"},
       -5,
       "tunerctl: tuner 1: OSTRIN_SetChannel failed with -5 (a USB tuner has no network keys)\n"},
      {{"channel", "bs"},
       -5,
       "tunerctl: tuner 1 (usb 1-1:1.0): VARNEL_SetChannel failed with -5; the key may have "
       "reached the tuner (tunerctl --tuner 1-1:1.0 name shows what is on air)\n"},
  };
  for (const Hint& c : cases) {
    SCOPED_TRACE(c.message);
    SetUp();
    g_script.result = c.result;
    g_script.power = 0;
    platform_.err_.clear();
    EXPECT_EQ(Run(c.args), tunerctl::kExitFailed);
    EXPECT_EQ(platform_.err_, c.message);
  }
}

TEST_F(MainTest, BadUsageGivesTheProblemAndTheUsageOnStderrAndCallsNothing) {
  EXPECT_EQ(Run({"channel", "13"}), tunerctl::kExitBadUsage);
  EXPECT_EQ(platform_.err_,
            "tunerctl: channel takes 1..12, up, down, dtt or bs, not '13'\n" + Usage());
  EXPECT_EQ(platform_.out_, "");
  EXPECT_TRUE(g_script.calls.empty());
}

TEST_F(MainTest, HelpAndVersionOnStdout) {
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_EQ(platform_.out_.rfind(Usage(), 0), 0u);
  EXPECT_NE(platform_.out_.find("Exit status: 0 done; 1 the tuner or its library failed; 2 bad"),
            std::string::npos);
  platform_.out_.clear();
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(platform_.out_, std::string("tunerctl ") + TUNERCTL_VERSION + "\n");
  EXPECT_EQ(platform_.err_, "");
  EXPECT_TRUE(g_script.calls.empty());
}

TEST_F(MainTest, MissingLibraryFailsWithThePlatformsReason) {
  platform_.problem_ = "--usb needs ostrin.dll beside tunerctl.exe; it is missing (error 126)";
  EXPECT_EQ(Run({"--usb", "count"}), tunerctl::kExitFailed);
  EXPECT_EQ(platform_.err_, "tunerctl: " + platform_.problem_ + "\n");
  EXPECT_EQ(platform_.out_, "");
}

TEST_F(MainTest, SlowCallAtATerminalSaysItIsStillWaitingBeforeItsResult) {
  platform_.terminal_ = true;
  g_script.clock = &platform_.clock_;
  g_script.takesMs = 35000;
  g_script.errLines = &platform_.errLines_;
  g_script.result = -5;
  g_script.outcome = varnel::ExchangeOutcome::kUnanswered;
  const std::string mayHave =
      "; the key may have reached the tuner (tunerctl --tuner 1-2:1.0 name shows what is on "
      "air)\n";
  EXPECT_EQ(Run({"--tuner", "2", "channel", "5"}), tunerctl::kExitFailed);
  EXPECT_EQ(platform_.err_,
            "tunerctl: tuner 2 (usb 1-2:1.0): still waiting for VARNEL_SetChannel...\n"
            "tunerctl: tuner 2 (usb 1-2:1.0): the tuner did not answer: waited 35 s, one exchange "
            "of 35 s; check that it is plugged in and powered" +
                mayHave);
  platform_.err_.clear();
  platform_.terminal_ = false;  // a file or a pipe: no notice
  g_script.errLines = nullptr;
  EXPECT_EQ(Run({"--tuner", "2", "channel", "5"}), tunerctl::kExitFailed);
  EXPECT_EQ(platform_.err_,
            "tunerctl: tuner 2 (usb 1-2:1.0): the tuner did not answer: waited 35 s, one exchange "
            "of 35 s; check that it is plugged in and powered" +
                mayHave);
  platform_.err_.clear();
  // However long it took, an exchange that was answered is no silence: the library's code.
  g_script.outcome = varnel::ExchangeOutcome::kAnswered;
  EXPECT_EQ(Run({"--tuner", "2", "channel", "5"}), tunerctl::kExitFailed);
  EXPECT_EQ(platform_.err_,
            "tunerctl: tuner 2 (usb 1-2:1.0): VARNEL_SetChannel failed with -5" + mayHave);
}

TEST_F(MainTest, TuneSwitchesOnThenSelectsTheChannelAndSaysWhatIsOnAir) {
  EXPECT_EQ(Run({"--tuner", "2", "tune", "5"}), 0);
  EXPECT_EQ(Run({"--json", "tune", "bs"}), 0);
  EXPECT_EQ(Run({"tune", "up", "--expect", "011"}), 0);
  EXPECT_EQ(g_script.calls,
            (std::vector<std::string>{
                "SetPower @/dev/ttyUSB1 1", "GetStatus @/dev/ttyUSB1", "SetChannel @/dev/ttyUSB1 5",
                "GetProgramName @/dev/ttyUSB1 1024", "SetPower @/dev/ttyUSB0 1",
                "GetStatus @/dev/ttyUSB0", "SetChannel @/dev/ttyUSB0 -3",
                "GetProgramName @/dev/ttyUSB0 1024", "SetPower @/dev/ttyUSB0 1",
                "GetStatus @/dev/ttyUSB0", "SetChannel @/dev/ttyUSB0 0",
                "GetProgramName @/dev/ttyUSB0 1024"}));
  EXPECT_EQ(platform_.out_,
            "tuner 2 (usb 1-2:1.0): power on, channel 5 selected; on air: 011 表彰式\n"
            "{\"tuner\":1,\"address\":\"1-1:1.0\",\"power\":true,\"network\":\"bs\",\"onAir\":{"
            "\"channel\":11,"
            "\"name\":\"表彰式\"}}\n"
            "tuner 1 (usb 1-1:1.0): power on, channel up; on air: 011 表彰式\n");
  EXPECT_EQ(platform_.err_, "");
}

// --expect: another channel on air, or none that can be read, is a failure of its own; without
// it, a name that cannot be read is said and is no failure.
TEST_F(MainTest, TuneExpectsTheChannelNumberOnAir) {
  EXPECT_EQ(Run({"tune", "5", "--expect", "51"}), tunerctl::kExitWrongChannel);
  g_script.nameFails = true;
  EXPECT_EQ(Run({"tune", "5"}), tunerctl::kExitOk);
  EXPECT_EQ(Run({"--json", "tune", "5"}), tunerctl::kExitOk);
  EXPECT_EQ(Run({"--json", "tune", "5", "--expect", "051"}), tunerctl::kExitWrongChannel);
  const std::string unread =
      "tuner 1 (usb 1-1:1.0): the tuner took the key, but what is on air could not be read "
      "(VARNEL_GetProgramName failed with -6), so channel 051 is not confirmed";
  EXPECT_EQ(platform_.out_,
            "tuner 1 (usb 1-1:1.0): power on, channel 5 selected; what is on air could not be read "
            "(VARNEL_GetProgramName failed with -6)\n"
            "{\"tuner\":1,\"address\":\"1-1:1.0\",\"power\":true,\"channel\":5,\"onAir\":null}\n"
            "{\"tuner\":1,\"address\":\"1-1:1.0\",\"error\":\"wrong-channel\",\"message\":\"" +
                unread + "\",\"function\":\"VARNEL_GetProgramName\",\"result\":-6}\n");
  EXPECT_EQ(platform_.err_,
            "tunerctl: tuner 1 (usb 1-1:1.0): the tuner took the key, but the tuner shows channel "
            "011 表彰式, "
            "not the 051 expected\ntunerctl: " +
                unread + "\n");
}

// tune -- PROGRAM: the words go to standard error, and the program runs only after a tune that
// succeeded; its exit status is tunerctl's.
TEST_F(MainTest, TuneThenRunsTheProgramInItsPlace) {
  platform_.programStatus_ = 7;
  EXPECT_EQ(Run({"--json", "tune", "5", "--", "recorder", "--sid", "hd", "-"}), 7);
  EXPECT_EQ(platform_.started_,
            (std::vector<std::vector<std::string>>{{"recorder", "--sid", "hd", "-"}}));
  EXPECT_EQ(platform_.out_, "");
  EXPECT_EQ(platform_.err_,
            "{\"tuner\":1,\"address\":\"1-1:1.0\",\"power\":true,\"channel\":5,\"onAir\":{"
            "\"channel\":11,\"name\":"
            "\"表彰式\"}}\n");
  platform_.err_.clear();
  platform_.startFailure_ = {tunerctl::Startable::kNotFound, "No such file or directory"};
  EXPECT_EQ(Run({"tune", "5", "--", "recorder"}), tunerctl::kExitNotStarted);
  EXPECT_EQ(platform_.err_,
            "tuner 1 (usb 1-1:1.0): power on, channel 5 selected; on air: 011 表彰式\n"
            "tunerctl: tuner 1 (usb 1-1:1.0): tuned, but recorder cannot be found: No such file or "
            "directory\n");
  platform_.err_.clear();
  g_script.result = -4;
  EXPECT_EQ(Run({"--json", "tune", "5", "--", "recorder"}), tunerctl::kExitWrapperFailed);
  EXPECT_EQ(platform_.started_.size(), 2u);  // a failed tune starts nothing
  EXPECT_EQ(platform_.out_, "");
  EXPECT_EQ(
      platform_.err_,
      "tunerctl: tuner 1 (usb 1-1:1.0): VARNEL_SetPower failed with -4\n"
      "{\"tuner\":1,\"address\":\"1-1:1.0\",\"error\":\"library\",\"message\":\"tuner 1 (usb "
      "1-1:1.0): VARNEL_SetPower failed "
      "with -4\",\"port\":\"/dev/ttyUSB0\",\"function\":\"VARNEL_SetPower\",\"result\":-4}\n");
}

// PROGRAM is looked up before the tuner is sent anything: one that is missing (127) or cannot
// run (126) costs no channel change, however often a server starts the command again.
TEST_F(MainTest, TuneLooksTheProgramUpBeforeItSendsAnything) {
  struct LookUp {
    tunerctl::ProgramCheck found;
    int status;
    const char* line;
  };
  const LookUp cases[] = {
      {{tunerctl::Startable::kNotFound, "No such file or directory (on the PATH)"},
       tunerctl::kExitNotStarted,
       "tunerctl: tuner 2 (usb 1-2:1.0): recdvb cannot be found: No such file or directory (on "
       "the PATH); nothing sent to the tuner\n"},
      {{tunerctl::Startable::kNotRunnable, "/usr/bin/recdvb is not executable"},
       tunerctl::kExitNotRunnable,
       "tunerctl: tuner 2 (usb 1-2:1.0): recdvb cannot be run: /usr/bin/recdvb is not "
       "executable; nothing sent to the tuner\n"},
  };
  for (const LookUp& c : cases) {
    platform_.err_.clear();
    platform_.found_ = c.found;
    EXPECT_EQ(Run({"--tuner", "1-2:1.0", "tune", "5", "--", "recdvb", "-"}), c.status);
    EXPECT_EQ(platform_.err_, c.line);
    EXPECT_EQ(platform_.out_, "");
  }
  EXPECT_TRUE(g_script.calls.empty());
  EXPECT_TRUE(platform_.started_.empty());
  EXPECT_EQ(platform_.looked_, (std::vector<std::string>{"recdvb", "recdvb"}));
  platform_.err_.clear();
  EXPECT_EQ(Run({"--json", "tune", "5", "--", "recdvb"}), tunerctl::kExitNotRunnable);
  EXPECT_EQ(platform_.err_.substr(platform_.err_.find('\n') + 1),
            "{\"tuner\":1,\"address\":\"1-1:1.0\",\"error\":\"not-started\",\"message\":"
            "\"tuner 1 (usb 1-1:1.0): recdvb cannot be run: /usr/bin/recdvb is not executable; "
            "nothing sent to the tuner\"}\n");
}

// Under -- PROGRAM tunerctl's own failures are 125, as env(1)'s are, so that a status PROGRAM
// gives stays PROGRAM's; each still says why on standard error, its JSON there too. Without
// PROGRAM the statuses are as ever.
TEST_F(MainTest, UnderProgramTunerctlsOwnFailuresAre125) {
  const std::vector<std::string> program = {"--", "recdvb"};
  struct Failure {
    std::vector<std::string> args;
    int result, power;
    int status;  // without PROGRAM
  };
  const Failure cases[] = {
      {{"tune", "5"}, -4, 1, tunerctl::kExitFailed},
      {{"--tuner", "1-9:1.0", "tune", "5"}, 0, 1, tunerctl::kExitNotPluggedIn},
      {{"tune", "5", "--expect", "051"}, 0, 1, tunerctl::kExitWrongChannel},
  };
  for (const Failure& c : cases) {
    for (bool wrapped : {false, true}) {
      SetUp();
      g_script.result = c.result;
      std::vector<std::string> args = c.args;
      if (wrapped) args.insert(args.end(), program.begin(), program.end());
      platform_.err_.clear();
      EXPECT_EQ(Run(args), wrapped ? tunerctl::kExitWrapperFailed : c.status);
      EXPECT_EQ(platform_.err_.rfind("tunerctl: tuner ", 0), 0u) << platform_.err_;
      EXPECT_TRUE(platform_.started_.empty());
    }
  }
  // A switch the tuner does not confirm.
  g_script.switches = false;
  g_script.power = 0;
  EXPECT_EQ(Run({"tune", "5"}), tunerctl::kExitUnconfirmed);
  platform_.err_.clear();
  EXPECT_EQ(Run({"--json", "tune", "5", "--", "recdvb"}), tunerctl::kExitWrapperFailed);
  EXPECT_NE(platform_.err_.find("\"error\":\"unconfirmed\""), std::string::npos) << platform_.err_;
  EXPECT_EQ(platform_.out_, "");
}

// A server logs the command's standard error and starts it again at once: a bad usage is its
// one line (125), not the synopsis; without PROGRAM, the line and the synopsis (2).
TEST_F(MainTest, BadUsageUnderProgramIsOneLine) {
  EXPECT_EQ(Run({"tune", "011", "--", "recdvb", "-"}), tunerctl::kExitWrapperFailed);
  EXPECT_EQ(platform_.err_,
            "tunerctl: tune takes the remote-control button 1..12, not a channel number ('011'); "
            "tunerctl name shows the channel number on air\n");
  platform_.err_.clear();
  EXPECT_EQ(Run({"tune", "011"}), tunerctl::kExitBadUsage);
  EXPECT_EQ(platform_.err_.find(Usage()), platform_.err_.find('\n') + 1);
  EXPECT_TRUE(g_script.calls.empty());
  EXPECT_TRUE(platform_.looked_.empty());
}

// Under -- PROGRAM a wait is told on standard error though it is no terminal (a server's log),
// once when it begins: a long call, and a port another program holds.
TEST_F(MainTest, UnderProgramWaitsAreToldWithoutATerminal) {
  g_script.clock = &platform_.clock_;
  g_script.takesMs = 3000;
  EXPECT_EQ(Run({"channel", "5"}), 0);  // no terminal, no PROGRAM: nothing said
  EXPECT_EQ(platform_.err_, "");
  g_script.takesMs = 0;
  g_script.heldUntilMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             platform_.clock_.Now().time_since_epoch())
                             .count() +
                         1000;
  EXPECT_EQ(Run({"tune", "5", "--", "recdvb"}), 0);
  EXPECT_EQ(platform_.err_,
            "tunerctl: tuner 1 (usb 1-1:1.0): /dev/ttyUSB0 is held by another program; waiting "
            "up to 30 s for it\n"
            "tuner 1 (usb 1-1:1.0): power on, channel 5 selected; on air: 011 表彰式\n");
  platform_.err_.clear();
  platform_.errLines_ = 0;
  g_script.takesMs = 3000;
  g_script.errLines = &platform_.errLines_;
  EXPECT_EQ(Run({"--tuner", "2", "tune", "5", "--", "recdvb"}), 0);
  EXPECT_EQ(platform_.err_.rfind("tunerctl: tuner 2 (usb 1-2:1.0): still waiting for "
                                 "VARNEL_SetPower...\n",
                                 0),
            0u)
      << platform_.err_;
  EXPECT_EQ(std::count(platform_.err_.begin(), platform_.err_.end(), '\n'), 2);
}

// With PROGRAM and no --expect what is on air only tells the log: one read, on the tuner's port,
// so that the stream is not held up by the library's ten attempts. With --expect it decides,
// and the library's call reads it.
TEST_F(MainTest, UnderProgramWhatIsOnAirIsReadOnce) {
  EXPECT_EQ(Run({"--tuner", "2", "tune", "5", "--", "recdvb"}), 0);
  EXPECT_EQ(Run({"tune", "5", "--expect", "011", "--", "recdvb"}), 0);
  EXPECT_EQ(
      g_script.calls,
      (std::vector<std::string>{
          "SetPower @/dev/ttyUSB1 1", "GetStatus @/dev/ttyUSB1", "SetChannel @/dev/ttyUSB1 5",
          "GetProgramNameOnce @/dev/ttyUSB1", "SetPower @/dev/ttyUSB0 1", "GetStatus @/dev/ttyUSB0",
          "SetChannel @/dev/ttyUSB0 5", "GetProgramName @/dev/ttyUSB0 1024"}));
  g_script.nameFails = true;
  platform_.err_.clear();
  EXPECT_EQ(Run({"tune", "5", "--", "recdvb"}), 0);
  EXPECT_EQ(platform_.err_,
            "tuner 1 (usb 1-1:1.0): power on, channel 5 selected; what is on air could not be "
            "read (VARNEL_GetProgramName failed with -6)\n");
}

// While the command waits for its port or on the tuner, a signal that ends tunerctl has a line to
// write: the step as it stands (while the port is held by another program, the first step). The
// notice is disarmed before PROGRAM runs.
TEST_F(MainTest, TheEndNoticeFollowsTheStep) {
  std::vector<std::string> lines;
  g_script.endLines = &lines;
  g_script.endLine = [this] { return platform_.EndLine(); };
  EXPECT_EQ(Run({"--tuner", "1-2:1.0", "tune", "5", "--", "recdvb"}), 0);
  const std::string who = "tunerctl: tuner 2 (usb 1-2:1.0): ended while waiting for VARNEL_";
  EXPECT_EQ(lines,
            (std::vector<std::string>{who + "SetPower, after ", who + "GetStatus, after ",
                                      who + "SetChannel, after ", who + "GetProgramName, after "}));
  EXPECT_EQ(platform_.holdEndLines_, std::vector<std::string>{who + "SetPower, after "});
  EXPECT_EQ(platform_.ending_, nullptr);
  EXPECT_EQ(platform_.started_.size(), 1u);
}

// A port another program holds: opening it is tried again until it is free, up to --wait seconds,
// with a notice at a terminal; after the bound the failure says how long it waited.
TEST_F(MainTest, HeldPortIsWaitedFor) {
  g_script.clock = &platform_.clock_;
  platform_.terminal_ = true;
  g_script.heldUntilMs = 1000000 + 4000;  // the fake clock starts at 1000000 ms
  EXPECT_EQ(Run({"--tuner", "2", "channel", "5"}), tunerctl::kExitOk);
  EXPECT_EQ(g_script.calls, std::vector<std::string>{"SetChannel @/dev/ttyUSB1 5"});
  EXPECT_EQ(platform_.out_, "tuner 2 (usb 1-2:1.0): channel 5 selected\n");
  EXPECT_EQ(platform_.err_.rfind("tunerctl: tuner 2 (usb 1-2:1.0): /dev/ttyUSB1 is held by another "
                                 "program; waiting up to 30 s "
                                 "for it\n",
                                 0),
            0u)
      << platform_.err_;
  platform_.terminal_ = false;
  platform_.err_.clear();
  g_script.heldUntilMs = 1000000 + 3600000;
  EXPECT_EQ(Run({"--wait", "2", "tune", "5"}), tunerctl::kExitFailed);
  EXPECT_EQ(
      platform_.err_,
      "tunerctl: tuner 1 (usb 1-1:1.0): /dev/ttyUSB0 is held by another program; waited 2 s for it "
      "(--wait)\n");
  platform_.err_.clear();
  const size_t tried = platform_.held_.size();
  EXPECT_EQ(Run({"--wait", "0", "name"}), tunerctl::kExitFailed);
  EXPECT_EQ(platform_.held_.size(), tried + 1);  // tried once
  EXPECT_EQ(platform_.err_,
            "tunerctl: tuner 1 (usb 1-1:1.0): /dev/ttyUSB0 is held by another program\n");
  EXPECT_EQ(g_script.calls, std::vector<std::string>{"SetChannel @/dev/ttyUSB1 5"});
}

TEST_F(MainTest, TuneChecksItsChannelBeforeTouchingTheTuner) {
  EXPECT_EQ(Run({"tune", "13"}), tunerctl::kExitBadUsage);
  EXPECT_TRUE(g_script.calls.empty());
  EXPECT_EQ(platform_.listings_, 0);
}

// A tune that fails names the function that failed; a failed power-on sends no key.
TEST_F(MainTest, TuneFailureNamesTheStepThatFailed) {
  g_script.result = -4;
  EXPECT_EQ(Run({"tune", "5"}), tunerctl::kExitFailed);
  EXPECT_EQ(g_script.calls, std::vector<std::string>{"SetPower @/dev/ttyUSB0 1"});
  EXPECT_EQ(platform_.err_, "tunerctl: tuner 1 (usb 1-1:1.0): VARNEL_SetPower failed with -4\n");
}

struct FailingSetChannel {
  static int VARNEL_CALL Call(int index, int selector) {
    g_script.calls.push_back("SetChannel " + std::to_string(index) + " " +
                             std::to_string(selector));
    return -5;
  }
};

TEST_F(MainTest, TuneFailureInTheChannelStep) {
  class Platform : public RecordingPlatform {
   public:
    bool OpenLibrary(bool usb, tunerctl::TunerLibrary* library, std::string* problem) override {
      RecordingPlatform::OpenLibrary(usb, library, problem);
      library->setChannel = FailingSetChannel::Call;
      return true;
    }
  } platform;
  EXPECT_EQ(tunerctl::Main({"--usb", "tune", "dtt"}, platform), tunerctl::kExitFailed);
  EXPECT_EQ(platform.err_,
            "tunerctl: tuner 1: OSTRIN_SetChannel failed with -5 (a USB tuner has no network "
            "keys)\n");
}

// The facts are gathered only for a serial tuner's failure, and the port is tried only when the
// tuner is among those listed.
TEST_F(MainTest, FailureIsDiagnosedFromWhatThePlatformFinds) {
  g_script.result = -5;
  platform_.hold_.access = tunerctl::Access::kBusy;
  EXPECT_EQ(Run({"--wait", "0", "--tuner", "2", "channel", "5"}), tunerctl::kExitFailed);
  EXPECT_EQ(platform_.held_, std::vector<std::string>{"/dev/ttyUSB1"});
  EXPECT_EQ(Run({"--tuner", "3", "channel", "5"}), tunerctl::kExitFailed);
  EXPECT_EQ(platform_.held_.size(), 1u);
  EXPECT_EQ(Run({"--usb", "--tuner", "2", "channel", "5"}), tunerctl::kExitFailed);
  // Each serial command lists the tuners once, when it starts; nothing reached a tuner.
  EXPECT_EQ(platform_.listings_, 2);
  EXPECT_EQ(g_script.calls, std::vector<std::string>{"SetChannel 2 5"});
  EXPECT_EQ(platform_.err_,
            "tunerctl: tuner 2 (usb 1-2:1.0): /dev/ttyUSB1 is held by another program\n"
            "tunerctl: tuner 3: no such tuner, 2 found\n"
            "tunerctl: tuner 2: OSTRIN_SetChannel failed with -5\n");
  EXPECT_EQ(platform_.out_, "");
}

// With --json every failure also writes one object to standard output; bad usage does not.
TEST_F(MainTest, JsonFailureWritesOneErrorObject) {
  g_script.result = -6;
  EXPECT_EQ(Run({"--json", "--tuner", "3", "name"}), tunerctl::kExitFailed);
  platform_.problem_ = "--usb needs ostrin.dll beside tunerctl.exe; it is missing (error 126)";
  EXPECT_EQ(Run({"--json", "--usb", "count"}), tunerctl::kExitFailed);
  EXPECT_EQ(Run({"--json", "channel", "13"}), tunerctl::kExitBadUsage);
  EXPECT_EQ(platform_.out_,
            "{\"tuner\":3,\"error\":\"no-such-tuner\",\"message\":\"tuner 3: no such tuner, 2 "
            "found\",\"function\":\"VARNEL_GetProgramName\",\"result\":-6}\n"
            "{\"error\":\"no-library\",\"message\":\"--usb needs ostrin.dll beside tunerctl.exe; "
            "it is missing (error 126)\"}\n");
}

TEST_F(MainTest, ListShowsEachTunersPort) {
  EXPECT_EQ(Run({"list"}), 0);
  EXPECT_EQ(Run({"list", "--json"}), 0);
  platform_.ports_ = {{"COM11", ""}};
  EXPECT_EQ(Run({"--json", "list"}), 0);
  EXPECT_EQ(Run({"--usb", "list"}), 0);  // ostrin counts its tuners; they have no port
  EXPECT_EQ(Run({"--usb", "--json", "list"}), 0);
  EXPECT_EQ(platform_.out_,
            "tuner 1: /dev/ttyUSB0 (usb 1-1:1.0)\n"
            "tuner 2: /dev/ttyUSB1 (usb 1-2:1.0)\n"
            "[{\"tuner\":1,\"port\":\"/dev/ttyUSB0\",\"usbPath\":\"1-1:1.0\"},"
            "{\"tuner\":2,\"port\":\"/dev/ttyUSB1\",\"usbPath\":\"1-2:1.0\"}]\n"
            "[{\"tuner\":1,\"port\":\"COM11\"}]\n"
            "tuner 1: USB\n"
            "tuner 2: USB\n"
            "[{\"tuner\":1,\"port\":\"USB\"},{\"tuner\":2,\"port\":\"USB\"}]\n");
  EXPECT_EQ(g_script.calls, (std::vector<std::string>{"GetCount", "GetCount"}));
  EXPECT_EQ(platform_.err_, "");
}

TEST_F(MainTest, ListWithoutTunersOrWithoutAListing) {
  platform_.ports_.clear();
  EXPECT_EQ(Run({"list"}), 0);
  EXPECT_EQ(Run({"list", "--json"}), 0);
  platform_.listProblem_ = "the driver is missing";
  EXPECT_EQ(Run({"list"}), tunerctl::kExitFailed);
  g_script.result = -8;  // the library's count fails for the same reason
  EXPECT_EQ(Run({"count"}), tunerctl::kExitFailed);
  EXPECT_EQ(platform_.out_, "[]\n");
  EXPECT_EQ(platform_.err_,
            "tunerctl: no tuners found\n"
            "tunerctl: the tuners cannot be listed: the driver is missing\n"
            "tunerctl: the tuners cannot be listed: the driver is missing\n");
}

// A tuner given by its address is called on its own port, whatever its place; its line names its
// place now and its address.
TEST_F(MainTest, AnAddressIsCalledOnItsOwnPort) {
  EXPECT_EQ(Run({"--tuner", "1-2:1.0", "channel", "9"}), tunerctl::kExitOk);
  platform_.ports_.erase(platform_.ports_.begin());  // tuner 1 unplugged
  EXPECT_EQ(Run({"--json", "--tuner", "1-2:1.0", "tune", "9"}), tunerctl::kExitOk);
  platform_.form_ = tunerctl::AddressForm::kComPort;
  platform_.ports_ = {{"COM11", ""}, {"COM12", ""}};
  EXPECT_EQ(Run({"--tuner", "com12", "status"}), tunerctl::kExitOk);
  EXPECT_EQ(g_script.calls,
            (std::vector<std::string>{"SetChannel @/dev/ttyUSB1 9", "SetPower @/dev/ttyUSB1 1",
                                      "GetStatus @/dev/ttyUSB1", "SetChannel @/dev/ttyUSB1 9",
                                      "GetProgramName @/dev/ttyUSB1 1024", "GetStatus @COM12"}));
  EXPECT_EQ(platform_.out_,
            "tuner 2 (usb 1-2:1.0): channel 9 selected\n"
            "{\"tuner\":1,\"address\":\"1-2:1.0\",\"power\":true,\"channel\":9,\"onAir\":{"
            "\"channel\":11,\"name\":\"表彰式\"}}\n"
            "tuner 2 (COM12): power on, signal locked\n");
  EXPECT_EQ(platform_.err_, "");
}

// An address where no tuner is plugged in fails before anything is sent, with its own status; a
// number still goes to the library, and its line names the tuner now at that place.
TEST_F(MainTest, AnAddressNotPluggedInSendsNothing) {
  platform_.ports_.erase(platform_.ports_.begin());  // tuner 1 unplugged
  const std::string line =
      "tuner (usb 1-1:1.0): not plugged in; tunerctl list shows where the tuners are";
  EXPECT_EQ(Run({"--tuner", "1-1:1.0", "channel", "9"}), tunerctl::kExitNotPluggedIn);
  EXPECT_EQ(Run({"--json", "--tuner", "1-1:1.0", "tune", "9"}), tunerctl::kExitNotPluggedIn);
  EXPECT_TRUE(g_script.calls.empty());
  EXPECT_EQ(platform_.err_, "tunerctl: " + line + "\ntunerctl: " + line + "\n");
  EXPECT_EQ(platform_.out_, "{\"address\":\"1-1:1.0\",\"error\":\"not-plugged-in\",\"message\":\"" +
                                line + "\"}\n");
  platform_.out_.clear();
  EXPECT_EQ(Run({"--tuner", "1", "channel", "9"}), tunerctl::kExitOk);
  EXPECT_EQ(g_script.calls, std::vector<std::string>{"SetChannel @/dev/ttyUSB1 9"});
  EXPECT_EQ(platform_.out_, "tuner 1 (usb 1-2:1.0): channel 9 selected\n");
  // Without a listing nothing is known of the address: nothing is sent either.
  g_script.calls.clear();
  platform_.err_.clear();
  platform_.listProblem_ = "the driver is missing";
  EXPECT_EQ(Run({"--tuner", "1-2:1.0", "status"}), tunerctl::kExitFailed);
  EXPECT_TRUE(g_script.calls.empty());
  EXPECT_EQ(platform_.err_,
            "tunerctl: tuner (usb 1-2:1.0): the tuners cannot be listed: the driver is missing\n");
}

// A tuner unplugged during its call: the account names the port it had, not the one of the tuner
// that has moved up to its place, whether it was given by its address or by its number.
TEST_F(MainTest, AFailureAfterAnUnplugNamesTheTunersOwnPort) {
  g_script.result = -7;
  g_script.writesPower = false;
  platform_.unplugOnCall_ = true;
  platform_.portsAfterCall_ = {{"/dev/ttyUSB1", "1-2:1.0"}};
  platform_.access_.access = tunerctl::Access::kMissing;
  platform_.access_.reason = "No such file or directory";
  EXPECT_EQ(Run({"--tuner", "1-1:1.0", "status"}), tunerctl::kExitFailed);
  g_script.calls.clear();
  EXPECT_EQ(Run({"--json", "status"}), tunerctl::kExitFailed);
  // Each run holds the tuner's port, and looks at it once more for the account.
  EXPECT_EQ(platform_.held_, std::vector<std::string>(2, "/dev/ttyUSB0"));
  EXPECT_EQ(platform_.tried_, std::vector<std::string>(2, "/dev/ttyUSB0"));
  const std::string line =
      "tuner 1 (usb 1-1:1.0): /dev/ttyUSB0 is gone (No such file or directory); was the tuner "
      "unplugged?";
  EXPECT_EQ(platform_.err_, "tunerctl: " + line + "\ntunerctl: " + line + "\n");
  EXPECT_EQ(platform_.out_,
            "{\"tuner\":1,\"address\":\"1-1:1.0\",\"error\":\"port-gone\","
            "\"message\":\"" +
                line +
                "\",\"port\":\"/dev/ttyUSB0\","
                "\"function\":\"VARNEL_GetStatus\",\"result\":-7}\n");
}

// A command finds its tuner once, by number as by address, and runs every step on the port it
// holds: a tuner that leaves half-way fails the command, naming its own address, and the tuner
// that moves up to its place is never reached.
TEST_F(MainTest, EveryStepRunsOnTheOnePortHeldForTheCommand) {
  platform_.unplugOnCall_ = true;  // tuner 1 leaves once it has taken its switch
  platform_.portsAfterCall_ = {{"/dev/ttyUSB1", "1-2:1.0"}};
  platform_.access_.access = tunerctl::Access::kMissing;
  platform_.access_.reason = "No such file or directory";
  g_script.power = 0;
  g_script.switches = false;
  g_script.writesPower = false;
  g_script.outcome = varnel::ExchangeOutcome::kReadFailed;  // its line has gone
  EXPECT_EQ(Run({"--tuner", "1", "tune", "5"}), tunerctl::kExitUnconfirmed);
  EXPECT_EQ(g_script.calls,
            (std::vector<std::string>{"SetPower @/dev/ttyUSB0 1", "GetStatus @/dev/ttyUSB0"}));
  EXPECT_EQ(platform_.held_, std::vector<std::string>{"/dev/ttyUSB0"});
  EXPECT_EQ(platform_.released_, 1);
  EXPECT_EQ(platform_.err_,
            "tunerctl: tuner 1 (usb 1-1:1.0): power on sent, but its power state could not be "
            "read: /dev/ttyUSB0 is gone (No such file or directory); was the tuner unplugged?; "
            "no key sent\n");
  EXPECT_EQ(platform_.out_, "");
}

// A key is sent at most once: a key whose exchange failed is not sent again, and the account says
// it may have reached the tuner; the port is opened once, so no wait for it comes after a step.
TEST_F(MainTest, AKeyIsSentAtMostOnce) {
  g_script.result = -5;
  g_script.outcome = varnel::ExchangeOutcome::kUnanswered;
  EXPECT_EQ(Run({"--json", "channel", "up"}), tunerctl::kExitFailed);
  EXPECT_EQ(g_script.calls, std::vector<std::string>{"SetChannel @/dev/ttyUSB0 0"});
  EXPECT_EQ(platform_.held_.size(), 1u);
  const std::string line =
      "tuner 1 (usb 1-1:1.0): the tuner did not answer: waited 35 s, one exchange of 35 s; check "
      "that it is plugged in and powered; the key may have reached the tuner (tunerctl --tuner "
      "1-1:1.0 name shows what is on air)";
  EXPECT_EQ(platform_.err_, "tunerctl: " + line + "\n");
  EXPECT_EQ(platform_.out_,
            "{\"tuner\":1,\"address\":\"1-1:1.0\",\"error\":\"no-answer\",\"message\":\"" + line +
                "\",\"port\":\"/dev/ttyUSB0\",\"function\":\"VARNEL_SetChannel\","
                "\"result\":-5}\n");
}

// A tuner that takes a moment to start says it is off just after the switch: tune asks again and
// sends its key once the tuner says it is on; power asks once.
TEST_F(MainTest, TuneWaitsForATunerThatTakesAMomentToStart) {
  g_script.poweredAfterAsks = true;
  g_script.asks = 3;
  EXPECT_EQ(Run({"tune", "5"}), tunerctl::kExitOk);
  EXPECT_EQ(g_script.calls,
            (std::vector<std::string>{"SetPower @/dev/ttyUSB0 1", "GetStatus @/dev/ttyUSB0",
                                      "GetStatus @/dev/ttyUSB0", "GetStatus @/dev/ttyUSB0",
                                      "SetChannel @/dev/ttyUSB0 5",
                                      "GetProgramName @/dev/ttyUSB0 1024"}));
  g_script.asks = 3;
  EXPECT_EQ(Run({"power", "on"}), tunerctl::kExitUnconfirmed);
  EXPECT_EQ(platform_.err_,
            "tunerctl: tuner 1 (usb 1-1:1.0): power on sent, but the tuner says its power is "
            "off\n");
}

TEST_F(MainTest, WithoutUsbTheHelpAndUsageLeaveItOut) {
  platform_.hasUsb_ = false;
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_EQ(Run({"bogus"}), tunerctl::kExitBadUsage);
  EXPECT_EQ(platform_.out_.find("usb"), std::string::npos);
  EXPECT_EQ(platform_.err_.find("usb"), std::string::npos);
}

}  // namespace
