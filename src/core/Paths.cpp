#include "core/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/Text.h"

namespace qs::Paths {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string configDirectory() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    return std::string(xdg) + "/quillstone";
  return homeDirectory() + "/.config/quillstone";
}

std::string legacyConfigDirectory() {
  std::string dir = configDirectory();
  return dir.substr(0, dir.rfind('/')) + "/fern-hollow";
}

std::string settingsPath() { return configDirectory() + "/settings.json"; }
std::string legacySettingsPath() { return legacyConfigDirectory() + "/settings.json"; }
std::string inboxDirectory() { return configDirectory() + "/notifications"; }
std::string sessionRecordsDirectory() { return configDirectory() + "/sessions"; }

std::string answerSocketPath() {
  if (const char* path = std::getenv("QUILLSTONE_ANSWER_SOCKET"); path && path[0] == '/') return path;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    return std::string(runtime) + "/quillstone/answer.sock";
  return configDirectory() + "/run/answer.sock";
}

std::string expandTilde(const std::string& path) {
  if (path == "~") return homeDirectory();
  if (path.rfind("~/", 0) == 0) return homeDirectory() + path.substr(1);
  return path;
}

std::string abbreviated(const std::string& path, const std::string& home, std::size_t maxCharacters) {
  std::string out = path;
  if (!home.empty() && home != "/" && out.compare(0, home.size(), home) == 0 &&
      (out.size() == home.size() || out[home.size()] == '/'))
    out = "~" + out.substr(home.size());
  if (Text::characterCount(out) <= maxCharacters || maxCharacters < 2) return out;
  std::string tail = Text::suffixCharacters(out, maxCharacters - 1);
  // Start the tail at a whole component when one begins inside it.
  const std::size_t slash = tail.find('/');
  if (slash != std::string::npos && slash + 1 < tail.size()) tail = tail.substr(slash);
  return "\xE2\x80\xA6" + tail;
}

std::string lastPathComponent(const std::string& path) {
  if (path.empty()) return path;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return p;
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string pathExtension(const std::string& path) {
  std::string name = lastPathComponent(path);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace qs::Paths
