#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/TestSupport.h"
#include "support/display/XServer.h"

namespace qs::test {

// i3 on a private X server (no other window manager, no bar), with a
// temporary home and runtime directory; stopped on destruction. Not ok()
// when Xvfb or i3 is missing or i3 does not answer on its socket.
class I3Server {
 public:
  I3Server() : x_(false) {
    if (!x_.ok() || !haveProgram("i3") || !haveProgram("i3-msg")) return;
    std::filesystem::create_directories(home_ / "run");
    chmod((home_ / "run").c_str(), 0700);
    writeFile(home_ / "config", "# i3 config file (v4)\nfont pango:monospace 8\nfocus_follows_mouse no\n");
    // i3 takes an empty I3SOCK for its socket's path, so its own environment has none.
    auto own = env();
    own.erase("I3SOCK");
    own.erase("SWAYSOCK");
    i3_ = std::make_unique<Child>(std::vector<std::string>{"i3", "-c", home_ / "config"}, own);
    waitFor([&] {
      auto r = run({"i3", "--get-socketpath"}, "", env());
      if (r.status != 0) return false;
      socket_ = r.out;
      while (!socket_.empty() && socket_.back() == '\n') socket_.pop_back();
      return !socket_.empty() && run({"i3-msg", "-s", socket_, "-t", "get_version"}).status == 0;
    });
    if (!socket_.empty() && run({"i3-msg", "-s", socket_, "-t", "get_version"}).status != 0) socket_.clear();
  }
  bool ok() const { return !socket_.empty(); }
  const XServer& server() const { return x_; }
  const std::string& display() const { return x_.display(); }
  const std::string& socket() const { return socket_; }
  const std::string& dir() const { return home_.path(); }
  // For the panel and the terminals: no socket variable, so they ask i3
  // itself, as a program started outside i3 would.
  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", x_.display()}, {"HOME", home_.path()}, {"XDG_RUNTIME_DIR", home_ / "run"},
            {"XDG_CONFIG_HOME", ""}, {"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", ""}, {"I3SOCK", ""},
            {"SWAYSOCK", ""}};
  }

 private:
  XServer x_;
  TempDir home_;
  std::unique_ptr<Child> i3_;
  std::string socket_;
};

}  // namespace qs::test
