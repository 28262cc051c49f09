#include "core/FileRead.h"

#include <errno.h>
#include <unistd.h>

namespace qs::FileRead {

bool preadAll(int fd, char* into, std::size_t n, std::uint64_t at) {
  while (n) {
    ssize_t got = pread(fd, into, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    n -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace qs::FileRead
