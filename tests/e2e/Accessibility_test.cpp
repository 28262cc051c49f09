// The real panel read the way a screen reader reads it: its own session bus
// (dbus-run-session) and accessibility bus (at-spi2-core), the tree walked
// with pyatspi after `quillstone --open`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "support/TestSupport.h"
#include "support/display/XServer.h"

namespace qs {
namespace {

struct Node {
  int depth = 0;
  std::string role, name, actions;
};

std::vector<Node> parse(const std::string& out) {
  std::vector<Node> nodes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      f.push_back(line.substr(start, tab - start));
    f.push_back(line.substr(start));
    if (f.size() == 4 && !f[0].empty() && std::isdigit(static_cast<unsigned char>(f[0][0])))
      nodes.push_back({std::stoi(f[0]), f[1], f[2], f[3]});
  }
  return nodes;
}

// AT-SPI names the push-button role "push button" up to Debian 12 and "button" from Debian 13 on.
bool sameRole(const std::string& role, const std::string& wanted) {
  return role == wanted || (wanted == "push button" && role == "button");
}

const Node* named(const std::vector<Node>& nodes, const std::string& role, const std::string& name) {
  for (const Node& n : nodes)
    if (sameRole(n.role, role) && n.name == name) return &n;
  return nullptr;
}

TEST(Accessibility, ButtonsCardsAndRowsHaveRolesAndNames) {
  // Debian's own interpreter: python3-pyatspi is installed for it, not for one earlier on PATH.
  const std::string python = "/usr/bin/python3";
  for (const std::string& program : {std::string("dbus-run-session"), python, std::string("/usr/libexec/at-spi-bus-launcher")})
    if (!test::haveProgram(program) && !test::exists(program)) GTEST_SKIP() << program << " is missing";
  if (test::run({python, "-c", "import pyatspi"}).status != 0) GTEST_SKIP() << "python3-pyatspi is missing";
  test::XServer x;
  if (!x.ok()) GTEST_SKIP() << "no Xvfb";

  test::TempDir home, runtime;
  const double now = test::nowSeconds();
  const std::string sid = "11111111-2222-3333-4444-555555555555";
  const std::string transcript = home / (".claude/projects/-home-u-garden/" + sid + ".jsonl");
  test::writeFile(transcript,
                  R"({"type":"user","cwd":"/home/u/garden","sessionId":")" + sid +
                      R"(","timestamp":")" + test::iso(now - 30) +
                      R"(","message":{"role":"user","content":"Clean rebuild"}})"
                      "\n"
                      R"({"type":"assistant","cwd":"/home/u/garden","sessionId":")" + sid +
                      R"(","timestamp":")" + test::iso(now - 20) +
                      R"(","message":{"model":"claude-sonnet-4-5-20250929","role":"assistant","content":[{"type":"text","text":"Rebuilt."}],"stop_reason":"end_turn","usage":{"input_tokens":1200,"output_tokens":340}}})"
                      "\n");
  test::setMtime(transcript, now - 20);
  test::writeFile(home / ".config/quillstone/notifications/req-1.json",
                  R"({"session_id":")" + sid +
                      R"(","message":"Claude needs your permission to use Bash","tool_name":"Bash","tool_input":{"command":"rm -rf build"}})");

  const test::RunResult r = test::run(
      {"dbus-run-session", "--", python, std::string(QUILLSTONE_SOURCE_DIR) + "/tests/e2e/scripts/accessibility_tree.py",
       test::quillstoneBinary(), "Deny Bash(rm -rf build) for Clean rebuild"},
      "",
      {{"HOME", home.path()}, {"XDG_RUNTIME_DIR", runtime.path()}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""},
       {"XDG_CACHE_HOME", ""}, {"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", ""},
       {"DBUS_SESSION_BUS_ADDRESS", ""}, {"AT_SPI_BUS_ADDRESS", ""}, {"NO_AT_BRIDGE", ""},
       {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("open\t0\t"), std::string::npos) << "quillstone --open reached the panel: " << r.out;
  const std::vector<Node> nodes = parse(r.out);
  ASSERT_FALSE(nodes.empty()) << r.out;
  if (std::getenv("QUILLSTONE_SHOW_TREE")) std::cout << r.out;

  // The permission request, its buttons named after what they answer.
  const std::string title = "Clean rebuild";
  EXPECT_TRUE(named(nodes, "panel", "Permission request: Bash(rm -rf build) for " + title)) << r.out;
  // An inbox request is answered by typing, which cannot say "always".
  for (const char* verb : {"Allow", "Deny", "Dismiss"}) {
    const Node* b = named(nodes, "push button", std::string(verb) + " Bash(rm -rf build) for " + title);
    ASSERT_TRUE(b) << verb << "\n" << r.out;
    EXPECT_NE(b->actions.find("Press"), std::string::npos) << b->actions;
  }
  // The session's row and its jump button.
  bool row = false;
  for (const Node& n : nodes) row = row || (n.role == "list item" && n.name.rfind(title + ", ", 0) == 0);
  EXPECT_TRUE(row) << r.out;
  EXPECT_TRUE(named(nodes, "push button", "Jump to the terminal of " + title)) << r.out;
  EXPECT_TRUE(named(nodes, "push button", "Quit Quillstone")) << r.out;
  // Pressed the way a screen reader presses it, Deny answers: the request's file goes.
  EXPECT_NE(r.out.find("pressed\tDeny Bash(rm -rf build) for Clean rebuild"), std::string::npos);
  EXPECT_FALSE(test::exists(home / ".config/quillstone/notifications/req-1.json"));
  // No button, card or row goes unnamed.
  for (const Node& n : nodes) {
    const bool named = sameRole(n.role, "push button") || n.role == "list item" || n.role == "panel";
    EXPECT_TRUE(!named || !n.name.empty()) << n.role;
  }
}

}  // namespace
}  // namespace qs
