/*
 * Turns tunerctl's command line into an Invocation and writes its usage and help text, all driven
 * by the one table of commands, kCommands. ParseArguments cuts off everything after the first "--"
 * and lets --help, then --version, win outright. It collects options wherever they stand through
 * ValueOption and the small parsers, then matches the first remaining word against the table and
 * parses its operand. Any parser that rejects a word replaces the whole invocation with BadUsage,
 * so callers need only test `kind`. CheckAddress runs later, once the platform's address form is
 * known, and TunerPrefix and TunerArgument turn the result back into words for messages.
 */
#include "Arguments.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "Exchange.h"
#include "varnel.h"

namespace tunerctl {
namespace {

// Pairs a channel word with the selector ParseChannel stores for it; the word itself also becomes
// the invocation's `selection`.
struct NamedSelector {
  const char* word;
  int selector;
};

// Channel words and the library selectors they stand for; buttons 1 ... 12 are their own.
constexpr NamedSelector kChannelWords[] = {
    {"up", VARNEL_CHANNEL_UP},
    {"down", VARNEL_CHANNEL_DOWN},
    {"dtt", VARNEL_NETWORK_DTT},
    {"bs", VARNEL_NETWORK_BS},
};
// The highest number ParseChannel takes as a button; 13 and above fall through to the word list
// and are refused like any unknown word.
constexpr int kLastButton = 12;

// Shared by the missing-operand message and the wrong-operand message, so both list the same
// choices.
constexpr const char* kChannelChoices = "1..12, up, down, dtt or bs";

// What follows a command's word.
enum class Operand { kNone, kPower, kChannel };

// One line of the help's list of commands: what is typed, and what it does (lines after the
// first below it); `serialText`, where there is one, replaces `text` where there is no USB
// library.
struct HelpItem {
  const char* form;
  const char* text;
  const char* serialText;
};

// tunerctl's commands, one entry each, in the order the usage and the help show them: parsing,
// the usage and the help all read this table, and the command runs what its row points to.
struct CommandEntry {
  // Compared with the lowered first word, so a command may be typed in any case ("LIST" finds
  // list).
  const char* word;
  Command command;
  const CommandWork* work;
  // Decides how many words the command takes: one for kNone, two otherwise, and which parser reads
  // the second.
  Operand operand;
  bool tunerOption;      // the usage offers --tuner
  bool tuneOptions;      // --expect and -- PROGRAM
  const char* synopsis;  // the usage's words after the options
  HelpItem help[3];      // up to three; an item without a form ends the list
};

// The row order is the display order only: UsageLines puts "usage:" before the first row, and
// HelpLines lists the items row by row.
const CommandEntry kCommands[] = {
    {"count",
     Command::kCount,
     &kCountWork,
     Operand::kNone,
     true,
     false,
     "count",
     {{"count", "the number of tuners attached", nullptr}}},
    {"list",
     Command::kList,
     &kListWork,
     Operand::kNone,
     false,
     false,
     "list",
     {{"list", "each tuner: its number and port (with --usb: its number)",
       "each tuner: its number, its port and its USB path"}}},
    {"power",
     Command::kPower,
     &kPowerWork,
     Operand::kPower,
     true,
     false,
     "power on|off",
     {{"power on|off", "switch the tuner on or off", nullptr}}},
    {"channel",
     Command::kChannel,
     &kChannelWork,
     Operand::kChannel,
     true,
     false,
     "channel 1..12|up|down|dtt|bs",
     {{"channel 1..12", "the channel on remote-control button 1 ... 12", nullptr},
      {"channel up|down", "the next or the previous channel", nullptr},
      {"channel dtt|bs", "terrestrial or BS digital broadcasting (serial tuners)",
       "terrestrial or BS digital broadcasting"}}},
    {"tune",
     Command::kTune,
     &kTuneWork,
     Operand::kChannel,
     true,
     true,
     "tune 1..12|up|down|dtt|bs",
     {{"tune CHANNEL",
       "switch the tuner on, select CHANNEL as channel does, and say\n"
       "what is then on air: a recorder's channel change, its argument\n"
       "checked first",
       nullptr},
      {"tune CHANNEL -- PROGRAM [ARGS...]",
       "then run PROGRAM in tunerctl's place, tunerctl's words on\n"
       "standard error: a tuner server's command for one stream",
       nullptr}}},
    {"name",
     Command::kName,
     &kNameWork,
     Operand::kNone,
     true,
     false,
     "name",
     {{"name", "the channel number and the name of the programme on air", nullptr}}},
    {"status",
     Command::kStatus,
     &kStatusWork,
     Operand::kNone,
     true,
     false,
     "status",
     {{"status", "whether the tuner is on and its signal locked", nullptr}}},
};

// The help's lines for one item: its form, then its text from column 21, under the form when
// the form is longer than the column allows.
void AddHelpItem(const HelpItem& item, bool usb, std::vector<std::string>* lines) {
  // Without `usb`, `serialText` replaces `text` wherever a row has one; rows with a null
  // `serialText` read the same either way.
  const std::string text = usb || item.serialText == nullptr ? item.text : item.serialText;
  // Twenty spaces, so every line of help text starts at column 21.
  const std::string indent(20, ' ');
  std::string first = "  " + std::string(item.form);
  size_t start = 0;
  // A form of 18 characters or more fills the lead on its own ("  " + form reaches 20), so it gets
  // a line of its own and its text starts on the next line; "channel up|down" (17 with the lead)
  // is padded to 20 instead.
  if (first.size() >= indent.size()) {
    lines->push_back(first);
    first = indent;
  } else {
    first.resize(indent.size(), ' ');
  }
  // Each '\n' in the text starts another line at column 21; only the first piece follows `first`,
  // the rest follow the bare indent.
  for (std::string lead = first;; lead = indent) {
    const size_t end = text.find('\n', start);
    // With no further '\n', `end` is npos and substr takes the rest of the text.
    lines->push_back(lead + text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return;
    start = end + 1;
  }
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values; only
// ASCII letters change.
std::string Lower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// False for the empty string; accepts ASCII digits only, so no sign, space or dot.
bool IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal number of digits only that fits an int; false for anything else.
bool ParseNumber(const std::string& text, int* value) {
  if (text.empty()) return false;
  long long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
    if (number > INT_MAX) return false;
  }
  *value = static_cast<int>(number);
  return true;
}

// Starts from a fresh Invocation, so every option parsed so far is dropped; only the kind and the
// prefixed `problem` remain.
Invocation BadUsage(const std::string& problem) {
  Invocation invocation;
  invocation.kind = Invocation::Kind::kBadUsage;
  invocation.problem = "tunerctl: " + problem;
  return invocation;
}

// A number of digits only; anything else is taken for an address, whose form CheckAddress
// checks against the platform's.
bool ParseTuner(const std::string& text, Invocation* invocation) {
  if (text.empty()) {
    *invocation = BadUsage("--tuner needs a number or an address, not an empty word");
    return false;
  }
  if (!IsDigits(text)) {
    invocation->address = text;
    invocation->byAddress = true;
    return true;
  }
  int tuner = 0;
  if (!ParseNumber(text, &tuner) || tuner < 1) {
    *invocation = BadUsage("--tuner takes a number from 1 up, not '" + text + "'");
    return false;
  }
  invocation->tuner = tuner;
  // A later --tuner wins over an earlier one, so a number clears any address an earlier --tuner
  // set.
  invocation->address.clear();
  invocation->byAddress = false;
  return true;
}

// Decimal numbers joined by `separator`: "1.4.2".
bool IsNumbersJoined(const std::string& text, char separator) {
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    if (!IsDigits(text.substr(start, end == std::string::npos ? end : end - start))) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// A USB interface's name in the device tree: bus-port[.port...]:configuration.number.
bool IsUsbPath(const std::string& text) {
  // Worked example: in "1-1.4:1.0" the dash is at 1 and the colon at 5, giving bus "1", ports
  // "1.4" and configuration "1.0" with exactly one dot, so the path is accepted; "1-1:1" fails the
  // dot count.
  const size_t dash = text.find('-');
  const size_t colon = text.find(':');
  // The first colon must follow the first dash, so "1:1-1" is refused before any substring is
  // taken.
  if (dash == std::string::npos || colon == std::string::npos || colon < dash) return false;
  const std::string ports = text.substr(dash + 1, colon - dash - 1);
  const std::string configuration = text.substr(colon + 1);
  return IsDigits(text.substr(0, dash)) && IsNumbersJoined(ports, '.') &&
         IsNumbersJoined(configuration, '.') &&
         std::count(configuration.begin(), configuration.end(), '.') == 1;
}

// COM and a number from 1, without leading zeros, in any case.
bool IsComPort(const std::string& text) {
  // "com7" and "COM11" pass; "COM07" fails on its leading zero and a bare "COM" fails because the
  // number is empty. IsDigits runs first, so number[0] is only read when the number is non-empty.
  const std::string number = text.size() > 3 ? text.substr(3) : "";
  return Lower(text.substr(0, 3)) == "com" && IsDigits(number) && number[0] != '0';
}

bool ParsePower(const std::string& text, Invocation* invocation) {
  const std::string word = Lower(text);
  if (word != "on" && word != "off") {
    *invocation = BadUsage("power takes on or off, not '" + text + "'");
    return false;
  }
  invocation->on = word == "on";
  return true;
}

// A channel number as `name` shows it (011, 051, 101): three digits, or any with a leading zero.
// Buttons are 1 ... 12 without one.
bool LooksLikeChannelNumber(const std::string& word) {
  // "051", "011" and "05" count as channel numbers; "12" and "0" do not, since a single digit or
  // any two digits without a leading zero is a button.
  int number = 0;
  return ParseNumber(word, &number) && (word.size() >= 3 || (word.size() > 1 && word[0] == '0'));
}

// `command`: the word that takes the channel, for the message.
bool ParseChannel(const char* command, const std::string& text, Invocation* invocation) {
  const std::string word = Lower(text);
  // Checked before buttons, so "05" is refused with a hint pointing at name instead of being read
  // as button 5.
  if (LooksLikeChannelNumber(word)) {
    *invocation = BadUsage(std::string(command) +
                           " takes the remote-control button 1..12, not a channel number ('" +
                           text + "'); tunerctl name shows the channel number on air");
    return false;
  }
  int button = 0;
  if (ParseNumber(word, &button) && button >= 1 && button <= kLastButton) {
    invocation->selector = button;
    invocation->selection = std::to_string(button);
    return true;
  }
  // Compared with the lowered word, so "UP" selects up; `selection` gets the table's lower-case
  // word.
  for (const NamedSelector& named : kChannelWords) {
    if (word == named.word) {
      invocation->selector = named.selector;
      invocation->selection = named.word;
      return true;
    }
  }
  *invocation =
      BadUsage(std::string(command) + " takes " + kChannelChoices + ", not '" + text + "'");
  return false;
}

bool ParseWait(const std::string& text, Invocation* invocation) {
  // Writes straight into waitSeconds; 0 is accepted and means no waiting.
  if (!ParseNumber(text, &invocation->waitSeconds)) {
    *invocation = BadUsage("--wait takes a whole number of seconds from 0 up, not '" + text + "'");
    return false;
  }
  return true;
}

bool ParseExpect(const std::string& text, Invocation* invocation) {
  // Leading zeros are allowed, so "--expect 051" stores 51.
  if (!ParseNumber(text, &invocation->expectedChannel)) {
    *invocation = BadUsage("--expect takes a channel number as name shows it (such as 051), not '" +
                           text + "'");
    return false;
  }
  invocation->expects = true;
  return true;
}

// An option with a value, as "--name VALUE" or "--name=VALUE": false when `args[*i]` is not
// `name`; otherwise `parse` has taken the value (or made the invocation bad usage).
bool ValueOption(const char* name, const char* needs, const std::vector<std::string>& args,
                 size_t* i, bool (*parse)(const std::string&, Invocation*),
                 Invocation* invocation) {
  // "--tuner=" with nothing after it hands an empty value to the parser, and ParseTuner refuses
  // it. A lookalike such as "--tunerX" matches neither form and returns false.
  const std::string& arg = args[*i];
  const std::string prefix = std::string(name) + "=";
  // rfind with position 0 only matches at the start: a prefix test.
  if (arg.rfind(prefix, 0) == 0) {
    parse(arg.substr(prefix.size()), invocation);
  } else if (arg != name) {
    return false;
  } else if (*i + 1 == args.size()) {
    *invocation = BadUsage(std::string(name) + " needs " + needs);
  } else {
    // Advances `*i` past the value, so the caller's loop does not read the value as a word.
    parse(args[++*i], invocation);
  }
  return true;
}

}  // namespace

// Collects options in a single pass, then checks the command's words in a fixed order: command,
// operand count, operand, --expect, then the program after "--". The first problem found is the
// one reported.
Invocation ParseArguments(const std::vector<std::string>& all) {
  // After "--" comes the program tune starts; tunerctl reads none of its words.
  const auto dashes = std::find(all.begin(), all.end(), std::string("--"));
  const std::vector<std::string> args(all.begin(), dashes);
  // Scanned before --version, so "--version --help" gives help; neither needs a command.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      Invocation help;
      help.kind = Invocation::Kind::kHelp;
      return help;
    }
  }
  for (const std::string& arg : args) {
    if (arg == "--version") {
      Invocation version;
      version.kind = Invocation::Kind::kVersion;
      return version;
    }
  }

  Invocation invocation;
  invocation.kind = Invocation::Kind::kRun;
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--usb") {
      invocation.usb = true;
    } else if (arg == "--json") {
      invocation.json = true;
    } else if (ValueOption("--tuner", "a number or an address", args, &i, ParseTuner,
                           &invocation) ||
               ValueOption("--wait", "a number of seconds", args, &i, ParseWait, &invocation) ||
               ValueOption("--expect", "a channel number", args, &i, ParseExpect, &invocation)) {
      // ValueOption reports failure only by turning the invocation into bad usage, so the kind is
      // tested here.
      if (invocation.kind == Invocation::Kind::kBadUsage) return invocation;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return BadUsage("unknown option '" + arg + "'");
    } else {
      words.push_back(arg);
    }
  }

  if (words.empty()) return BadUsage("no command given");
  const CommandEntry* found = nullptr;
  for (const CommandEntry& entry : kCommands) {
    if (Lower(words[0]) == entry.word) found = &entry;
  }
  if (found == nullptr) return BadUsage("unknown command '" + words[0] + "'");
  invocation.command = found->command;
  invocation.work = found->work;
  // Example: "channel" has a kChannel operand, so it needs two words; "channel 3 4" is refused at
  // the "4".
  const size_t expected = found->operand == Operand::kNone ? 1 : 2;
  if (words.size() < expected) {
    return BadUsage(found->operand == Operand::kPower
                        ? std::string("power needs on or off")
                        : std::string(found->word) + " needs " + kChannelChoices);
  }
  if (words.size() > expected) {
    return BadUsage("unexpected argument '" + words[expected] + "' after " + found->word);
  }
  // A word the command cannot take turns the invocation into bad usage, before anything runs.
  if (found->operand == Operand::kPower) ParsePower(words[1], &invocation);
  if (found->operand == Operand::kChannel) {
    if (!ParseChannel(found->word, words[1], &invocation)) return invocation;
  }
  // Tested only now, because --expect may stand before the command word.
  if (invocation.expects && !found->tuneOptions) {
    return BadUsage("--expect is for tune");
  }
  if (dashes != all.end()) {
    if (!found->tuneOptions) return BadUsage("-- PROGRAM is for tune");
    // The program's words are kept exactly as given, including any further "--".
    invocation.program.assign(dashes + 1, all.end());
    if (invocation.program.empty()) return BadUsage("-- needs the program to start after tune");
  }
  return invocation;
}

Invocation CheckAddress(const Invocation& invocation, AddressForm form) {
  // Help, version, bad usage and number-addressed invocations pass through unchanged.
  if (invocation.kind != Invocation::Kind::kRun || !invocation.byAddress) return invocation;
  if (invocation.usb) {
    return BadUsage("--usb: a USB tuner has no address; --tuner takes its number");
  }
  const std::string& address = invocation.address;
  if (form == AddressForm::kUsbPath && !IsUsbPath(address)) {
    return BadUsage(
        "--tuner takes a number from 1 up or a USB path as tunerctl list shows it "
        "(such as 1-1:1.0), not '" +
        address + "'");
  }
  if (form == AddressForm::kComPort && !IsComPort(address)) {
    return BadUsage(
        "--tuner takes a number from 1 up or a port as tunerctl list shows it (such "
        "as COM11), not '" +
        address + "'");
  }
  Invocation checked = invocation;
  // Only the prefix is rewritten, so "com11" becomes "COM11"; the number was already checked to
  // have no leading zero.
  if (form == AddressForm::kComPort) checked.address = "COM" + address.substr(3);
  return checked;
}

bool SameAddress(const std::string& a, const std::string& b) {
  // Case is ignored only when `a` is a COM port; USB paths must match exactly.
  return IsComPort(a) ? Lower(a) == Lower(b) : a == b;
}

bool HasTuner(Command command) {
  return command != Command::kCount && command != Command::kList;
}

bool IsButton(const Invocation& invocation) {
  // Up (0) and down (-1) are neither a button nor a network.
  return invocation.selector >= 1;
}
bool IsNetwork(const Invocation& invocation) {
  return invocation.selector <= -2;
}

// Example: tuner 2 at "COM11" gives "tuner 2 (COM11): "; tuner 0 at "1-1:1.0" gives "tuner (usb
// 1-1:1.0): ".
std::string TunerPrefix(const Invocation& invocation) {
  if (!HasTuner(invocation.command)) return "";
  // An address that is not plugged in has no place among the tuners: tuner 0.
  std::string prefix = "tuner";
  if (invocation.tuner > 0) prefix += " " + std::to_string(invocation.tuner);
  if (!invocation.address.empty()) {
    prefix += IsUsbPath(invocation.address) ? " (usb " + invocation.address + ")"
                                            : " (" + invocation.address + ")";
  }
  return prefix + ": ";
}

std::string TunerArgument(const Invocation& invocation) {
  return invocation.address.empty() ? std::to_string(invocation.tuner) : invocation.address;
}

// The first line starts with "usage: " and the others with seven spaces to line up; tune's row
// adds a continuation line for its own options.
std::vector<std::string> UsageLines(bool usb) {
  std::vector<std::string> lines;
  for (const CommandEntry& entry : kCommands) {
    lines.push_back(std::string(lines.empty() ? "usage: " : "       ") + "tunerctl " +
                    (usb ? "[--usb] " : "") + (entry.tunerOption ? "[--tuner T] " : "") +
                    "[--json] " + entry.synopsis);
    if (entry.tuneOptions)
      lines.push_back("                [--expect NUMBER] [-- PROGRAM [ARGS...]]");
  }
  lines.push_back("       tunerctl --help | --version");
  return lines;
}

std::vector<std::string> HelpLines(bool usb) {
  std::vector<std::string> lines = UsageLines(usb);
  const std::vector<std::string> rest = {
      "",
      usb ? "Controls a TV tuner: a serial tuner through varnel, or a USB tuner through ostrin."
          : "Controls a serial TV tuner through varnel.",
      "",
      "Commands:",
  };
  lines.insert(lines.end(), rest.begin(), rest.end());
  for (const CommandEntry& entry : kCommands) {
    for (const HelpItem& item : entry.help) {
      if (item.form != nullptr) AddHelpItem(item, usb, &lines);
    }
  }
  // The --tuner lines differ with `usb`: one wording names a COM port, the other a USB path.
  const std::vector<std::string> options = {
      "",
      "channel and tune take the remote-control button 1..12, not the channel number",
      "(011, 051, 101) that name shows; a tuner maps its buttons to channel numbers.",
      "",
      "Options:",
      usb ? "  --tuner T         the tuner to use: its port as list shows it (COM11), which"
          : "  --tuner T         the tuner to use: its USB path as list shows it (1-1:1.0),",
      usb ? "                    stays its own; or a number, its place among the tuners"
          : "                    which stays its own; or a number, its place among the tuners",
      "                    present at the call, which shifts when one before it is",
      "                    unplugged (default 1)",
      "  --wait SECONDS    wait up to SECONDS for a tuner another program is using",
      "                    (default " + std::to_string(kDefaultWaitSeconds) + "; 0: fail at once)",
      "  --expect NUMBER   tune: fail unless the tuner then shows channel NUMBER",
  };
  lines.insert(lines.end(), options.begin(), options.end());
  // The --usb option is only described where the build offers it.
  if (usb) lines.push_back("  --usb             a USB tuner, through ostrin and kivactl");
  const std::vector<std::string> end = {
      "  --json            one JSON object instead of a line of text",
      "  --help            this text",
      "  --version         the program's version",
      "",
      "Exit status: 0 done; 1 the tuner or its library failed; 2 bad usage;",
      "3 a power switch the tuner's status does not confirm; 4 no tuner is plugged in",
      "at the address given (nothing was sent); 5 tune --expect: another channel (or",
      "none that can be read) on air.",
      "With -- PROGRAM, as env(1): PROGRAM's own status once it runs; before that",
      "125 tunerctl failed (bad usage, or 1..5 above), 126 PROGRAM cannot be run,",
      "127 PROGRAM not found (both looked up before anything is sent to the tuner).",
      "A failure says why on standard error: no such tuner, a port that cannot be opened",
      "(and why), no answer; with --json also as one object, {\"error\":...}, on",
      "standard output (with -- PROGRAM on standard error, as all of tunerctl's words).",
      "A wait says so once on standard error, at a terminal or with -- PROGRAM: a port",
      "another program holds, or a call still running after 2 seconds (a tuner that",
      "does not answer takes " + std::to_string(varnel::kReplySeconds) +
          " seconds an exchange); ended while it waits, tunerctl",
      "says so first.",
  };
  lines.insert(lines.end(), end.begin(), end.end());
  return lines;
}

}  // namespace tunerctl
