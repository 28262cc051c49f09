#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The owner-only Unix socket that the hook and the panel talk over. Plain
// POSIX, no Qt: the hook links it on its own. Every call is bounded in time.
namespace qs::LocalSocket {

// True when `directory` is a real directory (no link) owned by this user with
// no access for group or others. With `create`, a missing one is made 0700
// (its parents as needed, 0700 too).
bool isPrivateDirectory(const std::string& directory, bool create);

// True when `path` is a socket (no link) owned by this user, with no access for
// group or others, in a directory owned by this user that group and others
// cannot write. The hook asks this before it sends anything, since the path may
// come from the environment.
bool isTrustedSocket(const std::string& path);

// Listens on `path` (non-blocking, close-on-exec) after making its directory
// private; a socket left at the path by an earlier run is replaced. -1 with
// `error` set when the directory is not private, the path is too long for a
// socket address, or binding fails.
int listen(const std::string& path, std::string& error);

// Accepts one waiting connection: non-blocking, close-on-exec. -1 when none
// waits, or when the peer is another user (that connection is closed at once).
int accept(int listenFd);

// Connects to a trusted socket at `path` and checks that the peer is this
// user; the descriptor is non-blocking and close-on-exec. -1 when the socket is not
// trusted, nobody listens, or the peer is someone else.
int connect(const std::string& path);

// Whether the peer of a connected socket runs as this user.
bool peerIsSelf(int fd);

// Writes all of `bytes` within `timeoutMs` (the descriptor may be non-blocking).
// False on an error, a closed peer or the time running out.
bool writeAll(int fd, std::string_view bytes, int timeoutMs);

// Reads what is available into `buffer` without waiting, stopping once it
// holds `limit` bytes or more. False once the peer has closed (or on an
// error); the bytes read before that are kept.
bool readAvailable(int fd, std::string& buffer, std::size_t limit);

// Takes the first complete line (without its line feed) off `buffer`.
bool takeLine(std::string& buffer, std::string& line);

}  // namespace qs::LocalSocket
