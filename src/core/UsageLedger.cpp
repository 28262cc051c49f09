#include "core/UsageLedger.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Text.h"

namespace qs {

namespace {

constexpr Instant kNever = std::numeric_limits<double>::infinity();
// Interned model names are numbered in 16 bits; past that a new name counts unnamed.
constexpr std::size_t kMaxModels = 65535;
constexpr std::uint16_t kRemoved = 2;

std::string lowerModel(std::string_view model) {
  bool ascii = std::all_of(model.begin(), model.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return Text::lowercased(model);
  std::string out(model);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool isScoped(std::string_view model) {
  return model.find("fable") != std::string_view::npos ||
         model.find("mythos") != std::string_view::npos ||
         model.find("opus") != std::string_view::npos;
}

std::size_t slotOf(std::uint64_t hash, std::size_t mask) {
  return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

UsageLedger::UsageLedger(bool keepOrder) : keepOrder_(keepOrder) {
  models_.emplace_back();
  modelScoped_.push_back(false);
  modelIndex_.emplace(std::string(), 0);
  table_.assign(16, 0);
}

void UsageLedger::setWeights(const Settings& settings, bool force) {
  // Messages keep their weighted count; other weights weigh them all anew.
  const double weights[4] = {settings.weightInput, settings.weightOutput, settings.weightCacheCreate,
                             settings.weightCacheRead};
  if (!force && std::equal(weights, weights + 4, weights_)) return;
  std::copy(weights, weights + 4, weights_);
  for (Message& m : messages_) {
    double counts[4];
    countsOf(m, counts);
    m.weighted = weigh(counts);
  }
}

bool UsageLedger::settle(Instant horizon) {
  const bool dropped = removed_;
  if (removed_) {
    compact(-kNever);
    removed_ = false;
  }
  combineCopies(horizon);
  orderMessages();
  return dropped;
}

bool UsageLedger::prune(Instant horizon, std::size_t first) {
  if (first < kPruneThreshold || first * 4 < messages_.size()) return false;
  compact(horizon);
  orderMessages();
  return true;
}

void UsageLedger::forEachFileOf(const std::function<void(std::uint32_t)>& each) const {
  for (const Message& m : messages_) {
    if (m.file != kManyFiles) {
      each(m.file);
      continue;
    }
    if (auto it = copies_.find(m.idHash); it != copies_.end())
      for (const Copy& c : it->second) each(c.file);
  }
}

double UsageLedger::weightOf(const Message& m, const Settings& settings) const {
  double weighted;
  if (!(m.flags & kWideCounts)) [[likely]] {
    weighted = m.counts[0] * settings.weightInput + m.counts[1] * settings.weightOutput +
               m.counts[2] * settings.weightCacheCreate + m.counts[3] * settings.weightCacheRead;
  } else {
    const auto& c = wide_[m.counts[0]];
    weighted = c[0] * settings.weightInput + c[1] * settings.weightOutput + c[2] * settings.weightCacheCreate +
               c[3] * settings.weightCacheRead;
  }
  return std::isfinite(weighted) ? weighted : 0;
}

std::size_t UsageLedger::bytes() const {
  std::size_t bytes = messages_.capacity() * sizeof(Message) + table_.capacity() * sizeof(std::uint32_t) +
                      wide_.capacity() * sizeof(wide_[0]);
  for (const auto& [hash, list] : copies_) bytes += 48 + list.capacity() * sizeof(Copy);
  return bytes;
}

std::pair<std::size_t, std::size_t> UsageLedger::countedRange(Instant horizon, Instant latest) const {
  auto later = [](Instant t, const Message& m) { return t < m.time; };
  auto first = std::upper_bound(messages_.begin(), messages_.end(), horizon, later);
  auto last = std::upper_bound(first, messages_.end(), latest, later);
  return {static_cast<std::size_t>(first - messages_.begin()), static_cast<std::size_t>(last - messages_.begin())};
}

void UsageLedger::countsOf(const Message& m, double out[4]) const {
  if (m.flags & kWideCounts) {
    const auto& w = wide_[m.counts[0]];
    for (int i = 0; i < 4; ++i) out[i] = w[static_cast<std::size_t>(i)];
    return;
  }
  for (int i = 0; i < 4; ++i) out[i] = m.counts[i];
}

double UsageLedger::weigh(const double counts[4]) const {
  double weighted = counts[0] * weights_[0] + counts[1] * weights_[1] + counts[2] * weights_[2] +
                    counts[3] * weights_[3];
  return std::isfinite(weighted) ? weighted : 0;
}

void UsageLedger::storeCounts(Message& m, const double counts[4]) {
  m.weighted = weigh(counts);
  if (m.flags & kWideCounts) {
    auto& w = wide_[m.counts[0]];
    for (int i = 0; i < 4; ++i) w[static_cast<std::size_t>(i)] = counts[i];
    return;
  }
  bool whole = true;
  for (int i = 0; i < 4; ++i)
    whole = whole && counts[i] <= 4294967295.0 && counts[i] == std::floor(counts[i]);
  if (whole) {
    for (int i = 0; i < 4; ++i) m.counts[i] = static_cast<std::uint32_t>(counts[i]);
    return;
  }
  m.flags |= kWideCounts;
  m.counts[0] = static_cast<std::uint32_t>(wide_.size());
  wide_.push_back({counts[0], counts[1], counts[2], counts[3]});
}

std::uint16_t UsageLedger::internModel(std::string_view lowered) {
  if (lowered.empty()) return 0;
  auto it = modelIndex_.find(std::string(lowered));
  if (it != modelIndex_.end()) return it->second;
  if (models_.size() >= kMaxModels) return 0;
  auto index = static_cast<std::uint16_t>(models_.size());
  models_.emplace_back(lowered);
  modelScoped_.push_back(isScoped(lowered));
  modelIndex_.emplace(std::string(lowered), index);
  return index;
}

std::uint16_t UsageLedger::modelIndexOf(std::string_view raw) {
  if (raw.empty()) return 0;
  // The lines of one file nearly always name one model.
  if (raw == lastRawModel_ && !lastRawModel_.empty()) return lastModelIndex_;
  lastRawModel_.assign(raw);
  lastModelIndex_ = internModel(lowerModel(raw));
  return lastModelIndex_;
}

std::uint32_t* UsageLedger::slotAt(std::size_t index) {
  const std::size_t mask = table_.size() - 1;
  std::size_t i = slotOf(messages_[index].idHash, mask);
  while (table_[i] != index + 1) i = (i + 1) & mask;
  return &table_[i];
}

std::uint32_t* UsageLedger::slotFor(std::uint64_t idHash) {
  const std::size_t mask = table_.size() - 1;
  std::size_t i = slotOf(idHash, mask);
  while (table_[i] && messages_[table_[i] - 1].idHash != idHash) i = (i + 1) & mask;
  return &table_[i];
}

void UsageLedger::rehash(std::size_t capacity) {
  std::size_t size = 16;
  while (size < capacity * 2) size *= 2;
  table_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t k = 0; k < messages_.size(); ++k) {
    std::size_t i = slotOf(messages_[k].idHash, mask);
    while (table_[i]) i = (i + 1) & mask;
    table_[i] = static_cast<std::uint32_t>(k + 1);
  }
}

bool UsageLedger::rehashDistinct() {
  std::size_t size = 16;
  while (size < messages_.size() * 2) size *= 2;
  table_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t k = 0; k < messages_.size(); ++k) {
    const std::uint64_t id = messages_[k].idHash;
    std::size_t i = slotOf(id, mask);
    for (; table_[i]; i = (i + 1) & mask)
      if (messages_[table_[i] - 1].idHash == id) return false;
    table_[i] = static_cast<std::uint32_t>(k + 1);
  }
  return true;
}

void UsageLedger::orderMessages() {
  // The table itself is kept in time order, so a computation walks it front
  // to back; messages added since the last computation wait at its end.
  auto before = [](const Message& a, const Message& b) {
    return a.time < b.time || (a.time == b.time && a.idHash < b.idHash);
  };
  if (!orderValid_ || !keepOrder_) {
    std::sort(messages_.begin(), messages_.end(), before);
    rehash(messages_.size());
  } else if (sorted_ < messages_.size()) {
    const auto mid = messages_.begin() + static_cast<std::ptrdiff_t>(sorted_);
    // Only the messages from where the earliest new one belongs move;
    // appended replies are usually the latest, so that is a short stretch.
    const Message& earliest = *std::min_element(mid, messages_.end(), before);
    const std::size_t start = static_cast<std::size_t>(
        std::upper_bound(messages_.begin(), mid, earliest, before) - messages_.begin());
    if ((messages_.size() - start) * 4 > messages_.size()) {
      std::sort(mid, messages_.end(), before);
      std::inplace_merge(messages_.begin() + static_cast<std::ptrdiff_t>(start), mid, messages_.end(), before);
      rehash(messages_.size());
    } else {
      // Each moved message's slot is found while the table still matches.
      const std::size_t count = messages_.size() - start;
      std::vector<std::uint32_t*> slots(count);
      std::vector<std::uint32_t> from(count);
      for (std::size_t k = 0; k < count; ++k) {
        slots[k] = slotAt(start + k);
        from[k] = static_cast<std::uint32_t>(start + k);
      }
      auto fromBefore = [&](std::uint32_t x, std::uint32_t y) { return before(messages_[x], messages_[y]); };
      const auto fromMid = from.begin() + static_cast<std::ptrdiff_t>(sorted_ - start);
      std::sort(fromMid, from.end(), fromBefore);
      std::inplace_merge(from.begin(), fromMid, from.end(), fromBefore);
      std::vector<Message> moved(count);
      for (std::size_t k = 0; k < count; ++k) moved[k] = messages_[from[k]];
      for (std::size_t k = 0; k < count; ++k) {
        messages_[start + k] = moved[k];
        *slots[from[k] - start] = static_cast<std::uint32_t>(start + k + 1);
      }
    }
  }
  sorted_ = messages_.size();
  orderValid_ = true;
}

void UsageLedger::combine(Message& m, const std::vector<Copy>& copies, Instant horizon) {
  // The copies newer than the horizon count; when none does, the message
  // keeps its earliest time, which leaves it uncounted.
  Instant time = kNever;
  double counts[4] = {0, 0, 0, 0};
  std::uint16_t model = 0;
  bool any = false;
  for (const Copy& c : copies)
    if (c.time > horizon) any = true;
  for (const Copy& c : copies) {
    if (any && !(c.time > horizon)) continue;
    if (c.time < time || (c.time == time && model == 0)) {
      time = c.time;
      if (c.model) model = c.model;
    }
    if (!model) model = c.model;
    for (int i = 0; i < 4; ++i) counts[i] = std::max(counts[i], c.counts[i]);
  }
  if (m.time != time) orderValid_ = false;
  m.time = time;
  m.model = model;
  storeCounts(m, counts);
}

void UsageLedger::combineCopies(Instant horizon) {
  if (copies_.empty()) return;
  if (!keepOrder_) copiesChanged_ = true;
  if (!copiesChanged_ && horizon >= copiesHorizon_ && horizon < nextCopyExpiry_) return;
  nextCopyExpiry_ = kNever;
  for (const auto& [hash, list] : copies_) {
    std::uint32_t slot = *slotFor(hash);
    if (!slot) continue;
    combine(messages_[slot - 1], list, horizon);
    for (const Copy& c : list)
      if (c.time > horizon) nextCopyExpiry_ = std::min(nextCopyExpiry_, c.time);
  }
  copiesHorizon_ = horizon;
  copiesChanged_ = false;
}

bool UsageLedger::addLine(std::uint32_t file, std::uint64_t idHash, Instant time, const double counts[4],
                          std::string_view model) {
  if ((messages_.size() + 1) * 2 > table_.size()) rehash(messages_.size() + 1);
  std::uint32_t* slot = slotFor(idHash);
  auto newMessage = [&](Message& m) {
    m.idHash = idHash;
    m.time = time;
    m.latest = time;
    m.file = file;
    m.flags = 0;
    m.model = modelIndexOf(model);
    storeCounts(m, counts);
  };
  if (!*slot) {
    messages_.emplace_back();
    newMessage(messages_.back());
    *slot = static_cast<std::uint32_t>(messages_.size());
    return true;
  }
  Message& m = messages_[*slot - 1];
  if (m.flags & kRemoved) {
    // Its file was truncated or dropped in this computation; it stands anew.
    newMessage(m);
    orderValid_ = false;
    return true;
  }
  if (m.file == file) {
    double merged[4];
    countsOf(m, merged);
    for (int i = 0; i < 4; ++i) merged[i] = std::max(merged[i], counts[i]);
    storeCounts(m, merged);
    if (time < m.time) {
      m.time = time;
      orderValid_ = false;
    }
    m.latest = std::max(m.latest, time);
    if (!m.model && !model.empty()) m.model = modelIndexOf(model);
    return false;
  }
  // The message stands in another file too (a forked or copied session):
  // keep each file's lines apart, so either file can go on its own.
  std::vector<Copy>& list = copies_[idHash];
  if (m.file != kManyFiles) {
    Copy first{m.file, m.time, m.latest, {}, m.model};
    countsOf(m, first.counts);
    list.push_back(first);
    m.file = kManyFiles;
  }
  copiesChanged_ = true;
  for (Copy& c : list) {
    if (c.file != file) continue;
    for (int i = 0; i < 4; ++i) c.counts[i] = std::max(c.counts[i], counts[i]);
    c.time = std::min(c.time, time);
    c.latest = std::max(c.latest, time);
    if (!c.model && !model.empty()) c.model = modelIndexOf(model);
    return false;
  }
  Copy added{file, time, time, {counts[0], counts[1], counts[2], counts[3]}, modelIndexOf(model)};
  list.push_back(added);
  return true;
}

void UsageLedger::forgetFiles(const std::unordered_set<std::uint32_t>& files) {
  if (files.empty()) return;
  removed_ = true;
  bool any = false;
  for (Message& m : messages_) {
    if (m.file != kManyFiles) {
      if (files.count(m.file)) {
        m.flags |= kRemoved;
        any = true;
      }
    } else {
      auto it = copies_.find(m.idHash);
      if (it == copies_.end()) continue;
      auto& list = it->second;
      auto removed = std::erase_if(list, [&files](const Copy& c) { return files.count(c.file) != 0; });
      if (!removed) continue;
      any = true;
      copiesChanged_ = true;
      if (list.empty()) {
        copies_.erase(it);
        m.flags |= kRemoved;
      } else if (list.size() == 1) {
        // One file left: the message is that file's again.
        const Copy c = list.front();
        copies_.erase(it);
        if (m.time != c.time) orderValid_ = false;
        m.file = c.file;
        m.time = c.time;
        m.latest = c.latest;
        m.model = c.model;
        storeCounts(m, c.counts);
      }
    }
  }
  if (any) orderValid_ = false;
}

void UsageLedger::compact(Instant horizon) {
  // Drops removed messages and those behind `horizon`, and renumbers the rest.
  std::vector<Message> kept;
  std::vector<std::array<double, 4>> wide;
  kept.reserve(messages_.size());
  for (const Message& m : messages_) {
    if ((m.flags & kRemoved) || !(m.time > horizon)) {
      if (m.file == kManyFiles) copies_.erase(m.idHash);
      continue;
    }
    kept.push_back(m);
    if (m.flags & kWideCounts) {
      kept.back().counts[0] = static_cast<std::uint32_t>(wide.size());
      wide.push_back(wide_[m.counts[0]]);
    }
  }
  messages_ = std::move(kept);
  wide_ = std::move(wide);
  sorted_ = 0;
  orderValid_ = false;
  rehash(messages_.size());
}

}  // namespace qs
