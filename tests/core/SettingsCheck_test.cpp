#include "core/SettingsCheck.h"

#include <gtest/gtest.h>

#include "core/Settings.h"

namespace qs {
namespace {

struct Case {
  const char* what;
  const char* text;
  std::vector<std::string> problems;
};

TEST(SettingsCheck, NamesTheFaultWithItsPlaceOrTheKey) {
  const Case cases[] = {
      {"fine", "{\n  \"maxSessions\": 4,\n  \"terminals\": [\"kitty\"]\n}\n", {}},
      {"empty object", "{}", {}},
      {"comment keys", R"({"//": "a note", "wingWidth": 80, "//": "another"})", {}},
      {"trailing comma", "{\n  \"maxSessions\": 4,\n}\n", {"line 3, column 1: a comma before '}' (remove the last comma)"}},
      {"trailing comma in a list", "{\"terminals\": [\"kitty\",]}",
       {"line 1, column 24: a comma before ']' (remove the last comma)"}},
      {"unquoted key", "{\n  maxSessions: 4\n}", {"line 2, column 3: a key without double quotes (write it as \"maxSessions\")"}},
      {"single quotes", "{'wingWidth': 80}", {"line 1, column 2: keys need double quotes, not single ones"}},
      {"missing comma", "{\"wingWidth\": 80\n \"maxSessions\": 3}", {"line 2, column 2: a comma is missing before this key"}},
      {"unquoted text", "{\"screen\": HDMI}", {"line 1, column 12: a text without double quotes (write it as \"HDMI\")"}},
      {"cut short", "{\"wingWidth\": ", {"line 1: the file ends too early"}},
      {"not an object", "[1]", {"line 1, column 1: the settings must be one JSON object, starting with '{'"}},
      {"text after", "{} x", {"line 1, column 4: more text after the closing '}'"}},
      {"columns count characters", "{\"\xC3\xA9\": 1,}", {"line 1, column 9: a comma before '}' (remove the last comma)"}},
      {"leading zero", "{\"wingWidth\": 080}", {"line 1, column 15: a number with a leading zero"}},
      {"unknown key and its look-alike", R"({"maxsessions": 4, "wingWidth": 80, "colour": "red"})",
       {"unknown key \"maxsessions\" (did you mean \"maxSessions\"?); it is ignored",
        "unknown key \"colour\"; it is ignored"}},
      {"nested keys are not checked", R"({"terminals": [{"x": 1}]})", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SettingsCheck::problems(c.text), c.problems) << c.what;
}

// The template the program writes is itself a file without a problem, and names every key.
TEST(SettingsCheck, TheTemplateIsCleanAndHasEveryKey) {
  const std::string text = Settings::templateText();
  EXPECT_EQ(SettingsCheck::problems(text), std::vector<std::string>{});
  for (std::string_view key : SettingsCheck::knownKeys())
    EXPECT_NE(text.find("\"" + std::string(key) + "\":"), std::string::npos) << key;
  EXPECT_EQ(Settings::parse(text), Settings()) << "the template holds the defaults";
}

}  // namespace
}  // namespace qs
