// The settings edits of `quillstone-hook install|uninstall`, on text.
#include "hook/HookInstaller.h"

#include <gtest/gtest.h>

#include "hook/JsonSpan.h"

namespace qs {
namespace {

using HookInstaller::Entry;

const std::string kCommand = "'/opt/q/quillstone-hook' notify '/home/u/inbox'";
// The editing is the same for any table of ours: two rows of one command.
const std::vector<Entry> kWanted = {{"Notification", kCommand}, {"PermissionRequest", kCommand}};

std::string installed(const std::string& text) {
  bool changed = false;
  std::string error;
  auto out = HookInstaller::withHooks(text, kWanted, changed, error);
  EXPECT_TRUE(out) << error << "\n" << text;
  EXPECT_TRUE(changed) << text;
  return out.value_or("");
}

std::string removed(const std::string& text, bool expectChange = true) {
  bool changed = false;
  std::string error;
  auto out = HookInstaller::withoutHooks(text, changed, error);
  EXPECT_TRUE(out) << error << "\n" << text;
  EXPECT_EQ(changed, expectChange) << text;
  return out.value_or("");
}

// The commands of our events, read back with the span reader.
std::vector<std::string> commandsOf(const std::string& text, const std::string& event) {
  std::vector<std::string> out;
  std::string error;
  auto root = parseJsonSpan(text, error);
  if (!root) return {"<invalid: " + error + ">"};
  const JsonSpan* hooks = root->find("hooks");
  const JsonSpan* groups = hooks ? hooks->find(event) : nullptr;
  if (!groups) return out;
  for (const auto& group : groups->items)
    if (const JsonSpan* list = group.find("hooks"))
      for (const auto& hook : list->items)
        if (const JsonSpan* command = hook.find("command")) out.push_back(command->text);
  return out;
}

// Every file shape keeps its bytes: numbers as written, key order, its
// indentation; uninstall gives the original back byte for byte.
TEST(HookInstallerText, InstallKeepsTheTextAndUninstallRestoresIt) {
  const std::vector<std::string> originals = {
      "{}\n",
      "{}",
      "{\n    \"model\": \"opus\",\n    \"big\": 12345678901234567890123,\n    \"ratio\": 1.10,\n"
      "    \"huge\": 1e400,\n    \"neg\": -0.0E-0\n}\n",
      "{\n\t\"env\": {\n\t\t\"A\": \"b\"\n\t}\n}",
      "{\"model\":\"opus\",\"n\":1.10}",
      "{ \"model\" : \"opus\" , \"list\" : [ 1 , 2 ] }\n",
      "\xEF\xBB\xBF{\r\n  \"model\": \"x\"\r\n}\r\n",
      "{\n  \"hooks\": {\n    \"Stop\": []\n  },\n  \"after\": true\n}\n",
      "{\n  \"hooks\": {\n    \"PreToolUse\": [\n      {\n        \"matcher\": \"Bash\",\n        \"hooks\": [\n"
      "          {\n            \"type\": \"command\",\n            \"command\": \"echo pre\"\n          }\n"
      "        ]\n      }\n    ],\n    \"Notification\": [\n      {\n        \"matcher\": \"\",\n"
      "        \"hooks\": [\n          {\n            \"type\": \"command\",\n            \"command\": \"notify-send x\"\n"
      "          }\n        ]\n      }\n    ]\n  }\n}\n",
      "{\"hooks\":{\"Notification\":[{\"hooks\":[{\"type\":\"command\",\"command\":\"a\"}]}]},\"x\":[]}",
      "{\n  \"s\": \"caf\xC3\xA9 \\u00e9 \\ud83d\\ude00 \\\"q\\\" \\\\\"\n}\n",
  };
  for (const std::string& original : originals) {
    std::string once = installed(original);
    EXPECT_EQ(commandsOf(once, "Notification").back(), kCommand) << once;
    EXPECT_EQ(commandsOf(once, "PermissionRequest"), std::vector<std::string>{kCommand}) << once;
    bool changed = true;
    std::string error;
    EXPECT_EQ(HookInstaller::withHooks(once, kWanted, changed, error), once) << once;
    EXPECT_FALSE(changed);
    EXPECT_EQ(removed(once), original) << once;
  }
}

TEST(HookInstallerText, AddedTextFollowsTheFileIndentation) {
  EXPECT_EQ(installed("{\n    \"model\": \"opus\"\n}\n"),
            "{\n"
            "    \"model\": \"opus\",\n"
            "    \"hooks\": {\n"
            "        \"Notification\": [\n"
            "            {\n"
            "                \"matcher\": \"\",\n"
            "                \"hooks\": [\n"
            "                    {\n"
            "                        \"type\": \"command\",\n"
            "                        \"command\": \"" + std::string("'/opt/q/quillstone-hook' notify '/home/u/inbox'") + "\"\n"
            "                    }\n"
            "                ]\n"
            "            }\n"
            "        ],\n"
            "        \"PermissionRequest\": [\n"
            "            {\n"
            "                \"matcher\": \"\",\n"
            "                \"hooks\": [\n"
            "                    {\n"
            "                        \"type\": \"command\",\n"
            "                        \"command\": \"'/opt/q/quillstone-hook' notify '/home/u/inbox'\"\n"
            "                    }\n"
            "                ]\n"
            "            }\n"
            "        ]\n"
            "    }\n"
            "}\n");
  const std::string group = "{\"matcher\":\"\",\"hooks\":[{\"type\":\"command\",\"command\":\"" + kCommand + "\"}]}";
  EXPECT_EQ(installed("{\"a\":1}"),
            "{\"a\":1,\"hooks\":{\"Notification\":[" + group + "],\"PermissionRequest\":[" + group + "]}}");
}

TEST(HookInstallerText, OlderCopiesAreReplacedAndOnlyOursRemoved) {
  const std::string old = "'/opt/old/quillstone-hook' notify '/old'";
  // One of ours sits in the user's group beside the user's hook: only it goes.
  // An empty "hooks" holds nothing to tell it from one we added: it goes with ours.
  EXPECT_EQ(removed(installed("{\"hooks\":{},\"a\":1}")), "{\"a\":1}");
  const std::string mixed = "{\"hooks\":{\"Notification\":[{\"matcher\":\"\",\"hooks\":[{\"command\":\"mine\"},"
                            "{\"type\":\"command\",\"command\":\"" + old + "\"}]}],"
                            "\"SessionStart\":[{\"hooks\":[{\"command\":\"quillstone-hook session /d\"}]}]}}";
  std::string once = installed(mixed);
  EXPECT_EQ(commandsOf(once, "Notification"), (std::vector<std::string>{"mine", kCommand}));
  EXPECT_EQ(commandsOf(once, "PermissionRequest"), std::vector<std::string>{kCommand});
  EXPECT_TRUE(commandsOf(once, "SessionStart").empty());
  std::string clean = removed(once);
  EXPECT_EQ(clean, "{\"hooks\":{\"Notification\":[{\"matcher\":\"\",\"hooks\":[{\"command\":\"mine\"}]}]}}");
  EXPECT_EQ(removed(clean, false), clean);
}

// With the install's record, uninstall takes away exactly what install
// added, also where the text alone cannot tell (an empty "hooks" or event
// of the user's, the blanks inside empty brackets) and for indentation of
// any length.
TEST(HookInstallerText, TheRecordMakesUninstallExactWhereTheTextIsAmbiguous) {
  const std::vector<std::string> originals = {
      "{\"hooks\":{}}",
      "{\"hooks\":{\"Notification\":[]}}",
      "{\"hooks\":{\"Notification\":[ ]},\"a\":1}",
      "{\n}",
      "{\n}\n",
      "{ }",
      "{\n  \"hooks\": {\n  }\n}\n",
      "{\n" + std::string(1025, ' ') + "\"a\": 1\n}\n",
      "{\n" + std::string(5000, '\t') + "\"a\": {\n" + std::string(10000, '\t') + "\"b\": 2}\n}",
      "{\n \t\"a\": 1\n}",
  };
  for (const std::string& original : originals) {
    bool changed = false;
    std::string error;
    HookInstaller::InstallRecord record;
    auto once = HookInstaller::withHooks(original, kWanted, changed, error, nullptr, &record);
    ASSERT_TRUE(once) << error << "\n" << original.substr(0, 80);
    EXPECT_EQ(commandsOf(*once, "PermissionRequest"), std::vector<std::string>{kCommand});
    auto stored = HookInstaller::InstallRecord::fromJson(record.toJson());
    ASSERT_TRUE(stored) << record.toJson();
    // Installing again over it, with the record, gives the same text and record.
    HookInstaller::InstallRecord again;
    const std::vector<Entry> other = {{"Notification", "'/x/quillstone-hook' notify '/y'"}};
    auto moved = HookInstaller::withHooks(*once, other, changed, error, &*stored, &again);
    ASSERT_TRUE(moved) << error;
    auto back = HookInstaller::withHooks(*moved, kWanted, changed, error, &again, &again);
    EXPECT_EQ(back, once) << original.substr(0, 80);
    auto clean = HookInstaller::withoutHooks(*back, changed, error, &again);
    ASSERT_TRUE(clean) << error;
    EXPECT_TRUE(changed);
    EXPECT_EQ(*clean, original) << *once;
  }
  // The record is trusted only for blanks, never for text that would change a value.
  EXPECT_FALSE(HookInstaller::InstallRecord::fromJson(R"({"createdFile":false,"created":[],"blanks":{"":"1"}})"));
  EXPECT_FALSE(HookInstaller::InstallRecord::fromJson(R"({"createdFile":0,"created":[],"blanks":{}})"));
  EXPECT_FALSE(HookInstaller::InstallRecord::fromJson("{"));
}

TEST(HookInstallerText, UnusableTextIsRefusedWithAPlainReason) {
  struct Case {
    std::string text, reason;
  };
  const std::vector<Case> cases = {
      {"", "not valid JSON"},
      {"{\"a\": 1,}", "not valid JSON"},
      {"// c\n{}", "not valid JSON"},
      {"[1]", "does not hold a JSON object"},
      {"{\"hooks\": []}", "\"hooks\" that is not a JSON object"},
      {"{\"hooks\": {\"PermissionRequest\": {}}}", "\"hooks\".\"PermissionRequest\" that is not a JSON array"},
      {"{\"s\": \"\\ud83d\"}", "lone UTF-16 surrogate"},
      {"{\"s\": \"\\udc00\\ud83d\"}", "lone UTF-16 surrogate"},
      {"{\"s\": \"caf\xFF\"}", "not valid UTF-8"},
      {"{\"n\": 01}", "not valid JSON"},
      {"{\"n\": 1.}", "bad number"},
      {"{\"n\": -}", "bad number"},
      {"{\"s\": \"tab\there\"}", "control character"},
      {std::string(100000, '[') + std::string(100000, ']'), "nested deeper than 256 levels"},
      {"{\"a\":" + std::string(48000, '[') + std::string(48000, ']') + "}", "nested deeper"},
  };
  for (const Case& c : cases) {
    for (bool install : {true, false}) {
      bool changed = true;
      std::string error;
      auto out = install ? HookInstaller::withHooks(c.text, kWanted, changed, error)
                         : HookInstaller::withoutHooks(c.text, changed, error);
      EXPECT_FALSE(out) << c.text.substr(0, 40);
      EXPECT_FALSE(changed);
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }
}

TEST(JsonSpanReader, SpansAndDecodedStrings) {
  std::string error;
  const std::string text = " {\"a\" : [1, \"x\\u00e9\\n\"], \"a\": {\"b\": null}} ";
  auto root = parseJsonSpan(text, error);
  ASSERT_TRUE(root) << error;
  EXPECT_EQ(text.substr(root->begin, root->end - root->begin), text.substr(1, text.size() - 2));
  ASSERT_EQ(root->members.size(), 2u);
  const JsonSpan& first = root->members[0].value;
  EXPECT_EQ(text.substr(root->members[0].keyBegin, root->members[0].keyEnd - root->members[0].keyBegin), "\"a\"");
  ASSERT_EQ(first.items.size(), 2u);
  EXPECT_EQ(first.items[1].text, "x\xC3\xA9\n");
  // The last of two equal keys is the one a JSON reader keeps.
  EXPECT_EQ(root->find("a")->kind, JsonSpan::Kind::object);
  EXPECT_EQ(root->find("a")->find("b")->kind, JsonSpan::Kind::literal);
  EXPECT_FALSE(parseJsonSpan("{} x", error));
  EXPECT_NE(error.find("line 1, column 4"), std::string::npos) << error;
  EXPECT_FALSE(parseJsonSpan("{\n  \"a\": tru\n}", error));
  EXPECT_NE(error.find("line 2, column 8"), std::string::npos) << error;
}

}  // namespace
}  // namespace qs
