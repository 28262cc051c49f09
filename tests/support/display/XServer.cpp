#include "support/display/XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

extern char** environ;

namespace qs::test {

namespace fs = std::filesystem;

namespace {

std::vector<char*> cstrings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

XServer::XServer(bool windowManager, const std::string& screen) {
  // Windows come and go under a test (one asked about may be gone by then):
  // such an error is an answer, not a reason for Xlib to end the test.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (!haveProgram("Xvfb")) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC)) return;
  // The write end must survive exec in Xvfb; give it a fixed number.
  int target = 9;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], target);
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&fa, devnull, 1);
  posix_spawn_file_actions_adddup2(&fa, devnull, 2);
  std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(target), "-nolisten", "tcp",
                                   "-screen", "0", screen, "+extension", "XTEST", "-noreset"};
  auto cargv = cstrings(argv);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "Xvfb", &fa, nullptr, cargv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  close(devnull);
  if (pid < 0) { close(fds[0]); return; }
  xvfb_ = pid;
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) return;
  display_ = ":" + number;
  if (windowManager && haveProgram("openbox")) {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    wm_ = spawn({"openbox", "--sm-disable"}, {{"DISPLAY", display_}}, null, null, null);
    close(null);
    warmUpWindowManager();
  }
}

namespace {

std::size_t clientCount(Display* d) {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False,
                         XA_WINDOW, &type, &format, &n, &after, &data) != Success)
    return 0;
  if (data) XFree(data);
  return n;
}

}  // namespace

// Waits until the window manager has claimed the screen, then maps throwaway
// windows until it manages one: openbox may leave the first map request of
// its life unhandled until another event arrives, which would stall whatever
// window a test shows first.
void XServer::warmUpWindowManager() {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  auto claimed = [&] {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    bool ok = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n,
                                 &after, &data) == Success && n == 1;
    if (data) XFree(data);
    return ok;
  };
  waitFor(claimed, 10);
  std::vector<Window> probes;
  bool managed = false;
  for (int i = 0; i < 40 && !managed; ++i) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(d, w);
    XSync(d, False);
    probes.push_back(w);
    managed = waitFor([&] { return clientCount(d) > 0; }, 0.25);
  }
  for (Window w : probes) XDestroyWindow(d, w);
  XSync(d, False);
  waitFor([&] { return clientCount(d) == 0; }, 5);
  XCloseDisplay(d);
}

XServer::~XServer() {
  for (pid_t pid : {wm_, xvfb_}) {
    if (pid <= 0) continue;
    kill(pid, SIGTERM);
    int status;
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) { pid = -1; break; }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
}

bool XServer::screenshot(const std::string& pngPath) const {
  if (!ok()) return false;
  fs::create_directories(fs::path(pngPath).parent_path());
  if (haveProgram("import")) {
    auto r = run({"import", "-display", display_, "-window", "root", pngPath});
    return r.status == 0;
  }
  return false;
}

}  // namespace qs::test
