// What the programs know is what their pages say: every option of both
// executables, every hook command and every settings key appears in the
// manual page and in the README.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "core/SettingsCheck.h"
#include "support/TestSupport.h"

namespace qs {
namespace {

std::string source(const std::string& relative) { return test::readFile(std::string(QUILLSTONE_SOURCE_DIR) + "/" + relative); }

// Long options ("--json") of a help text, and, after "Commands:", the first word of each indented line.
std::set<std::string> words(const std::string& help, bool commands) {
  std::set<std::string> out;
  const std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  if (commands) {
    const std::regex command("\n  ([a-z]+) ");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), command); it != std::sregex_iterator(); ++it)
      out.insert((*it)[1].str());
  }
  return out;
}

// A manual page writes "--json" as "\-\-json".
std::string roff(const std::string& word) {
  std::string out;
  for (char c : word) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(Documentation, EveryOptionAndCommandIsInTheManualAndTheReadme) {
  const std::string readme = source("README.md");
  struct Program {
    std::string binary, page;
    bool commands;
  };
  for (const Program& p : {Program{test::quillstoneBinary(), "data/man/quillstone.1.in", false},
                           Program{test::hookBinary(), "data/man/quillstone-hook.1.in", true}}) {
    const test::RunResult help = test::run({p.binary, "--help"});
    ASSERT_EQ(help.status, 0);
    const std::set<std::string> known = words(help.out, p.commands);
    ASSERT_GE(known.size(), p.commands ? 6u : 9u) << help.out;
    const std::string page = source(p.page);
    for (const std::string& w : known) {
      EXPECT_NE(page.find(roff(w)), std::string::npos) << w << " is missing from " << p.page;
      EXPECT_NE(readme.find(w), std::string::npos) << w << " is missing from README.md";
    }
  }
}

// The key is a word of a ".BR" line, as the settings' items are headed.
bool headsAnItem(const std::string& page, const std::string& key) {
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".BR ", 0) != 0) continue;
    std::istringstream tokens(line);
    for (std::string t; tokens >> t;)
      if (t == key) return true;
  }
  return false;
}

TEST(Documentation, EverySettingIsInTheManualAndTheReadme) {
  const std::string readme = source("README.md");
  const std::string page = source("data/man/quillstone.1.in");
  for (std::string_view key : SettingsCheck::knownKeys()) {
    const std::string k(key);
    EXPECT_NE(readme.find("| `" + k + "` |"), std::string::npos) << k << " is missing from the README's table";
    EXPECT_TRUE(headsAnItem(page, k)) << k << " is missing from quillstone(1)";
  }
}

}  // namespace
}  // namespace qs
