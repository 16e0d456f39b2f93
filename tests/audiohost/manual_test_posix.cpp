// The manual page against the tool: every option a subcommand's --help
// names is in the page, so its synopsis cannot fall behind the tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>

#include "tool_run.h"

namespace audiohost_test {
namespace {

// The options a help text names at the start of its option lines, each
// line's forms together ("  -o, --output FILE ..." gives {-o, --output}).
std::vector<std::vector<std::string>> optionsIn(const std::string& help) {
  std::vector<std::vector<std::string>> options;
  const std::regex option("(^|, | )(-[a-zA-Z]|--[a-z][a-z-]*)");
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0) continue;
    const std::string head = line.substr(0, line.find("  ", line.find('-')));
    std::vector<std::string> forms;
    for (auto it = std::sregex_iterator(head.begin(), head.end(), option);
         it != std::sregex_iterator(); ++it) {
      forms.push_back((*it)[2]);
    }
    if (!forms.empty()) options.push_back(forms);
  }
  return options;
}

// Whether the page names the option as a word of its own: roff writes a
// minus as "\-", so "\-v" must not be the start of "\-\-verbose" nor
// "\-c" the end of "\-\-c".
bool pageNames(const std::string& page, const std::string& option) {
  std::string roff;
  for (const char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
  for (std::size_t at = page.find(roff); at != std::string::npos; at = page.find(roff, at + 1)) {
    const char before = at == 0 ? ' ' : page[at - 1];
    const std::size_t end = at + roff.size();
    const char after = end < page.size() ? page[end] : ' ';
    const bool minusFollows = after == '\\' && end + 1 < page.size() && page[end + 1] == '-';
    if (before != '-' && !std::isalnum(static_cast<unsigned char>(after)) && after != '-' &&
        !minusFollows) {
      return true;
    }
  }
  return false;
}

TEST(ManualPageTest, NamesEveryOptionOfEverySubcommand) {
  const std::string page = readFile(AUDIOHOST_MANUAL_PAGE);
  ASSERT_FALSE(page.empty()) << AUDIOHOST_MANUAL_PAGE;
  for (const std::string command :
       {"devices", "record", "play", "settings", "chat", "monitor", "top"}) {
    const ToolResult help = runTool({command, "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    const auto options = optionsIn(help.out);
    EXPECT_GE(options.size(), 5u) << command << ": " << help.out;
    for (const auto& forms : options) {
      EXPECT_TRUE(std::any_of(forms.begin(), forms.end(),
                              [&](const std::string& form) { return pageNames(page, form); }))
          << "audiohost " << command << " " << forms.back() << " is not in the manual page";
    }
  }
}

}  // namespace
}  // namespace audiohost_test
