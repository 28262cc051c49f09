#include "core/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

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
