#include "platform/ProcessTable.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/TestSupport.h"

extern char** environ;

namespace qs {
namespace {

namespace fs = std::filesystem;
using namespace ProcessScanner;

// A child started with its own working directory; killed and reaped on
// destruction. Should the test die before that (a crash, a sanitizer abort),
// the kernel kills it too (parent-death signal), and it never holds the test's
// output open, so ctest does not wait for it.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& cwd, bool newSession) : group_(newSession) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    // Closed by the exec: once it reads end of file the child runs the program
    // (and its session exists), as posix_spawn would have it.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // Only async-signal-safe calls from here on.
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
      int null = open("/dev/null", O_RDWR);
      if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
      // Its own session: no controlling terminal, so its tty is known to be none.
      if (newSession && setsid() < 0) _exit(127);
      if (chdir(cwd.c_str()) != 0) _exit(127);
      execv(args[0], args.data());
      _exit(127);
    }
    close(ready[1]);
    char byte;
    while (pid_ > 0 && read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(ready[0]);
  }
  ~Child() {
    if (pid_ > 0) {
      // A session leader leads its process group: the group takes its children along.
      if (group_) kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool group_ = false;
};

// Kills a process that became ours (see Subreaper) and reaps it.
void endAndReap(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// endAndReap when the scope ends, however the test leaves it.
struct Reaper {
  pid_t pid = 0;
  ~Reaper() { endAndReap(pid); }
};

// Orphaned grandchildren (a daemonised tmux server, the claude of a killed
// shell) are reparented to this test, so it can reap them itself.
const bool kSubreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;

std::string canonical(const std::string& path) { return fs::canonical(path).string(); }

const ClaudeProcess* find(const std::vector<ClaudeProcess>& list, pid_t pid) {
  for (const auto& p : list)
    if (p.pid == pid) return &p;
  return nullptr;
}

const PsRow* find(const std::vector<PsRow>& rows, pid_t pid) {
  for (const auto& r : rows)
    if (r.pid == pid) return &r;
  return nullptr;
}

// A directory with harmless stand-ins: `claude` and friends are /bin/sleep
// under other names (the kernel names a task after the file it executes).
struct Sandbox {
  test::TempDir dir;
  std::string work = dir / "work dir";
  Sandbox() {
    fs::create_directories(work);
    fs::create_symlink("/bin/sleep", dir / "claude");
    fs::create_symlink("/bin/sleep", dir / "claude-code");
    fs::create_symlink("/bin/sleep", dir / "a) b  c");
    fs::create_symlink("/bin/sh", dir / "konsole");
  }
};

// The process's descriptor limit as it was, put back when the test ends.
struct DescriptorLimit {
  rlimit saved{};
  bool ok = getrlimit(RLIMIT_NOFILE, &saved) == 0;
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
};

TEST(ProcessTable, ScanFindsClaudeWithItsDirectory) {
  Sandbox box;
  Child claude({box.dir / "claude", "300"}, box.work, true);
  Child other({box.dir / "claude-code", "300"}, box.work, true);
  ASSERT_GT(claude.pid(), 0);
  ASSERT_GT(other.pid(), 0);

  // The kernel renames a task a moment after posix_spawn has returned.
  std::vector<ClaudeProcess> list;
  ASSERT_TRUE(test::waitFor([&] { return find(list = ProcessTable::scan(), claude.pid()) != nullptr; }, 5));
  const ClaudeProcess* found = find(list, claude.pid());
  EXPECT_EQ(find(list, other.pid()), nullptr);
  EXPECT_EQ(found->cwd, canonical(box.work));
  EXPECT_FALSE(found->tty);
  EXPECT_EQ(found->cpuPercent, 0.0);
  auto table = ProcessTable::read();
  const PsRow* claudeRow = find(table, claude.pid());
  ASSERT_NE(claudeRow, nullptr);
  EXPECT_EQ(found->elapsed, prettyElapsed(claudeRow->etime));
  EXPECT_EQ(found->elapsed, "0m");

  // Every listed process of this test is the user's and named claude (others
  // may exec into something else between the two reads).
  for (const auto& p : list) {
    const PsRow* row = find(table, p.pid);
    if (!row || p.cwd != canonical(box.work)) continue;
    EXPECT_EQ(row->comm, "claude");
    EXPECT_EQ(row->uid, getuid());
  }
}

TEST(ProcessTable, RemovedWorkingDirectoryKeepsItsPath) {
  Sandbox box;
  std::string gone = box.dir / "gone";
  fs::create_directories(gone);
  std::string path = canonical(gone);
  Child claude({box.dir / "claude", "300"}, gone, true);
  ASSERT_GT(claude.pid(), 0);
  ASSERT_TRUE(test::waitFor([&] { return find(ProcessTable::scan(), claude.pid()) != nullptr; }, 5));
  fs::remove(gone);

  const ClaudeProcess* found = nullptr;
  auto list = ProcessTable::scan();
  found = find(list, claude.pid());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->cwd, path);
}

TEST(ProcessTable, TerminalAncestorFromTheLiveTable) {
  Sandbox box;
  // A shell that is called konsole stands for the terminal; it waits on claude.
  Child terminal({box.dir / "konsole", "-c", "'" + (box.dir / "claude") + "' 300; :"}, box.work, true);
  ASSERT_GT(terminal.pid(), 0);
  Reaper claude;
  const ClaudeProcess* found = nullptr;
  std::vector<ClaudeProcess> list;
  for (int i = 0; i < 200 && !found; ++i) {  // until the shell has started its child
    list = ProcessTable::scan();
    for (const auto& p : list)
      if (p.terminalPid == terminal.pid()) found = &p;
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(found, nullptr);
  claude.pid = found->pid;
  EXPECT_EQ(found->terminalName, "Konsole");
  EXPECT_EQ(found->cwd, canonical(box.work));
  auto table = ProcessTable::read();
  const PsRow* row = find(table, found->pid);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->ppid, terminal.pid());
}

// A young process is read at each scan: seen under one name, it is found
// under the name it execs into (as a launcher does), and dropped once it ends.
TEST(ProcessTable, YoungProcessIsFollowedThroughExecAndExit) {
  Sandbox box;
  const std::string flag = box.dir / "go";
  // A shell first (another name), which becomes claude once the flag appears.
  Child child({"/bin/sh", "-c", "while [ ! -e '" + flag + "' ]; do sleep 0.01; done; exec '" +
                                    (box.dir / "claude") + "' 300"},
              box.work, true);
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(test::waitFor([&] { return find(ProcessTable::read(), child.pid()) != nullptr; }, 5));
  EXPECT_EQ(find(ProcessTable::scan(), child.pid()), nullptr);  // seen as sh
  test::writeFile(flag, "");
  ASSERT_TRUE(test::waitFor([&] { return find(ProcessTable::scan(), child.pid()) != nullptr; }, 5));
  kill(child.pid(), SIGKILL);
  ASSERT_TRUE(test::waitFor([&] { return find(ProcessTable::scan(), child.pid()) == nullptr; }, 5));
}

// The scan keeps no descriptor per process: however many processes run,
// it holds one (the /proc directory), so a single free descriptor is all a
// scan needs, and a new process is still found then.
TEST(ProcessTable, ScanKeepsNoDescriptorPerProcess) {
  auto openDescriptors = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  Sandbox box;
  Child claude({box.dir / "claude", "300"}, box.work, true);
  ASSERT_GT(claude.pid(), 0);
  const std::size_t before = openDescriptors();
  ASSERT_TRUE(test::waitFor([&] { return find(ProcessTable::scan(), claude.pid()) != nullptr; }, 5));
  Child later({box.dir / "claude", "300"}, box.work, true);
  ASSERT_GT(later.pid(), 0);
  ASSERT_TRUE(test::waitFor([&] { return find(ProcessTable::read(), later.pid()) != nullptr &&
                                         find(ProcessTable::read(), later.pid())->comm == "claude"; }, 5));
  ProcessTable::scan();
  EXPECT_LE(openDescriptors(), before + 1) << ProcessTable::read().size() << " processes";

  DescriptorLimit restore;
  ASSERT_TRUE(restore.ok);
  const rlimit saved = restore.saved;
  // Every descriptor number below the lowest free one is taken, and only that one may open.
  const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto list = ProcessTable::scan();
  EXPECT_NE(find(list, claude.pid()), nullptr);
  EXPECT_NE(find(list, later.pid()), nullptr);
}

// Under a low limit (ulimit -n 64) the scan keeps no descriptor at all: the
// rest of the program, its session bus connection above all, needs them.
// The scan holds no descriptor between scans, so a low limit leaves it working.
TEST(ProcessTable, UnderALowDescriptorLimitNoneIsKept) {
  Sandbox box;
  Child claude({box.dir / "claude", "300"}, box.work, true);
  ASSERT_GT(claude.pid(), 0);
  auto kept = [] {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
      n += target.starts_with("/proc/") && (target.ends_with("/comm") || target.ends_with("/stat"));
    }
    return n;
  };
  ASSERT_TRUE(test::waitFor([&] { return find(ProcessTable::scan(), claude.pid()) != nullptr; }, 5));
  DescriptorLimit restore;
  ASSERT_TRUE(restore.ok);
  const rlimit saved = restore.saved;
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int i = 0; i < 2; ++i) EXPECT_NE(find(ProcessTable::scan(), claude.pid()), nullptr);
  EXPECT_EQ(kept(), 0u);
}

TEST(ProcessTable, InsideTmux) {
  if (!test::haveProgram("tmux")) GTEST_SKIP() << "tmux missing";
  Sandbox box;
  std::string sock = box.dir / "sock";
  test::ScopedEnv noTmux("TMUX", std::nullopt);
  auto started = test::run({"tmux", "-S", sock, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y",
                            "24", "-c", box.work, "'" + (box.dir / "claude") + "' 300"});
  ASSERT_EQ(started.status, 0) << started.err;
  auto info = test::run({"tmux", "-S", sock, "display-message", "-p", "#{pid} #{pane_tty} #{pane_pid}"});
  pid_t server = 0, panePid = 0;
  char tty[64] = {};
  ASSERT_EQ(std::sscanf(info.out.c_str(), "%d %63s %d", &server, tty, &panePid), 3) << info.out;

  // However the test ends, the server and what ran in it end with it (as
  // our children, they cannot have been replaced by unrelated processes).
  ASSERT_TRUE(kSubreaper);
  pid_t claudePid = 0;
  struct Cleanup {
    std::function<void()> f;
    ~Cleanup() { f(); }
  } cleanup{[&] {
    test::run({"tmux", "-S", sock, "kill-server"});
    for (pid_t pid : {server, panePid, claudePid}) endAndReap(pid);
  }};

  std::vector<ClaudeProcess> list;
  const ClaudeProcess* found = nullptr;
  for (int i = 0; i < 200 && !found; ++i) {  // until the pane's command has started
    list = ProcessTable::scan();
    for (const auto& p : list)
      if (p.tty == std::string(tty)) found = &p;
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(found, nullptr);
  claudePid = found->pid;
  EXPECT_EQ(found->terminalName, "tmux");
  EXPECT_EQ(found->terminalPid, server);
  EXPECT_EQ(found->cwd, canonical(box.work));
}

TEST(ProcessTable, AgreesWithPs) {
  if (!test::exists("/bin/ps")) GTEST_SKIP() << "no /bin/ps";
  Sandbox box;
  Child claude({box.dir / "claude", "300"}, box.work, true);
  Child spaced({box.dir / "a) b  c", "300"}, box.work, true);
  ASSERT_GT(claude.pid(), 0);
  ASSERT_GT(spaced.pid(), 0);

  // Only the processes this test started: the rest of the machine starts,
  // execs and ends processes under a parallel run, so their rows race ps.
  auto mine = ProcessTable::read();
  auto theirs = ProcessTable::runPs();
  ASSERT_FALSE(theirs.empty());
  for (pid_t pid : {claude.pid(), spaced.pid()}) {
    const PsRow* own = find(mine, pid);
    const PsRow* ps = find(theirs, pid);
    ASSERT_TRUE(own && ps) << pid;
    EXPECT_EQ(own->ppid, ps->ppid);
    EXPECT_LE(std::llabs(etimeSeconds(own->etime) - etimeSeconds(ps->etime)), 1) << pid;
    EXPECT_EQ(own->uid, ps->uid);
    EXPECT_EQ(own->cpu, ps->cpu);
  }
  EXPECT_EQ(find(mine, claude.pid())->comm, find(theirs, claude.pid())->comm);
  EXPECT_EQ(find(mine, spaced.pid())->comm, "a) b c");
}

TEST(ProcessTable, EndedProcessIsGone) {
  Sandbox box;
  pid_t pid;
  {
    Child claude({box.dir / "claude", "300"}, box.work, true);
    pid = claude.pid();
    ASSERT_TRUE(test::waitFor([&] { return find(ProcessTable::scan(), pid) != nullptr; }, 5));
    // Exited but not yet reaped: ps would still show the zombie; it runs nothing.
    kill(pid, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_NE(find(ProcessTable::read(), pid), nullptr);
    EXPECT_EQ(find(ProcessTable::scan(), pid), nullptr);
  }
  EXPECT_EQ(find(ProcessTable::scan(), pid), nullptr);
  EXPECT_EQ(find(ProcessTable::read(), pid), nullptr);
}

}  // namespace
}  // namespace qs
