#include "core/ClaudeBinary.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "core/Paths.h"

namespace qs::ClaudeBinary {

namespace {

constexpr const char* kNvmPattern = "~/.nvm/versions/node/*/bin/claude";

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// "v20.11.1" -> {20, 11, 1}; names that are no version sort first.
std::vector<long> versionOf(const std::string& name) {
  std::vector<long> parts;
  std::size_t pos = name.starts_with("v") ? 1 : 0;
  while (pos < name.size()) {
    char* end = nullptr;
    long part = std::strtol(name.c_str() + pos, &end, 10);
    if (end == name.c_str() + pos) break;
    parts.push_back(part);
    pos = static_cast<std::size_t>(end - name.c_str());
    if (pos < name.size() && name[pos] != '.') break;
    ++pos;
  }
  return parts;
}

// The claude of the highest installed nvm Node version that has one.
std::optional<std::string> newestNvmClaude() {
  const std::string versions = Paths::expandTilde("~/.nvm/versions/node");
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(versions.c_str()), closedir);
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  std::vector<long> bestVersion;
  while (dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    std::string path = versions + "/" + entry->d_name + "/bin/claude";
    if (!isExecutableFile(path)) continue;
    auto version = versionOf(entry->d_name);
    if (!best || version > bestVersion) {
      best = path;
      bestVersion = version;
    }
  }
  return best;
}

}  // namespace

const std::vector<std::string>& candidates() {
  static const std::vector<std::string> list = {
      "~/.local/bin/claude",      "/opt/homebrew/bin/claude", "/usr/local/bin/claude",
      "~/.claude/local/claude",   "~/.bun/bin/claude",        "~/.npm-global/bin/claude",
      "~/.volta/bin/claude",      kNvmPattern,                "/usr/bin/claude",
  };
  return list;
}

std::optional<std::string> resolve(const Settings& settings) {
  return resolve(settings, ClaudeBinary::candidates());
}

std::optional<std::string> resolve(const Settings& settings, const std::vector<std::string>& candidateList) {
  if (settings.claudeBinary) {
    std::string path = Paths::expandTilde(*settings.claudeBinary);
    if (isExecutableFile(path)) return path;
  }
  for (const std::string& candidate : candidateList) {
    if (candidate == kNvmPattern) {
      if (auto found = newestNvmClaude()) return found;
      continue;
    }
    std::string path = Paths::expandTilde(candidate);
    if (isExecutableFile(path)) return path;
  }
  // Only absolute PATH entries: an empty or relative one would resolve against
  // whatever directory the program happens to run in.
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      auto colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      if (!dir.starts_with("/")) continue;
      std::string file = std::string(dir) + (dir.ends_with("/") ? "" : "/") + "claude";
      if (isExecutableFile(file)) return file;
    }
  }
  return std::nullopt;
}

}  // namespace qs::ClaudeBinary
