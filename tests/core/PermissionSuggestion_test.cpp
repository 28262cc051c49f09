#include "core/PermissionSuggestion.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

// What the panel offers as "Always": only grants that a person can read and
// that stop short of bypassing the questions altogether.
TEST(PermissionSuggestions, OffersReadableGrantsAndNeverBypass) {
  struct Case {
    const char* suggestion;
    const char* title;  // "" when it is not offered
  } cases[] = {
      {R"({"type":"addDirectories","directories":["/home/ada/work/app"],"destination":"session"})",
       "Always allow access to ~/work/app"},
      {R"({"type":"addDirectories","directories":["/srv/a","/home/ada"],"destination":"projectSettings"})",
       "Always allow access to /srv/a, ~"},
      {R"({"type":"addDirectories","directories":["/home/adam/x"],"destination":"session"})",
       "Always allow access to /home/adam/x"},
      {R"({"type":"setMode","mode":"acceptEdits","destination":"session"})", "Allow all edits this session"},
      {R"({"type":"setMode","mode":"bypassPermissions","destination":"session"})", ""},
      {R"({"type":"setMode","mode":"auto","destination":"session"})", ""},
      {R"({"type":"setMode","mode":"dontAsk","destination":"session"})", ""},
      {R"({"type":"addRules","rules":[{"toolName":"Bash","ruleContent":"npm test *"}],"behavior":"allow","destination":"localSettings"})",
       "Always allow Bash(npm test *) in this project"},
      {R"({"type":"addRules","rules":[{"toolName":"WebFetch"}],"behavior":"allow","destination":"userSettings"})",
       "Always allow WebFetch everywhere"},
      {R"({"type":"addRules","rules":[{"toolName":"Bash","ruleContent":"rm *"}],"behavior":"deny","destination":"session"})", ""},
      {R"({"type":"removeRules","rules":[{"toolName":"Bash"}],"behavior":"allow","destination":"session"})", ""},
      {R"({"type":"addDirectories","directories":[],"destination":"session"})", ""},
      {R"({"type":"addDirectories","directories":[7],"destination":"session"})", ""},
      {R"("addDirectories")", ""},
  };
  for (const Case& c : cases) {
    const std::string array = std::string("[") + c.suggestion + "]";
    auto offered = PermissionSuggestions::offered(array, "/home/ada");
    if (!*c.title) {
      EXPECT_TRUE(offered.empty()) << c.suggestion;
      continue;
    }
    ASSERT_EQ(offered.size(), 1u) << c.suggestion;
    EXPECT_EQ(offered[0].title, c.title) << c.suggestion;
    // Echoed back as sent (minified), so nothing more is granted than was offered.
    EXPECT_EQ(offered[0].json, c.suggestion);
  }
  EXPECT_TRUE(PermissionSuggestions::offered("{}", "/home/ada").empty());
  EXPECT_TRUE(PermissionSuggestions::offered("not json", "/home/ada").empty());
}

}  // namespace
}  // namespace qs
