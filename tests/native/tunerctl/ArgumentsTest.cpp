/*
 * Tests how ParseArguments turns command-line words into an Invocation: its kind (run, bad usage,
 * help or version), the tuner, the command and its selector, and the --wait, --expect and "--"
 * program settings, with options accepted anywhere among the words. CheckAddress then checks a
 * tuner given as an address against the platform's form, either a USB path or a COM port, and a
 * bad word yields a one-line problem text. HelpLines and UsageLines are checked for offering --usb
 * only when asked to, and for the help beginning with the usage.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "Arguments.h"

namespace {

using tunerctl::Command;
using tunerctl::Invocation;
using tunerctl::ParseArguments;

// One accepted command line and the Invocation fields it must produce.
struct Good {
  std::vector<std::string> args;
  bool usb, json;
  int tuner;
  Command command;
  bool on;
  int selector;
  const char* selection;
};

TEST(Arguments, CommandsAndOptionsAnywhere) {
  // Without --tuner the tuner is 1; a later --tuner wins, and "007" reads as 7. Command and
  // selection words are matched without case and the selection is lower-cased. Buttons 1..12 give
  // their own number as selector; up gives 0, down -1, dtt -2 and bs -3.
  const Good cases[] = {
      {{"count"}, false, false, 1, Command::kCount, false, 0, ""},
      {{"--usb", "--tuner", "3", "--json", "status"},
       true,
       true,
       3,
       Command::kStatus,
       false,
       0,
       ""},
      {{"name", "--tuner=4"}, false, false, 4, Command::kName, false, 0, ""},
      {{"--tuner", "2", "--tuner", "007", "power", "ON"},
       false,
       false,
       7,
       Command::kPower,
       true,
       0,
       ""},
      {{"power", "off"}, false, false, 1, Command::kPower, false, 0, ""},
      {{"channel", "1"}, false, false, 1, Command::kChannel, false, 1, "1"},
      {{"channel", "up", "--json"}, false, true, 1, Command::kChannel, false, 0, "up"},
      {{"CHANNEL", "Down"}, false, false, 1, Command::kChannel, false, -1, "down"},
      {{"channel", "dtt"}, false, false, 1, Command::kChannel, false, -2, "dtt"},
      {{"channel", "bs"}, false, false, 1, Command::kChannel, false, -3, "bs"},
      {{"--tuner", "2147483647", "count"}, false, false, 2147483647, Command::kCount, false, 0, ""},
      {{"tune", "7", "--tuner", "2"}, false, false, 2, Command::kTune, false, 7, "7"},
      {{"--json", "TUNE", "BS"}, false, true, 1, Command::kTune, false, -3, "bs"},
      {{"list", "--usb"}, true, false, 1, Command::kList, false, 0, ""},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Invocation got = ParseArguments(c.args);
    // ASSERT stops the case on a failed parse and prints the problem, instead of comparing fields
    // of a bad-usage result.
    ASSERT_EQ(got.kind, Invocation::Kind::kRun) << got.problem;
    EXPECT_EQ(got.usb, c.usb);
    EXPECT_EQ(got.json, c.json);
    EXPECT_EQ(got.tuner, c.tuner);
    EXPECT_EQ(got.command, c.command);
    EXPECT_EQ(got.on, c.on);
    EXPECT_EQ(got.selector, c.selector);
    EXPECT_EQ(got.selection, c.selection);
  }
}

TEST(Arguments, BadUsageSaysWhatIsWrongInOneLine) {
  // "-1" is taken as an option because it starts with a dash, and anything beyond int is refused
  // as a tuner rather than wrapped. A button word of three digits or with a leading zero draws the
  // channel-number message, and the words after "--" are never read as tune's argument.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "tunerctl: no command given"},
      {{"--json"}, "tunerctl: no command given"},
      {{"switch", "5"}, "tunerctl: unknown command 'switch'"},
      {{"tune"}, "tunerctl: tune needs 1..12, up, down, dtt or bs"},
      {{"tune", "13"}, "tunerctl: tune takes 1..12, up, down, dtt or bs, not '13'"},
      {{"tune", "on", "5"}, "tunerctl: unexpected argument '5' after tune"},
      {{"list", "all"}, "tunerctl: unexpected argument 'all' after list"},
      {{"channel", "13"}, "tunerctl: channel takes 1..12, up, down, dtt or bs, not '13'"},
      {{"channel", "0"}, "tunerctl: channel takes 1..12, up, down, dtt or bs, not '0'"},
      {{"channel", "-1"}, "tunerctl: unknown option '-1'"},
      {{"channel", "1x"}, "tunerctl: channel takes 1..12, up, down, dtt or bs, not '1x'"},
      {{"channel"}, "tunerctl: channel needs 1..12, up, down, dtt or bs"},
      {{"channel", "1", "2"}, "tunerctl: unexpected argument '2' after channel"},
      {{"power"}, "tunerctl: power needs on or off"},
      {{"power", "1"}, "tunerctl: power takes on or off, not '1'"},
      {{"status", "now"}, "tunerctl: unexpected argument 'now' after status"},
      {{"--tuner", "0", "count"}, "tunerctl: --tuner takes a number from 1 up, not '0'"},
      {{"--tuner=", "count"}, "tunerctl: --tuner needs a number or an address, not an empty word"},
      {{"--tuner", "", "status"},
       "tunerctl: --tuner needs a number or an address, not an empty word"},
      {{"count", "--tuner", "2147483648"},
       "tunerctl: --tuner takes a number from 1 up, not '2147483648'"},
      // Beyond int, where a wrapped value would be a tuner again (2^32 + 1).
      {{"--tuner", "4294967297", "count"},
       "tunerctl: --tuner takes a number from 1 up, not '4294967297'"},
      {{"--tuner", "99999999999999999999", "count"},
       "tunerctl: --tuner takes a number from 1 up, not '99999999999999999999'"},
      {{"count", "--tuner"}, "tunerctl: --tuner needs a number or an address"},
      {{"--verbose", "count"}, "tunerctl: unknown option '--verbose'"},
      // A channel number as name shows it is no button: three digits, or a leading zero.
      {{"tune", "011"},
       "tunerctl: tune takes the remote-control button 1..12, not a channel number ('011'); "
       "tunerctl name shows the channel number on air"},
      {{"channel", "05"},
       "tunerctl: channel takes the remote-control button 1..12, not a channel number ('05'); "
       "tunerctl name shows the channel number on air"},
      {{"tune", "101"},
       "tunerctl: tune takes the remote-control button 1..12, not a channel number ('101'); "
       "tunerctl name shows the channel number on air"},
      {{"--wait", "-1", "tune", "5"},
       "tunerctl: --wait takes a whole number of seconds from 0 up, not '-1'"},
      {{"tune", "5", "--wait"}, "tunerctl: --wait needs a number of seconds"},
      {{"tune", "5", "--expect", "abc"},
       "tunerctl: --expect takes a channel number as name shows it (such as 051), not 'abc'"},
      {{"channel", "5", "--expect", "051"}, "tunerctl: --expect is for tune"},
      {{"tune", "5", "--"}, "tunerctl: -- needs the program to start after tune"},
      {{"tune", "--", "recpt", "5"}, "tunerctl: tune needs 1..12, up, down, dtt or bs"},
      {{"status", "--", "cat"}, "tunerctl: -- PROGRAM is for tune"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.first));
    const Invocation got = ParseArguments(c.first);
    // The problem text is compared whole, prefix and quoting included.
    EXPECT_EQ(got.kind, Invocation::Kind::kBadUsage);
    EXPECT_EQ(got.problem, c.second);
  }
}

// --wait, --expect, and the program after "--", whose words tunerctl does not read.
TEST(Arguments, WaitExpectAndTheProgramAfterTwoDashes) {
  // Without --wait the default kDefaultWaitSeconds applies, and without --expect nothing is
  // expected.
  const Invocation plain = ParseArguments({"status"});
  EXPECT_EQ(plain.waitSeconds, tunerctl::kDefaultWaitSeconds);
  EXPECT_FALSE(plain.expects);
  // --wait takes both the "=value" and the separate-word form. --expect "051" gives channel 51.
  // Every word after the first "--" is kept as the program, later "--" and "--help" included.
  const Invocation got = ParseArguments(
      {"--wait=0", "tune", "5", "--expect", "051", "--", "recorder", "--help", "--", "-o", "-"});
  ASSERT_EQ(got.kind, Invocation::Kind::kRun) << got.problem;
  EXPECT_EQ(got.waitSeconds, 0);
  EXPECT_TRUE(got.expects);
  EXPECT_EQ(got.expectedChannel, 51);
  EXPECT_EQ(got.program, (std::vector<std::string>{"recorder", "--help", "--", "-o", "-"}));
  EXPECT_EQ(ParseArguments({"--wait", "5", "name"}).waitSeconds, 5);
}

// Anything but digits is an address, which must have the platform's form: a USB path on Linux, a
// COM port on Windows (whose name has no case).
TEST(Arguments, AnAddressMustHaveThePlatformsForm) {
  using tunerctl::AddressForm;
  // address is the text as CheckAddress hands it back; a COM port comes back upper-cased.
  const struct {
    AddressForm form;
    const char* text;
    const char* address;  // as checked; null: bad usage
  } cases[] = {
      {AddressForm::kUsbPath, "1-1:1.0", "1-1:1.0"},
      {AddressForm::kUsbPath, "2-1.4.12:1.1", "2-1.4.12:1.1"},
      {AddressForm::kUsbPath, "COM11", nullptr},
      {AddressForm::kUsbPath, "one", nullptr},
      {AddressForm::kUsbPath, "+2", nullptr},
      {AddressForm::kUsbPath, "/dev/ttyUSB0", nullptr},
      {AddressForm::kUsbPath, "1-1", nullptr},
      {AddressForm::kUsbPath, "1-:1.0", nullptr},
      {AddressForm::kUsbPath, "1-1.:1.0", nullptr},
      {AddressForm::kUsbPath, "1-1:1", nullptr},
      {AddressForm::kUsbPath, "1-1:1.0.0", nullptr},
      {AddressForm::kUsbPath, "1-1:1.0 ", nullptr},
      {AddressForm::kComPort, "COM11", "COM11"},
      {AddressForm::kComPort, "com3", "COM3"},
      {AddressForm::kComPort, "1-1:1.0", nullptr},
      {AddressForm::kComPort, "COM", nullptr},
      {AddressForm::kComPort, "COM0", nullptr},
      {AddressForm::kComPort, "COM011", nullptr},
      {AddressForm::kComPort, "COM1x", nullptr},
      {AddressForm::kComPort, "\\\\.\\COM11", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A --tuner word that is not all digits is taken as an address, and CheckAddress judges it by
    // the given form.
    const Invocation got =
        tunerctl::CheckAddress(ParseArguments({"--tuner", c.text, "status"}), c.form);
    if (c.address != nullptr) {
      ASSERT_EQ(got.kind, Invocation::Kind::kRun) << got.problem;
      EXPECT_TRUE(got.byAddress);
      EXPECT_EQ(got.address, c.address);
    } else {
      EXPECT_EQ(got.kind, Invocation::Kind::kBadUsage);
      // The message names the form the platform expects, with its example.
      EXPECT_EQ(got.problem, std::string("tunerctl: --tuner takes a number from 1 up or ") +
                                 (c.form == AddressForm::kUsbPath
                                      ? "a USB path as tunerctl list shows it (such as 1-1:1.0)"
                                      : "a port as tunerctl list shows it (such as COM11)") +
                                 ", not '" + c.text + "'");
    }
  }
  // A number given after an address wins, as a later option does; a USB tuner has no address.
  const Invocation number = tunerctl::CheckAddress(
      ParseArguments({"--tuner", "COM11", "--tuner", "2", "status"}), AddressForm::kComPort);
  // The later number clears byAddress and the address, as a later option replaces an earlier one.
  EXPECT_EQ(std::make_tuple(number.kind, number.tuner, number.byAddress, number.address),
            std::make_tuple(Invocation::Kind::kRun, 2, false, std::string()));
  // --usb with an address is refused with its own message.
  EXPECT_EQ(tunerctl::CheckAddress(ParseArguments({"--usb", "--tuner", "COM11", "status"}),
                                   AddressForm::kComPort)
                .problem,
            "tunerctl: --usb: a USB tuner has no address; --tuner takes its number");
}

TEST(Arguments, HelpAndVersionWinOverEverythingElse) {
  // --help wins over bad usage and over --version; --version wins over an unknown option.
  EXPECT_EQ(ParseArguments({"channel", "13", "--help"}).kind, Invocation::Kind::kHelp);
  EXPECT_EQ(ParseArguments({"-h"}).kind, Invocation::Kind::kHelp);
  EXPECT_EQ(ParseArguments({"--version", "--help"}).kind, Invocation::Kind::kHelp);
  EXPECT_EQ(ParseArguments({"--bogus", "--version"}).kind, Invocation::Kind::kVersion);
}

// Where there is no USB library, neither the usage nor the help offers --usb.
TEST(Arguments, HelpOffersUsbOnlyWhereItWorks) {
  for (bool usb : {true, false}) {
    std::string help;
    for (const std::string& line : tunerctl::HelpLines(usb)) help += line + "\n";
    std::string usage;
    for (const std::string& line : tunerctl::UsageLines(usb)) usage += line + "\n";
    // The help must begin with the usage lines, word for word.
    EXPECT_EQ(help.rfind(usage, 0), 0u);
    EXPECT_EQ(help.find("--usb") != std::string::npos, usb) << help;
    EXPECT_NE(usage.find("tune 1..12|up|down|dtt|bs"), std::string::npos);
  }
}

// The help's figure is the library's reply time, as varnel.h gives it.
TEST(Arguments, HelpGivesTheLibrarysReplyTime) {
  const std::vector<std::string> help = tunerctl::HelpLines(false);
  // The second-to-last help line is compared whole, so a change to the library's reply time or to
  // the wording shows here.
  EXPECT_EQ(help[help.size() - 2],
            "does not answer takes 35 seconds an exchange); ended while it waits, tunerctl");
}

}  // namespace
