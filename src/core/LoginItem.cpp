#include "core/LoginItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/Paths.h"

namespace qs {

namespace fs = std::filesystem;

std::string LoginItem::entryPath() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    return std::string(xdg) + "/autostart/quillstone.desktop";
  return Paths::homeDirectory() + "/.config/autostart/quillstone.desktop";
}

bool LoginItem::isEnabled(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(path);
  std::string line;
  bool inEntry = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') inEntry = line == "[Desktop Entry]";
    // A desktop that "removes" a system entry writes Hidden=true rather than deleting it.
    else if (inEntry && line.rfind("Hidden", 0) == 0) {
      std::string rest = line.substr(6);
      rest.erase(0, rest.find_first_not_of(" \t"));
      if (rest.rfind('=', 0) != 0) continue;
      rest.erase(0, rest.find_first_not_of(" \t", 1));
      if (rest == "true") return false;
    }
  }
  return true;
}

std::string LoginItem::execArgument(const std::string& argument) {
  static const char* const kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  if (argument.find_first_of(kReserved) == std::string::npos && !argument.empty()) {
    quoted = argument;
  } else {
    quoted = "\"";
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  // The key file reads backslashes as escapes of their own, and the Exec key
  // reads % as a field code.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

std::optional<std::string> LoginItem::entryText(const std::string& executable) {
  if (executable.empty() || executable[0] != '/') return std::nullopt;
  for (unsigned char c : executable)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quillstone\n"
         "Comment=Watch your Claude Code sessions and usage from a panel at the top of the screen\n"
         "Exec=" + execArgument(executable) + "\n"
         "Icon=quillstone\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> LoginItem::setEnabled(const std::string& path, bool enabled,
                                                 const std::string& executable) {
  std::error_code ec;
  if (!enabled) {
    if (!fs::remove(path, ec) && ec) return "cannot remove " + path + ": " + ec.message();
    return std::nullopt;
  }
  const std::optional<std::string> text = entryText(executable);
  if (!text) return "cannot start \"" + executable + "\" from an autostart entry";
  fs::create_directories(fs::path(path).parent_path(), ec);
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return "cannot write " + temporary + ": " + std::strerror(errno);
  bool written = true;
  for (std::size_t done = 0; written && done < text->size();) {
    const ssize_t n = ::write(fd, text->data() + done, text->size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  const int err = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temporary.c_str());
    return "cannot write " + temporary + ": " + std::strerror(written ? errno : err);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    return "cannot write " + path + ": " + reason;
  }
  return std::nullopt;
}

}  // namespace qs
