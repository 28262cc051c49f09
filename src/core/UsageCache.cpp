#include "core/UsageCache.h"

#include "core/FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/FastHash.h"
#include "core/Paths.h"
#include "core/TranscriptTreeReader.h"
#include "core/UsageCalculator.h"
#include "core/UsageLedger.h"

namespace qs {

namespace {

constexpr char kMagic[8] = {'Q', 'S', 'U', 'S', 'A', 'G', 'E', '\n'};
constexpr std::size_t kHeaderBytes = 40;  // magic, version, layout, body size, body hash, reserved
constexpr std::size_t kCopyBytes = 4 + 8 + 8 + 4 * 8 + 2;




class Writer {
 public:
  std::string out;
  void raw(const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }
  template <class T>
  void put(T v) {
    raw(&v, sizeof v);
  }
  void text(std::string_view s) {
    put(static_cast<std::uint32_t>(s.size()));
    raw(s.data(), s.size());
  }
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : p_(bytes.data()), left_(bytes.size()) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && left_ == 0; }
  const char* take(std::size_t n) {
    if (!ok_ || n > left_) {
      ok_ = false;
      return nullptr;
    }
    const char* at = p_;
    p_ += n;
    left_ -= n;
    return at;
  }
  template <class T>
  T get() {
    T v{};
    if (const char* at = take(sizeof v)) std::memcpy(&v, at, sizeof v);
    return v;
  }
  std::string_view text() {
    auto n = get<std::uint32_t>();
    const char* at = take(n);
    return at ? std::string_view(at, n) : std::string_view();
  }
  // Room for `count` items of `size` bytes, without overflowing.
  bool holds(std::uint64_t count, std::size_t size) const { return ok_ && count <= left_ / size; }

 private:
  const char* p_;
  std::size_t left_;
  bool ok_ = true;
};

using FileRead::preadAll;

bool makeDirectories(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  auto slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0 && !makeDirectories(dir.substr(0, slash))) return false;
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string UsageCache::defaultPath() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') base = xdg;
  else base = Paths::homeDirectory() + "/.cache";
  return base + "/quillstone/usage.cache";
}



std::string UsageCache::encode(const UsageCalculator& c, const std::string& root, Instant horizon) {
  using Message = UsageLedger::Message;
  using Copy = UsageLedger::Copy;
  const UsageLedger& ledger = c.ledger_;
  const TranscriptTreeReader& reader = c.reader_;
  Writer w;
  w.text(root);
  w.put(static_cast<std::uint32_t>(ledger.models_.size()));
  for (const std::string& model : ledger.models_) w.text(model);

  // Files are numbered anew, densely, so the next run can index them.
  std::unordered_map<std::uint32_t, std::uint32_t> number;
  for (const auto& [path, state] : reader.files_)
    if (!state.fromCache) number.emplace(state.index, static_cast<std::uint32_t>(number.size()));
  auto numbered = [&](std::uint32_t file) {
    auto it = number.find(file);
    return it == number.end() ? UsageLedger::kManyFiles : it->second;
  };
  w.put(static_cast<std::uint32_t>(number.size()));
  for (const auto& [path, state] : reader.files_) {
    if (state.fromCache) continue;
    // An incomplete line is read again from where it starts.
    const std::uint64_t offset = state.skipping ? state.offset : state.offset - state.carried.size();
    const bool hashed = state.hashedOffset == offset;
    w.text(path);
    w.put(state.mtime);
    w.put(state.ctime);
    w.put(state.device);
    w.put(hashed ? state.inode : std::uint64_t{0});  // unhashed: no file will match it
    w.put(state.size);
    w.put(offset);
    w.put(static_cast<std::uint8_t>(state.skipping));
    w.put(hashed ? state.hash : std::uint64_t{0});
  }

  // A message stays while a line of it is newer than the horizon: it tells
  // the next run that its file must be read again once the horizon is past
  // its first line.
  auto copiesOf = [&](const Message& m) -> const std::vector<Copy>* {
    auto it = ledger.copies_.find(m.idHash);
    return it == ledger.copies_.end() ? nullptr : &it->second;
  };
  auto kept = [&](const Message& m) {
    if (m.flags & ~UsageLedger::kWideCounts) return false;
    if (m.file != UsageLedger::kManyFiles) return m.latest > horizon && numbered(m.file) != UsageLedger::kManyFiles;
    const auto* list = copiesOf(m);
    if (!list) return false;
    bool recent = false;
    for (const Copy& copy : *list) {
      if (numbered(copy.file) == UsageLedger::kManyFiles) return false;
      recent = recent || copy.latest > horizon;
    }
    return recent;
  };
  std::uint64_t count = 0;
  for (const Message& m : ledger.messages_) count += kept(m) ? 1 : 0;
  w.put(count);
  w.out.reserve(w.out.size() + count * sizeof(Message) + ledger.wide_.size() * 32 + 64);
  std::vector<const Message*> many;
  for (const Message& m : ledger.messages_) {
    if (!kept(m)) continue;
    Message copy = m;
    copy.weighted = 0;  // weighed again with the weights of the next run
    if (copy.file != UsageLedger::kManyFiles) copy.file = numbered(copy.file);
    w.raw(&copy, sizeof copy);
    if (m.file == UsageLedger::kManyFiles) many.push_back(&m);
  }
  w.put(static_cast<std::uint64_t>(ledger.wide_.size()));
  for (const auto& counts : ledger.wide_) w.raw(counts.data(), sizeof(double) * 4);
  w.put(static_cast<std::uint64_t>(many.size()));
  for (const Message* m : many) {
    const auto& list = *copiesOf(*m);
    w.put(m->idHash);
    w.put(static_cast<std::uint32_t>(list.size()));
    for (const Copy& copy : list) {
      w.put(numbered(copy.file));
      w.put(copy.time);
      w.put(copy.latest);
      for (double v : copy.counts) w.put(v);
      w.put(copy.model);
    }
  }

  Writer header;
  header.raw(kMagic, sizeof kMagic);
  header.put(kVersion);
  header.put(static_cast<std::uint32_t>(sizeof(Message) << 16 | sizeof(TranscriptTreeReader::FileState)));
  header.put(static_cast<std::uint64_t>(w.out.size()));
  header.put(fastHash(w.out.data(), w.out.size()));
  header.put(std::uint64_t{0});
  return header.out + w.out;
}

bool UsageCache::decode(UsageCalculator& c, std::string_view bytes, const std::string& root, Instant horizon) {
  using Message = UsageLedger::Message;
  using Copy = UsageLedger::Copy;
  using FileState = TranscriptTreeReader::FileState;
  UsageLedger& ledger = c.ledger_;
  TranscriptTreeReader& reader = c.reader_;
  if (!reader.files_.empty() || !ledger.messages_.empty() || ledger.models_.size() != 1) return false;
  if (bytes.size() < kHeaderBytes || bytes.size() > kMaxBytes || std::memcmp(bytes.data(), kMagic, 8) != 0)
    return false;
  Reader h(bytes.substr(0, kHeaderBytes));
  h.take(sizeof kMagic);
  if (h.get<std::uint32_t>() != kVersion) return false;
  if (h.get<std::uint32_t>() != static_cast<std::uint32_t>(sizeof(Message) << 16 | sizeof(FileState))) return false;
  const std::string_view body = bytes.substr(kHeaderBytes);
  if (h.get<std::uint64_t>() != body.size()) return false;
  if (h.get<std::uint64_t>() != fastHash(body.data(), body.size())) return false;

  Reader r(body);
  if (r.text() != root) return false;
  const auto modelCount = r.get<std::uint32_t>();
  if (modelCount == 0 || modelCount > 65536 || !r.holds(modelCount, 4)) return false;
  std::vector<std::string_view> models(modelCount);
  for (auto& model : models) model = r.text();
  if (!r.ok() || !models[0].empty()) return false;

  const auto fileCount = r.get<std::uint32_t>();
  if (!r.holds(fileCount, 4)) return false;
  std::vector<std::pair<std::string, FileState>> files;
  files.reserve(fileCount);
  for (std::uint32_t i = 0; i < fileCount && r.ok(); ++i) {
    std::string path(r.text());
    FileState s;
    s.index = i;
    s.mtime = r.get<double>();
    s.ctime = r.get<double>();
    s.device = r.get<std::uint64_t>();
    s.inode = r.get<std::uint64_t>();
    s.size = r.get<std::uint64_t>();
    s.offset = r.get<std::uint64_t>();
    s.skipping = r.get<std::uint8_t>() != 0;
    s.hash = r.get<std::uint64_t>();
    s.hashedOffset = s.offset;
    s.fromCache = true;
    if (path.empty()) return false;
    files.emplace_back(std::move(path), s);
  }

  const auto messageCount = r.get<std::uint64_t>();
  if (!r.holds(messageCount, sizeof(Message)) || messageCount >= 0xffffffffu) return false;
  std::vector<Message> messages(static_cast<std::size_t>(messageCount));
  if (messageCount) std::memcpy(messages.data(), r.take(messages.size() * sizeof(Message)), messages.size() * sizeof(Message));
  const auto wideCount = r.get<std::uint64_t>();
  if (!r.holds(wideCount, 32)) return false;
  std::vector<std::array<double, 4>> wide(static_cast<std::size_t>(wideCount));
  if (wideCount) std::memcpy(wide.data(), r.take(wide.size() * 32), wide.size() * 32);

  std::unordered_set<std::uint64_t> manyIds;
  for (std::size_t k = 0; k < messages.size(); ++k) {
    const Message& m = messages[k];
    if (!std::isfinite(m.time) || !std::isfinite(m.latest) || m.latest < m.time) return false;
    if (m.model >= modelCount || (m.flags & ~UsageLedger::kWideCounts)) return false;
    if ((m.flags & UsageLedger::kWideCounts) && m.counts[0] >= wide.size()) return false;
    if (m.file == UsageLedger::kManyFiles) manyIds.insert(m.idHash);
    else if (m.file >= fileCount) return false;
    if (k && (m.time < messages[k - 1].time ||
              (m.time == messages[k - 1].time && m.idHash <= messages[k - 1].idHash)))
      return false;  // out of order, or the same id twice at one time
  }
  const auto listCount = r.get<std::uint64_t>();
  if (!r.ok() || listCount != manyIds.size()) return false;
  std::unordered_map<std::uint64_t, std::vector<Copy>> copies;
  for (std::uint64_t i = 0; i < listCount && r.ok(); ++i) {
    const auto id = r.get<std::uint64_t>();
    const auto n = r.get<std::uint32_t>();
    if (!manyIds.count(id) || n < 2 || !r.holds(n, kCopyBytes)) return false;
    auto& list = copies[id];
    if (!list.empty()) return false;
    for (std::uint32_t k = 0; k < n; ++k) {
      Copy copy{};
      copy.file = r.get<std::uint32_t>();
      copy.time = r.get<double>();
      copy.latest = r.get<double>();
      for (double& v : copy.counts) v = r.get<double>();
      copy.model = r.get<std::uint16_t>();
      if (copy.file >= fileCount || copy.model >= modelCount || !std::isfinite(copy.time) ||
          !std::isfinite(copy.latest))
        return false;
      list.push_back(copy);
    }
  }
  if (!r.done()) return false;

  // Whole and consistent: take it over.
  for (std::uint32_t i = 1; i < modelCount; ++i)
    if (ledger.internModel(models[i]) != i) return false;
  ledger.messages_ = std::move(messages);
  if (!ledger.rehashDistinct()) {
    ledger.messages_.clear();
    ledger.rehash(0);
    return false;
  }
  ledger.wide_ = std::move(wide);
  ledger.copies_ = std::move(copies);
  ledger.copiesChanged_ = true;
  ledger.sorted_ = ledger.messages_.size();
  ledger.orderValid_ = true;
  reader.nextFileIndex_ = fileCount;
  std::vector<FileState*> states;
  states.reserve(files.size());
  for (auto& [path, state] : files) {
    auto [at, added] = reader.files_.emplace(std::move(path), state);
    if (!added) {
      reader.files_.clear();  // the same path twice: no cache of ours
      ledger.messages_.clear();
      ledger.copies_.clear();
      ledger.rehash(0);
      return false;
    }
    states.push_back(&at->second);
  }
  // A message whose first line is behind the horizon and its last one is not
  // was counted from lines a cold run would not all count: its file is read
  // again from the start.
  auto stale = [&](std::uint32_t file) {
    FileState* s = states[file];
    s->inode = 0;
    s->device = 0;
  };
  for (const Message& m : ledger.messages_) {
    if (m.file != UsageLedger::kManyFiles) {
      ++states[m.file]->messages;
      if (!(m.time > horizon) && m.latest > horizon) stale(m.file);
      continue;
    }
    for (const Copy& copy : ledger.copies_[m.idHash]) {
      ++states[copy.file]->messages;
      if (!(copy.time > horizon) && copy.latest > horizon) stale(copy.file);
    }
  }
  return true;
}

bool UsageCache::load(UsageCalculator& calculator, const std::string& path, const std::string& root,
                      Instant horizon) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  // Another user's file is no state of ours.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      static_cast<std::uint64_t>(st.st_size) > kMaxBytes) {
    close(fd);
    return false;
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  const bool read = preadAll(fd, bytes.data(), bytes.size(), 0);
  close(fd);
  return read && decode(calculator, bytes, root, horizon);
}

bool UsageCache::save(const UsageCalculator& calculator, const std::string& path, const std::string& root,
                      Instant horizon) {
  const std::string bytes = encode(calculator, root, horizon);
  if (bytes.size() > kMaxBytes) return false;
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || !makeDirectories(path.substr(0, slash))) return false;
  const std::string temporary = path + ".new." + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  const bool written = left == 0 && close(fd) == 0;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    if (left) close(fd);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace qs
