#pragma once

// Shared by the fuzz targets: a scratch directory for the readers that take
// files, and a plain abort for a broken property (every build reports it).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace qs::fuzz {

// One directory per process under $TMPDIR, made on first use and reused for
// every input; removed when the process exits (libFuzzer ends a timed run
// with exit(), and the replay driver returns from main). A crash leaves it:
// scripts/test.sh points TMPDIR into a directory of its own for the runs.
inline const std::string& scratchDirectory() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quillstone-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  static const bool removedAtExit = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    return true;
  }();
  (void)removedAtExit;
  return dir;
}

inline void writeFile(const std::string& path, std::string_view bytes, const char* mode = "wb") {
  FILE* f = std::fopen(path.c_str(), mode);
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

inline void makeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && access(path.c_str(), F_OK) != 0) std::abort();
}

inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
  }
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace qs::fuzz
