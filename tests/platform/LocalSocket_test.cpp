#include "platform/LocalSocket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/TestSupport.h"

namespace qs {
namespace {

using test::TempDir;

struct Listener {
  int fd = -1;
  explicit Listener(const std::string& path) {
    std::string error;
    fd = LocalSocket::listen(path, error);
    EXPECT_GE(fd, 0) << error;
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
};

// The hook sends a request only to a socket that nobody else could have put
// there or could listen behind: the path may come from the environment.
TEST(LocalSocket, TrustsOnlyAPrivateSocketOfThisUser) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& dir, const std::string& socket)> prepare;
    bool trusted;
  } cases[] = {
      {"private", [](const std::string&, const std::string& s) { return s; }, true},
      {"socket open to all", [](const std::string&, const std::string& s) { chmod(s.c_str(), 0666); return s; }, false},
      {"directory writable by others",
       [](const std::string& d, const std::string& s) { chmod(d.c_str(), 0777); return s; }, false},
      {"a link to it",
       [](const std::string& d, const std::string& s) {
         const std::string link = d + "/link.sock";
         EXPECT_EQ(symlink(s.c_str(), link.c_str()), 0);
         return link;
       },
       false},
      {"a plain file",
       [](const std::string& d, const std::string&) {
         test::writeFile(d + "/file.sock", "");
         chmod((d + "/file.sock").c_str(), 0600);
         return d + "/file.sock";
       },
       false},
      {"a relative path", [](const std::string&, const std::string&) { return std::string("run/answer.sock"); }, false},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string dir = tmp / "run";
    Listener listener(dir + "/answer.sock");
    EXPECT_EQ(LocalSocket::isTrustedSocket(c.prepare(dir, dir + "/answer.sock")), c.trusted) << c.name;
  }
  if (geteuid() == 0) {
    TempDir tmp;
    Listener listener(tmp / "run/answer.sock");
    ASSERT_EQ(chown((tmp / "run/answer.sock").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(LocalSocket::isTrustedSocket(tmp / "run/answer.sock")) << "another user's socket";
  }
}

TEST(LocalSocket, ListenReplacesOnlyItsOwnStaleSocket) {
  TempDir tmp;
  const std::string path = tmp / "run/answer.sock";
  { Listener stale(path); }
  Listener again(path);
  EXPECT_GE(again.fd, 0) << "a socket left by an earlier run is replaced";

  std::string error;
  test::writeFile(tmp / "run/file", "keep");
  EXPECT_LT(LocalSocket::listen(tmp / "run/file", error), 0);
  EXPECT_EQ(test::readFile(tmp / "run/file"), "keep");
  mkdir((tmp / "open").c_str(), 0755);
  EXPECT_LT(LocalSocket::listen(tmp / "open/answer.sock", error), 0);
  EXPECT_NE(error.find("not private"), std::string::npos) << error;
  EXPECT_LT(LocalSocket::listen(tmp / ("run/" + std::string(120, 'x')), error), 0);
  EXPECT_NE(error.find("too long"), std::string::npos) << error;
}

TEST(LocalSocket, ConnectsToItsOwnPanelAndTurnsAwayOtherUsers) {
  TempDir tmp;
  const std::string path = tmp / "run/answer.sock";
  Listener listener(path);
  int client = LocalSocket::connect(path);
  ASSERT_GE(client, 0);
  pollfd p{listener.fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  int served = LocalSocket::accept(listener.fd);
  EXPECT_GE(served, 0);
  EXPECT_TRUE(LocalSocket::writeAll(client, "hello\n", 1000));
  std::string buffer, line;
  ASSERT_TRUE(test::waitFor([&] {
    LocalSocket::readAvailable(served, buffer, 1 << 20);
    return LocalSocket::takeLine(buffer, line);
  }, 2));
  EXPECT_EQ(line, "hello");
  close(client);
  close(served);

  if (geteuid() != 0) GTEST_SKIP() << "another user's client needs root to start";
  // Debian's python3: one under a home (pyenv) is out of another user's reach.
  if (!test::haveProgram("setpriv") || !test::exists("/usr/bin/python3")) GTEST_SKIP() << "setpriv or /usr/bin/python3 missing";
  // Open the way for nobody, so that only the peer check can turn it away.
  chmod(tmp.path().c_str(), 0755);
  chmod((tmp / "run").c_str(), 0755);
  chmod(path.c_str(), 0666);
  auto r = test::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                      "import socket,sys,time\ns=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\n"
                      "s.send(b'x\\n')\nprint('connected')\n",
                      path});
  ASSERT_EQ(r.out, "connected\n") << r.err;
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_LT(LocalSocket::accept(listener.fd), 0) << "a client of another user must be refused";
}

}  // namespace
}  // namespace qs
