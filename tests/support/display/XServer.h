#pragma once

#include <sys/types.h>

#include <string>

namespace qs::test {

// A private X server (Xvfb -displayfd, no TCP) with openbox, stopped on destruction.
class XServer {
 public:
  explicit XServer(bool windowManager = true, const std::string& screen = "1920x1080x24");
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"
  // Saves a PNG of the root window (needs ImageMagick's import or xwd+convert).
  bool screenshot(const std::string& pngPath) const;

 private:
  void warmUpWindowManager();
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  std::string display_;
};

}  // namespace qs::test
