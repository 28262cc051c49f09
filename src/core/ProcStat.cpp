#include "core/ProcStat.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <vector>

namespace qs {

namespace {

template <typename Int>
std::optional<Int> whole(std::string_view text) {
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ProcStat> ProcStat::parse(std::string_view line) {
  auto open = line.find('(');
  auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcStat stat;
  stat.comm = std::string(line.substr(open + 1, close - open - 1));

  // fields[0] is field 3 (the state), so field N is fields[N - 3].
  std::vector<std::string_view> fields;
  std::size_t pos = close + 1;
  while (pos < line.size() && fields.size() < 20) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\n')) ++pos;
    if (pos >= line.size()) break;
    std::size_t end = line.find_first_of(" \n", pos);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  auto ppid = whole<std::int32_t>(fields[1]);
  auto start = whole<std::uint64_t>(fields[19]);
  if (!ppid || !start) return std::nullopt;
  stat.state = fields[0][0];
  stat.ppid = *ppid;
  stat.startTime = *start;
  return stat;
}

std::optional<ProcStat> ProcStat::read(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  // A stat line is a few hundred bytes; a name of 64 bytes at most keeps it far below this.
  char buf[4096];
  std::size_t size = 0;
  while (ok && size < sizeof buf) {
    ssize_t n = ::read(fd, buf + size, sizeof buf - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  auto stat = parse(std::string_view(buf, size));
  if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
  stat->uid = st.st_uid;
  return stat;
}

}  // namespace qs
