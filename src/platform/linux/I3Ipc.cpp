#include "platform/linux/I3Ipc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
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

// Fields are read by type, never with value(): a reply of the wrong shape
// must mean "no such field", not an exception that ends the panel.
std::string stringField(const nlohmann::json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool boolField(const nlohmann::json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_boolean() && it->get<bool>();
}

template <typename T>
std::optional<T> numberField(const nlohmann::json& node, const char* key) {
  auto it = node.find(key);
  if (it == node.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(v);
  }
  const auto v = it->get<std::int64_t>();
  if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
    return std::nullopt;
  return static_cast<T>(v);
}

// Deeper than any real layout; keeps a hostile reply from exhausting the stack.
constexpr int maxDepth = 200;

void collect(const nlohmann::json& node, const std::string& workspace, bool floating, bool sticky, int depth,
             std::vector<I3Ipc::Node>& out) {
  if (!node.is_object() || depth > maxDepth) return;
  const std::string type = stringField(node, "type");
  std::string ws = workspace;
  if (type == "workspace") ws = stringField(node, "name");
  if (boolField(node, "sticky")) sticky = true;
  if (type == "floating_con") floating = true;

  // i3 marks a window by its X11 id; sway marks every view, native or not, with its shell.
  const auto window = numberField<unsigned long>(node, "window");
  const bool hasWindow = window && *window != 0;
  const bool isView = hasWindow || node.contains("shell");
  if (isView && (type == "con" || type == "floating_con")) {
    I3Ipc::Node n;
    n.id = numberField<long long>(node, "id").value_or(0);
    n.name = stringField(node, "name");
    if (auto pid = numberField<pid_t>(node, "pid"); pid && *pid > 0) n.pid = pid;
    if (hasWindow) n.window = window;
    n.workspace = ws;
    n.focused = boolField(node, "focused");
    n.floating = floating;
    n.sticky = sticky;
    if (auto r = node.find("rect"); r != node.end() && r->is_object()) {
      n.x = numberField<int>(*r, "x").value_or(0);
      n.y = numberField<int>(*r, "y").value_or(0);
      n.width = numberField<int>(*r, "width").value_or(0);
      n.height = numberField<int>(*r, "height").value_or(0);
    }
    out.push_back(std::move(n));
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    auto children = node.find(key);
    if (children == node.end() || !children->is_array()) continue;
    for (const auto& child : *children)
      collect(child, ws, floating || std::strcmp(key, "floating_nodes") == 0, sticky, depth + 1, out);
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
  // The window manager runs as this user; a socket of anyone else could lie
  // about which window holds the focus, and we would type into it.
  ucred peer{};
  socklen_t peerSize = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != geteuid()) {
    close(fd);
    return nullptr;
  }
  std::unique_ptr<I3Ipc> ipc(new I3Ipc(fd));
  auto version = ipc->request(getVersion, "");
  if (!version) return nullptr;
  auto parsed = nlohmann::json::parse(*version, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return nullptr;
  if (stringField(parsed, "variant") == "sway") ipc->flavour_ = Flavour::sway;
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

bool I3Ipc::commandSucceeded(std::string_view reply) {
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array() || parsed.empty()) return false;
  for (const auto& outcome : parsed) {
    if (!outcome.is_object() || !boolField(outcome, "success")) return false;
  }
  return true;
}

std::optional<std::vector<I3Ipc::Node>> I3Ipc::parseTree(std::string_view reply) {
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  std::vector<Node> out;
  collect(parsed, "", false, false, 0, out);
  return out;
}

bool I3Ipc::command(const std::string& commands) {
  auto reply = request(runCommand, commands);
  return reply && commandSucceeded(*reply);
}

std::optional<std::vector<I3Ipc::Node>> I3Ipc::windows() {
  auto reply = request(getTree, "");
  if (!reply) return std::nullopt;
  return parseTree(*reply);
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
