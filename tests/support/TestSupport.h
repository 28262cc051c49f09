#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qs::test {

// A fresh directory under $TMPDIR, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes the bytes, creating parent directories.
void writeFile(const std::string& path, const std::string& bytes);
void appendFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// Copies the tree `from` to `to` (made as needed), each copy writable by its
// owner whatever the modes of the source: the shared fixtures may be
// read-only, and a copy of them must still be one a test can add to. Throws
// std::filesystem::filesystem_error on failure.
void copyTree(const std::string& from, const std::string& to);
bool exists(const std::string& path);
// Sets access and modification time (seconds since 1970, fractions kept).
void setMtime(const std::string& path, double seconds);
double nowSeconds();

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs argv (no shell) with optional stdin text and extra environment, waits for it.
RunResult run(const std::vector<std::string>& argv, const std::string& stdinText = "",
              const std::map<std::string, std::string>& env = {});

// Path of a built program: $QUILLSTONE_BIN / $QUILLSTONE_HOOK_BIN, else the build tree.
std::string quillstoneBinary();
std::string hookBinary();

// The public Claude Code transcripts kept beside the project ($QUILLSTONE_REAL_FIXTURES
// when set); they are not part of the repository, so tests that read them skip
// where they are absent.
std::string realFixturesDir();
bool haveRealFixtures();
// Our own transcripts (tests/data/transcripts), laid out as a projects directory.
std::string ownFixturesDir();
// What the current Claude Code CLI writes, kept beside the project.
std::string cliFixturesDir();

// The path with links resolved, or the path itself when it does not resolve.
std::string realPath(const std::string& path);
// The instant in the form Claude Code writes, whole seconds: "2026-01-05T09:00:00.000Z".
std::string iso(double seconds);
// `piece` `n` times over.
std::string repeat(const std::string& piece, std::size_t n);

// True when the program is on PATH.
bool haveProgram(const std::string& name);

// Starts argv (looked up on PATH, no shell) with the extra environment and the
// given descriptors as its standard streams (-1 keeps ours); the pid, or -1.
pid_t spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& env, int in, int out,
            int err);

// A program started in the background (argv looked up on PATH, no shell, null
// standard streams, extra environment as for run()); stopped with SIGTERM,
// then SIGKILL, and reaped on destruction unless it already ended.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }  // -1 when it could not start
  // Reaps it if it has ended; true while it runs.
  bool running();
  void stop();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Polls `condition` every 20 ms until it holds or `timeoutSeconds` pass; returns its last value.
bool waitFor(const std::function<bool()>& condition, double timeoutSeconds = 10);

}  // namespace qs::test

// Skips the calling test, with the reason, where the public transcripts are absent.
#define QS_REQUIRE_REAL_FIXTURES()                                                            \
  if (!::qs::test::haveRealFixtures())                                                        \
  GTEST_SKIP() << "the public transcripts are not beside the repository ("                    \
               << ::qs::test::realFixturesDir() << ")"
