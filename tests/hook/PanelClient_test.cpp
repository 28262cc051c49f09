// quillstone-hook with a PermissionRequest, against a panel played by the
// test on a real socket: what it prints, what it leaves in the inbox, and
// that it never guesses.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/AnswerProtocol.h"
#include "platform/LocalSocket.h"
#include "support/TestSupport.h"

namespace qs {
namespace {

using test::TempDir;

const std::string kEvent =
    R"({"hook_event_name":"PermissionRequest","session_id":"s1","transcript_path":"/t/s1.jsonl","cwd":"/w",)"
    R"("tool_name":"Bash","tool_input":{"command":"rm -rf build"},"permission_suggestions":[]})";
const std::string kDeny = R"({"behavior":"deny","message":"no"})";

enum class Panel { none, untrusted, decides, decidesOddly, silent, leaves, withdraws, decidesUnasked };

// One connection served as `how` says; the request line it received.
class ScriptedPanel {
 public:
  ScriptedPanel(const std::string& path, Panel how) {
    if (how == Panel::none) return;
    std::string error;
    fd_ = LocalSocket::listen(path, error);
    EXPECT_GE(fd_, 0) << error;
    if (how == Panel::untrusted) chmod(path.c_str(), 0666);
    thread_ = std::thread([this, how] { serve(how); });
  }
  ~ScriptedPanel() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  std::string received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void serve(Panel how) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 3000) != 1) return;
    int c = LocalSocket::accept(fd_);
    if (c < 0) return;
    std::string buffer;
    test::waitFor([&] {
      LocalSocket::readAvailable(c, buffer, 1 << 21);
      return LocalSocket::takeLine(buffer, received_);
    }, 3);
    switch (how) {
      case Panel::decides: send(c, AnswerProtocol::ackLine() + AnswerProtocol::decisionLine(kDeny)); break;
      case Panel::decidesOddly:
        send(c, AnswerProtocol::ackLine() + AnswerProtocol::decisionLine(R"({"behavior":"ask"})"));
        break;
      case Panel::withdraws: send(c, AnswerProtocol::ackLine() + AnswerProtocol::withdrawLine()); break;
      case Panel::decidesUnasked: send(c, AnswerProtocol::decisionLine(kDeny)); break;
      case Panel::leaves: send(c, AnswerProtocol::ackLine()); break;
      case Panel::silent: std::this_thread::sleep_for(std::chrono::milliseconds(2600)); break;
      default: break;
    }
    close(c);
  }
  static void send(int fd, const std::string& bytes) { LocalSocket::writeAll(fd, bytes, 1000); }

  int fd_ = -1;
  std::thread thread_;
  std::string received_;
};

TEST(PanelClient, ThePanelDecidesOrTheInboxKeepsTheRequest) {
  struct Case {
    const char* name;
    Panel panel;
    std::string printed;
    bool inbox;  // the request was left for an inbox reader
  } cases[] = {
      {"no panel", Panel::none, "", true},
      {"a socket others could use", Panel::untrusted, "", true},
      {"a decision", Panel::decides,
       R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"no"}}})" "\n",
       false},
      {"a decision it does not know", Panel::decidesOddly, "", false},
      {"withdrawn", Panel::withdraws, "", false},
      {"the panel leaves", Panel::leaves, "", false},
      {"a panel that never takes it", Panel::silent, "", true},
      {"a decision before taking it", Panel::decidesUnasked, "", true},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string runtime = tmp / "run";
    ScriptedPanel panel(runtime + "/quillstone/answer.sock", c.panel);
    const auto started = std::chrono::steady_clock::now();
    auto r = test::run({test::hookBinary(), "notify", tmp / "inbox"}, kEvent,
                       {{"HOME", tmp / "home"}, {"XDG_CONFIG_HOME", tmp / "config"}, {"XDG_RUNTIME_DIR", runtime},
                        {"QUILLSTONE_ANSWER_SOCKET", ""}});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, c.printed) << c.name;
    std::error_code ec;
    const bool left = std::filesystem::exists(tmp / "inbox/s1.json", ec);
    EXPECT_EQ(left, c.inbox) << c.name;
    EXPECT_LT(seconds, 4.0) << c.name;
    const std::string received = panel.received();
    if (c.panel == Panel::untrusted) {
      EXPECT_EQ(received, "") << "nothing goes to an untrusted socket";
    }
    if (c.panel == Panel::decides) {
      auto request = AnswerProtocol::parseRequest(received);
      ASSERT_TRUE(request) << received;
      EXPECT_NE(request->event.find("rm -rf build"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qs
