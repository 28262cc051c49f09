#pragma once

#include <gtest/gtest.h>
#include <optional>

// Real terminals for the terminal-action tests: xterm windows on a private
// X server, each running a stand-in named `claude` that records the bytes
// typed into its terminal.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "core/SessionInfo.h"
#include "support/TestSupport.h"
#include "support/display/XServer.h"

namespace qs::test {

// bin/claude in `dir`: puts its terminal in raw mode, records its pid and tty
// under the prefix given as its argument, then appends all input to PREFIX.typed
// (through a child: the pid stays the one named claude).
inline std::string writeClaudeStandIn(const std::string& dir) {
  std::string path = dir + "/bin/claude";
  writeFile(path,
            "#!/bin/sh\n"
            "out=\"$1\"\n"
            "stty raw -echo\n"
            ": > \"$out.typed\"\n"
            "tty > \"$out.tty\"\n"
            "echo $$ > \"$out.pid.tmp\" && mv \"$out.pid.tmp\" \"$out.pid\"\n"
            "cat >> \"$out.typed\"\n");
  chmod(path.c_str(), 0755);
  return path;
}

inline std::string trimmedLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// An independent view of the X server for assertions (plain Xlib, not the code under test).
class XProbe {
 public:
  explicit XProbe(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~XProbe() {
    if (d_) XCloseDisplay(d_);
  }
  Display* raw() const { return d_; }

  std::vector<Window> windowList(const char* property) {
    std::vector<Window> out;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, property, False), 0, 4096, False, XA_WINDOW,
                           &type, &format, &n, &after, &data) == Success &&
        data) {
      auto* w = reinterpret_cast<unsigned long*>(data);
      out.assign(w, w + n);
      XFree(data);
    }
    return out;
  }
  Window active() {
    auto list = windowList("_NET_ACTIVE_WINDOW");
    return list.empty() ? 0 : list[0];
  }
  // The client window that claims `pid` in _NET_WM_PID.
  Window windowOfPid(pid_t pid) {
    for (Window w : windowList("_NET_CLIENT_LIST")) {
      Atom type;
      int format;
      unsigned long n, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                             &n, &after, &data) == Success &&
          data) {
        long value = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
        if (value == pid) return w;
      }
    }
    return 0;
  }
  bool focused(Window w) {
    Window focus;
    int revert;
    XGetInputFocus(d_, &focus, &revert);
    return focus == w;
  }
  // Focuses a window the way a user's click would end up, without the code under test.
  void focus(Window w) {
    XRaiseWindow(d_, w);
    XSetInputFocus(d_, w, RevertToParent, CurrentTime);
    XSync(d_, False);
  }

 private:
  Display* d_;
};

// An xterm whose shell is the claude stand-in, started through `wrapper`
// (e.g. `env -u WINDOWID`) when one is given.
class Terminal {
 public:
  Terminal(const std::string& display, const std::string& dir, const std::string& name, const std::string& title,
           std::vector<std::string> extra = {}, std::vector<std::string> wrapper = {})
      : prefix_(dir + "/" + name) {
    std::string standIn = writeClaudeStandIn(dir);
    std::vector<std::string> argv = {"xterm", "-T", title};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("-e");
    argv.insert(argv.end(), wrapper.begin(), wrapper.end());
    argv.insert(argv.end(), {standIn, prefix_});
    xterm_ = std::make_unique<Child>(argv, std::map<std::string, std::string>{{"DISPLAY", display}});
  }

  // Waits until the stand-in runs and the window is managed.
  bool ready(XProbe& probe) {
    if (!waitFor([&] { return exists(prefix_ + ".pid"); })) return false;
    claudePid_ = std::atoi(readFile(prefix_ + ".pid").c_str());
    tty_ = trimmedLine(readFile(prefix_ + ".tty"));
    return waitFor([&] { return (window_ = probe.windowOfPid(xterm_->pid())) != 0; });
  }

  pid_t xtermPid() const { return xterm_->pid(); }
  pid_t claudePid() const { return claudePid_; }
  const std::string& tty() const { return tty_; }
  Window window() const { return window_; }
  std::string typed() const { return readFile(prefix_ + ".typed"); }

  ClaudeProcess process(const std::optional<std::string>& cwd = std::nullopt) const {
    ClaudeProcess p;
    p.pid = claudePid_;
    p.tty = tty_;
    p.terminalPid = xterm_->pid();
    p.terminalName = "xterm";
    p.cwd = cwd;
    return p;
  }

 private:
  std::string prefix_;
  std::unique_ptr<Child> xterm_;
  pid_t claudePid_ = -1;
  std::string tty_;
  Window window_ = 0;
};

// A private session bus (dbus-daemon of the test, on a socket in `dir`),
// stopped on destruction.
class SessionBus {
 public:
  explicit SessionBus(const std::string& dir) : path_(dir + "/bus") {
    if (!haveProgram("dbus-daemon")) return;
    daemon_ = std::make_unique<Child>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                               "--address=unix:path=" + path_});
    if (!waitFor([&] { return exists(path_); })) daemon_.reset();
  }
  bool ok() const { return daemon_ != nullptr; }
  std::string address() const { return "unix:path=" + path_; }

 private:
  std::string path_;
  std::unique_ptr<Child> daemon_;
};

// The stand-in `name` under `dir` once it runs, as the scan would report it.
inline ClaudeProcess standInProcess(const std::string& dir, const std::string& name, pid_t terminalPid,
                                    const std::string& terminalName, double seconds = 30) {
  ClaudeProcess p;
  const std::string prefix = dir + "/" + name;
  if (!waitFor([&] { return exists(prefix + ".pid"); }, seconds)) return p;
  p.pid = std::atoi(readFile(prefix + ".pid").c_str());
  p.tty = trimmedLine(readFile(prefix + ".tty"));
  p.terminalPid = terminalPid;
  p.terminalName = terminalName;
  return p;
}

inline SessionInfo sessionWith(const ClaudeProcess& process, const std::optional<std::string>& cwd) {
  SessionInfo s;
  s.id = "/tmp/transcript.jsonl";
  s.sessionId = "5d1f6a0e-0000-4000-8000-000000000001";
  s.cwd = cwd;
  s.process = process;
  return s;
}


// A suite whose tests share one X server (with openbox) and one scratch
// directory; each test runs with DISPLAY and XDG_RUNTIME_DIR set to them.
class SharedXSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!haveProgram("xterm")) return;
    server_ = new XServer();
    if (!server_->ok()) return;
    temp_ = new TempDir();
  }
  static void TearDownTestSuite() {
    delete temp_;
    delete server_;
    temp_ = nullptr;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_ || !server_->ok()) GTEST_SKIP() << "needs Xvfb, openbox and xterm";
    display_.emplace("DISPLAY", server_->display());
    runtime_.emplace("XDG_RUNTIME_DIR", temp_->path());
    probe_ = std::make_unique<XProbe>(server_->display());
  }
  void TearDown() override { probe_.reset(); }

  static inline XServer* server_ = nullptr;
  static inline TempDir* temp_ = nullptr;
  std::optional<ScopedEnv> display_, runtime_;
  std::unique_ptr<XProbe> probe_;
};

}  // namespace qs::test
