#include "platform/LocalSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace qs::LocalSocket {

namespace {

std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool makeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  const std::string parent = parentOf(path);
  if (parent == path || parent == "/" || parent == ".") return false;
  if (!makeDirectory(parent)) return false;
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool addressFor(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

bool isPrivateDirectory(const std::string& directory, bool create) {
  if (directory.empty() || directory[0] != '/') return false;
  if (create && !makeDirectory(directory)) return false;
  struct stat st {};
  if (lstat(directory.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool isTrustedSocket(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) return false;
  struct stat dir {};
  if (lstat(parentOf(path).c_str(), &dir) != 0) return false;
  return S_ISDIR(dir.st_mode) && dir.st_uid == geteuid() && (dir.st_mode & 022) == 0;
}

int listen(const std::string& path, std::string& error) {
  sockaddr_un address;
  if (!addressFor(path, address)) {
    error = "the socket path is too long: " + path;
    return -1;
  }
  if (!isPrivateDirectory(parentOf(path), true)) {
    error = "the socket's directory is not private to this user: " + parentOf(path);
    return -1;
  }
  // Only our own socket is ever replaced: anything else at the path stays.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
      error = "something else is in the way: " + path;
      return -1;
    }
    unlink(path.c_str());
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 64) != 0) {
    error = std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

bool peerIsSelf(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) return false;
  return credentials.uid == geteuid();
}

int accept(int listenFd) {
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return -1;
  if (!peerIsSelf(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

int connect(const std::string& path) {
  sockaddr_un address;
  if (!addressFor(path, address) || !isTrustedSocket(path)) return -1;
  // Non-blocking: a panel that stops reading must not hold the hook, whose
  // every wait has its own deadline.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result;
  do result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  while (result != 0 && errno == EINTR);
  if (result != 0 || !peerIsSelf(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool writeAll(int fd, std::string_view bytes, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool readAvailable(int fd, std::string& buffer, std::size_t limit) {
  char chunk[65536];
  while (buffer.size() < limit) {
    ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

bool takeLine(std::string& buffer, std::string& line) {
  auto end = buffer.find('\n');
  if (end == std::string::npos) return false;
  line.assign(buffer, 0, end);
  buffer.erase(0, end + 1);
  return true;
}

}  // namespace qs::LocalSocket
