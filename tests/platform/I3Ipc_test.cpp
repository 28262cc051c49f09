// The i3/sway IPC client against a real i3 on a private X server, and
// against a socket that never answers.

#include "platform/linux/I3Ipc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/TerminalFixtures.h"
#include "support/I3Server.h"

namespace qs {
namespace {

TEST(I3Ipc, SocketPathPrefersSwayThenI3AndIgnoresEmptyValues) {
  struct Case {
    std::optional<std::string> sway, i3;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/run/sway.sock", "/run/i3.sock", "/run/sway.sock"},
      {"", "/run/i3.sock", "/run/i3.sock"},
      {std::nullopt, "/run/i3.sock", "/run/i3.sock"},
      {"", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  // Without DISPLAY nothing else is asked.
  test::ScopedEnv display("DISPLAY", std::nullopt);
  for (const auto& c : cases) {
    test::ScopedEnv sway("SWAYSOCK", c.sway), i3("I3SOCK", c.i3);
    EXPECT_EQ(I3Ipc::socketPath(), c.expected) << c.sway.value_or("-") << " " << c.i3.value_or("-");
  }
}

TEST(I3Ipc, NothingListeningOrNoAnswerGivesNoConnection) {
  test::TempDir dir;
  EXPECT_EQ(I3Ipc::connect(dir / "absent.sock"), nullptr);
  EXPECT_EQ(I3Ipc::connect(""), nullptr);
  EXPECT_EQ(I3Ipc::connect("/" + std::string(200, 'x')), nullptr);

  // A listener that accepts nothing and never replies: the request gives up.
  const std::string path = dir / "silent.sock";
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(I3Ipc::connect(path), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  close(fd);
}

TEST(I3Ipc, RepliesOutOfShapeReadAsAbsentFieldsNeverAsACrash) {
  struct Case {
    const char* reply;
    std::optional<std::size_t> windows;  // none: no tree at all
    const char* firstWorkspace;
  };
  const Case cases[] = {
      {R"({"type":"root","nodes":[{"type":"workspace","name":null,"nodes":[{"type":"con","window":5,"name":"t"}]}]})",
       1, ""},
      {R"({"type":"root","nodes":[{"type":"workspace","name":"2","nodes":[{"type":"con","window":"5"}]}]})", 0, ""},
      {R"({"type":"workspace","name":"3","sticky":"yes","focused":1,"nodes":[{"type":"con","shell":"xdg_shell",
          "id":"x","pid":-4,"rect":{"x":"a","width":1e40},"name":7}]})",
       1, "3"},
      {R"({"type":7,"nodes":{"a":1},"floating_nodes":[null,1,"x",[]]})", 0, ""},
      {R"({"type":"con","window":18446744073709551615,"pid":99999999999})", 1, ""},
      {R"([1,2])", std::nullopt, ""},
      {R"({"type":)", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::optional<std::vector<I3Ipc::Node>> tree;
    ASSERT_NO_THROW(tree = I3Ipc::parseTree(c.reply)) << c.reply;
    ASSERT_EQ(tree.has_value(), c.windows.has_value()) << c.reply;
    if (!tree) continue;
    ASSERT_EQ(tree->size(), *c.windows) << c.reply;
    if (tree->empty()) continue;
    EXPECT_EQ(tree->front().workspace, c.firstWorkspace) << c.reply;
    EXPECT_FALSE(tree->front().focused) << "only a true boolean focuses: " << c.reply;
    EXPECT_FALSE(tree->front().pid) << "no pid from a negative or out-of-range number: " << c.reply;
  }

  // A nesting deeper than any layout is cut off, not followed to the end of the stack.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += R"({"type":"con","nodes":[)";
  deep += R"({"type":"con","window":9})";
  for (int i = 0; i < 100000; ++i) deep += "]}";
  EXPECT_NO_THROW(I3Ipc::parseTree(deep));

  struct CommandCase {
    const char* reply;
    bool success;
  };
  const CommandCase commands[] = {
      {R"([{"success":true}])", true},   {R"([{"success":true},{"success":"true"}])", false},
      {R"([{"success":null}])", false},  {R"({"success":true})", false},
      {R"([])", false},                  {R"([true])", false},
      {"not json", false},
  };
  for (const auto& c : commands) {
    bool ok = false;
    ASSERT_NO_THROW(ok = I3Ipc::commandSucceeded(c.reply)) << c.reply;
    EXPECT_EQ(ok, c.success) << c.reply;
  }
}

TEST(I3Ipc, RealI3CommandsAndTree) {
  test::I3Server i3;
  if (!i3.ok() || !test::haveProgram("xterm")) GTEST_SKIP() << "needs Xvfb, i3 and xterm";
  // Found through i3 itself when no variable names the socket.
  test::ScopedEnv display("DISPLAY", i3.display()), noSway("SWAYSOCK", std::nullopt), noI3("I3SOCK", std::nullopt);
  EXPECT_EQ(I3Ipc::socketPath(), i3.socket());
  auto ipc = I3Ipc::connect();
  ASSERT_TRUE(ipc);
  EXPECT_EQ(ipc->flavour(), I3Ipc::Flavour::i3);

  {
    // A variable left from an earlier session names a dead socket: i3 itself still answers.
    test::TempDir stale;
    test::ScopedEnv dead("I3SOCK", stale / "ipc-socket.1");
    EXPECT_NE(I3Ipc::connect(), nullptr);
  }

  EXPECT_TRUE(ipc->command("nop"));
  EXPECT_FALSE(ipc->command("no-such-command"));
  EXPECT_FALSE(ipc->command("nop; no-such-command")) << "one failure fails the list";
  EXPECT_FALSE(ipc->command("[id=1] focus")) << "no window matches";

  test::XProbe probe(i3.display());
  test::TempDir dir;
  test::Terminal term(i3.display(), dir.path(), "one", "tree title");
  ASSERT_TRUE(term.ready(probe));
  std::optional<I3Ipc::Node> focused;
  ASSERT_TRUE(test::waitFor([&] { return (focused = ipc->focusedWindow()) && focused->window == term.window(); }));
  EXPECT_EQ(focused->name, "tree title");
  EXPECT_EQ(focused->workspace, "1");
  EXPECT_FALSE(focused->floating);
  EXPECT_GT(focused->width, 0);
  EXPECT_FALSE(focused->pid) << "i3 reports no processes";

  ASSERT_TRUE(ipc->command("[id=" + std::to_string(term.window()) + "] floating enable, sticky enable"));
  auto windows = ipc->windows();
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), 1u);
  EXPECT_TRUE(windows->front().floating);
  EXPECT_TRUE(windows->front().sticky);
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

// A window manager socket served by another user is no window manager of ours:
// its replies could steer the panel. Root starts that server as nobody.
TEST(I3Ipc, ASocketServedByAnotherUserIsNotTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "a server of another user needs root to start";
  if (!test::haveProgram("setpriv") || !test::exists("/usr/bin/python3")) GTEST_SKIP() << "setpriv or /usr/bin/python3 missing";
  test::TempDir tmp;
  chmod(tmp.path().c_str(), 0777);
  const std::string path = tmp / "i3.sock";
  // Accepts, then answers any request as i3 answers get_version.
  test::Child server({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                      "import socket,struct,sys,os\n"
                      "s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); os.chmod(sys.argv[1],0o777); s.listen(4)\n"
                      "while True:\n"
                      "  c,_=s.accept()\n"
                      "  try:\n"
                      "    h=c.recv(14); n,t=struct.unpack('<II',h[6:14]); c.recv(n) if n else b''\n"
                      "    b=b'{\\\"human_readable\\\":\\\"4.22\\\"}'; c.sendall(b'i3-ipc'+struct.pack('<II',len(b),t)+b)\n"
                      "  except Exception: pass\n"
                      "  c.close()\n",
                      path});
  ASSERT_TRUE(test::waitFor([&] { return test::exists(path); }, 5));
  EXPECT_EQ(I3Ipc::connect(path), nullptr);
}

}  // namespace
}  // namespace qs
