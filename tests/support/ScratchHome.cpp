// Linked into every test program as an object of its own (a static library
// would drop it where nothing names it), so that it runs before any test.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace qs::test {
namespace {

// What the children of a test write under HOME and the XDG directories (the
// window manager's log, Mesa's shader cache, PulseAudio's cookie, a
// terminal's settings) goes to a directory of this test process, removed at
// its exit, never to the real home. A test that wants a home of its own still
// sets HOME. XDG_CONFIG_HOME is moved only when set, as tests read "unset" as
// "under HOME"; the runtime directory is one of its own, so no child finds the
// real session's bus or sound server there.
class ScratchHome {
 public:
  ScratchHome() : owner_(getpid()) {
    const std::string home = *dir_ / "home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      const std::string path = *dir_ / name;
      fs::create_directories(path);
      setenv(name, path.c_str(), 1);
    }
    if (std::getenv("XDG_CONFIG_HOME")) setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    // Without one, PulseAudio's clients and Qt make directories in /tmp that nobody removes.
    const std::string runtime = *dir_ / "run";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  ~ScratchHome() {
    // A forked child that exits normally must not remove it from under the test.
    if (getpid() != owner_) static_cast<void>(dir_.release());
  }

 private:
  pid_t owner_;
  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
};

const ScratchHome scratchHome;

}  // namespace

}  // namespace qs::test
