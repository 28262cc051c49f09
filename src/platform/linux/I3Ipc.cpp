#include "platform/linux/I3Ipc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/linux/Subprocess.h"

namespace qs {

namespace {

constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t headerSize = sizeof magic + 8;
// A tree with thousands of windows stays far below this.
constexpr std::uint32_t maxReply = 64u << 20;

std::optional<std::string> envPath(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool readAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void collect(const nlohmann::json& node, const std::string& workspace, bool floating, bool sticky,
             std::vector<I3Ipc::Node>& out) {
  if (!node.is_object()) return;
  const std::string type = node.value("type", std::string());
  std::string ws = workspace;
  if (type == "workspace") ws = node.value("name", std::string());
  if (node.value("sticky", false)) sticky = true;
  if (type == "floating_con") floating = true;

  // i3 marks a window by its X11 id; sway marks every view, native or not, with its shell.
  const bool isView =
      (node.contains("window") && node["window"].is_number_unsigned() && node["window"] != 0) ||
      node.contains("shell");
  if (isView && (type == "con" || type == "floating_con")) {
    I3Ipc::Node n;
    n.id = node.value("id", 0LL);
    if (node.contains("name") && node["name"].is_string()) n.name = node["name"].get<std::string>();
    if (node.contains("pid") && node["pid"].is_number_integer()) n.pid = node["pid"].get<pid_t>();
    if (node.contains("window") && node["window"].is_number_unsigned() && node["window"] != 0)
      n.window = node["window"].get<unsigned long>();
    n.workspace = ws;
    n.focused = node.value("focused", false);
    n.floating = floating;
    n.sticky = sticky;
    if (auto r = node.find("rect"); r != node.end() && r->is_object()) {
      n.x = r->value("x", 0);
      n.y = r->value("y", 0);
      n.width = r->value("width", 0);
      n.height = r->value("height", 0);
    }
    out.push_back(std::move(n));
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    auto children = node.find(key);
    if (children == node.end() || !children->is_array()) continue;
    for (const auto& child : *children)
      collect(child, ws, floating || std::strcmp(key, "floating_nodes") == 0, sticky, out);
  }
}

// i3 keeps its socket path on the root window; without a running i3 this fails at once.
std::optional<std::string> askI3() {
  if (!envPath("DISPLAY")) return std::nullopt;
  auto answer = Subprocess::capture({"i3", "--get-socketpath"}, 2);
  if (!answer || answer->status != 0) return std::nullopt;
  std::string path = answer->out;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (path.empty() || path[0] != '/') return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::string> I3Ipc::socketPath() {
  if (auto p = envPath("SWAYSOCK")) return p;
  if (auto p = envPath("I3SOCK")) return p;
  return askI3();
}

std::unique_ptr<I3Ipc> I3Ipc::connect() {
  std::optional<std::string> tried;
  for (const char* name : {"SWAYSOCK", "I3SOCK"}) {
    auto path = envPath(name);
    if (!path || path == tried) continue;
    if (auto ipc = connect(*path)) return ipc;
    tried = path;
  }
  auto path = askI3();
  return path && path != tried ? connect(*path) : nullptr;
}

std::unique_ptr<I3Ipc> I3Ipc::connect(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return nullptr;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  timeval limit{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return nullptr;
  }
  std::unique_ptr<I3Ipc> ipc(new I3Ipc(fd));
  auto version = ipc->request(getVersion, "");
  if (!version) return nullptr;
  auto parsed = nlohmann::json::parse(*version, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return nullptr;
  if (parsed.value("variant", std::string()) == "sway") ipc->flavour_ = Flavour::sway;
  return ipc;
}

I3Ipc::~I3Ipc() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::string> I3Ipc::request(std::uint32_t type, std::string_view payload) {
  if (fd_ < 0 || payload.size() > maxReply) return std::nullopt;
  char header[headerSize];
  std::memcpy(header, magic, sizeof magic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::memcpy(header + sizeof magic, &length, 4);
  std::memcpy(header + sizeof magic + 4, &type, 4);
  auto fail = [this]() -> std::optional<std::string> {
    // A half-read reply would shift every later one: drop the connection.
    close(fd_);
    fd_ = -1;
    return std::nullopt;
  };
  if (!writeAll(fd_, header, sizeof header) || !writeAll(fd_, payload.data(), payload.size())) return fail();
  // Events are never subscribed to, so the next reply is ours.
  char reply[headerSize];
  if (!readAll(fd_, reply, sizeof reply) || std::memcmp(reply, magic, sizeof magic) != 0) return fail();
  std::uint32_t replyLength = 0, replyType = 0;
  std::memcpy(&replyLength, reply + sizeof magic, 4);
  std::memcpy(&replyType, reply + sizeof magic + 4, 4);
  if (replyType != type || replyLength > maxReply) return fail();
  std::string body(replyLength, '\0');
  if (!readAll(fd_, body.data(), body.size())) return fail();
  return body;
}

bool I3Ipc::command(const std::string& commands) {
  auto reply = request(runCommand, commands);
  if (!reply) return false;
  auto parsed = nlohmann::json::parse(*reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array() || parsed.empty()) return false;
  for (const auto& outcome : parsed) {
    if (!outcome.is_object() || !outcome.value("success", false)) return false;
  }
  return true;
}

std::optional<std::vector<I3Ipc::Node>> I3Ipc::windows() {
  auto reply = request(getTree, "");
  if (!reply) return std::nullopt;
  auto parsed = nlohmann::json::parse(*reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  std::vector<Node> out;
  collect(parsed, "", false, false, out);
  return out;
}

std::optional<I3Ipc::Node> I3Ipc::focusedWindow() {
  auto all = windows();
  if (!all) return std::nullopt;
  for (auto& n : *all) {
    if (n.focused) return n;
  }
  return std::nullopt;
}

}  // namespace qs
