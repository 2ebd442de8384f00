// doc/USAGE.txt lists the reasons the helper cannot serve as the trace gives them: the list is
// held here to the texts the code writes (bridge/Reasons.h), so that neither can change alone.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "bridge/Reasons.h"

namespace {

// The text as USAGE shows it: the placeholders as capital words.
std::string AsUsageShowsIt(std::string text) {
  const char* const words[][2] = {
      {"{program}", "PROGRAM"}, {"{machine}", "MACHINE"}, {"{n}", "N"}, {"{name}", "NAME"}};
  for (const auto& word : words) {
    for (size_t at = text.find(word[0]); at != std::string::npos; at = text.find(word[0])) {
      text.replace(at, std::string(word[0]).size(), word[1]);
    }
  }
  return text;
}

// The indented lines after the one that begins USAGE's list of reasons.
std::vector<std::string> UsageList() {
  std::ifstream usage(TUNERS_SOURCE_DIR "/doc/USAGE.txt.in");
  std::vector<std::string> list;
  bool inList = false;
  for (std::string line; std::getline(usage, line);) {
    if (line.find("The reasons, each as the line gives it") != std::string::npos) {
      inList = true;
    } else if (inList && line.rfind("      ", 0) == 0) {
      list.push_back(line.substr(6));
    } else if (inList && !list.empty()) {
      break;
    }
  }
  return list;
}

TEST(HelperReasons, UsageListsExactlyTheTextsTheTraceGives) {
  std::vector<std::string> code;
  for (const ostrin::Reason& reason : ostrin::kReasons) code.push_back(AsUsageShowsIt(reason.text));
  EXPECT_EQ(UsageList(), code);
}

}  // namespace
