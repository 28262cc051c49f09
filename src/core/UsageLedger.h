#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "core/Settings.h"

namespace qs {

// The table of assistant messages the usage windows count, fed line by line.
//
// Claude Code writes a streamed reply as several lines with one message id,
// the real output count only on the last; so a message counts once over all
// files, with the largest of each count over all its lines, at the earliest
// timestamp among them. A line read later (in a later computation or another
// file) updates the message already counted. Ids are held as 64-bit hashes
// and model names interned (the first 65535 distinct names; later ones count
// as unnamed), so a message costs under 64 bytes. Files are known by number
// only; a message found in several files keeps each file's lines apart, so
// either file can be forgotten on its own. Not thread-safe.
class UsageLedger {
 public:
  // Token counts as read: whole counts below 2^32 inline, any other value
  // (fractions, very large counts) in a side table, which the flag marks.
  struct Message {
    std::uint64_t idHash;
    Instant time;               // earliest line of the copies that count
    Instant latest;             // latest line of its only copy
    double weighted;            // with the weights of the latest computation
    std::uint32_t counts[4];    // input, output, cache creation, cache read
    std::uint32_t file;         // the file of its only copy, or kManyFiles
    std::uint16_t model;        // into the interned names
    std::uint16_t flags;
  };
  static constexpr std::uint32_t kManyFiles = 0xffffffffu;
  static constexpr std::uint16_t kWideCounts = 1;
  // Messages behind the horizon are dropped once there are this many of them.
  static constexpr std::size_t kPruneThreshold = 4096;

  // `keepOrder` off sorts the whole table at every settle() (same results, slower).
  explicit UsageLedger(bool keepOrder = true);

  // One line of message `idHash` in `file`; true when it is the message's
  // first line in that file.
  bool addLine(std::uint32_t file, std::uint64_t idHash, Instant time, const double counts[4],
               std::string_view rawModel);
  // What the files held no longer stands (truncated, replaced, aged out).
  void forgetFiles(const std::unordered_set<std::uint32_t>& files);

  // Weighs every message anew when the weights differ from the last ones (or `force`).
  void setWeights(const Settings& settings, bool force);
  // Makes the table ready to count at `horizon`: forgotten messages dropped,
  // copies combined, time order restored. True when messages were dropped,
  // so per-file counts must be taken anew.
  bool settle(Instant horizon);
  // Drops what is behind `horizon` once that is many messages (and at least
  // a quarter of all), so memory follows the horizon; true when it did.
  bool prune(Instant horizon, std::size_t first);

  // In (time, id hash) order after settle().
  const std::vector<Message>& messages() const { return messages_; }
  bool ordered() const { return sorted_ == messages_.size() && orderValid_; }
  // Positions of the first message newer than `horizon` and the first later than `latest`.
  std::pair<std::size_t, std::size_t> countedRange(Instant horizon, Instant latest) const;
  bool scoped(std::uint16_t model) const { return modelScoped_[model]; }
  const std::string& modelName(std::uint16_t model) const { return models_[model]; }
  double weightOf(const Message& m, const Settings& settings) const;
  // Calls `each` once for every (message, file) pair held.
  void forEachFileOf(const std::function<void(std::uint32_t)>& each) const;
  // Bytes held for the messages (table, index and side records).
  std::size_t bytes() const;

 private:
  friend class UsageCache;
  // A message's lines in one file, kept only for messages found in several files.
  struct Copy {
    std::uint32_t file;
    Instant time;
    Instant latest;
    double counts[4];
    std::uint16_t model;
  };

  std::uint16_t internModel(std::string_view lowered);
  std::uint16_t modelIndexOf(std::string_view raw);
  void countsOf(const Message& m, double out[4]) const;
  void storeCounts(Message& m, const double counts[4]);
  double weigh(const double counts[4]) const;
  std::uint32_t* slotFor(std::uint64_t idHash);
  std::uint32_t* slotAt(std::size_t index);  // the slot that holds message `index`
  void rehash(std::size_t capacity);
  bool rehashDistinct();  // false when two messages share an id
  void compact(Instant horizon);
  void combineCopies(Instant horizon);
  void combine(Message& m, const std::vector<Copy>& copies, Instant horizon);
  void orderMessages();

  bool keepOrder_;
  double weights_[4] = {0, 0, 0, 0};  // input, output, cache creation, cache read
  std::vector<Message> messages_;     // in time order up to sorted_
  std::vector<std::uint32_t> table_;  // open addressing: message index + 1, 0 for empty
  std::size_t sorted_ = 0;            // messages_[0, sorted_) are in (time, id hash) order
  bool orderValid_ = true;            // false: some message time moved, sort anew
  std::vector<std::array<double, 4>> wide_;  // counts of messages flagged kWideCounts
  std::unordered_map<std::uint64_t, std::vector<Copy>> copies_;  // by id hash
  bool copiesChanged_ = false;
  bool removed_ = false;          // some message is flagged removed
  Instant copiesHorizon_ = 0;     // the horizon the copies were last combined for
  Instant nextCopyExpiry_ = 0;    // the earliest copy time after that horizon
  std::vector<std::string> models_;
  std::vector<bool> modelScoped_;
  std::unordered_map<std::string, std::uint16_t> modelIndex_;
  std::string lastRawModel_;
  std::uint16_t lastModelIndex_ = 0;
};

}  // namespace qs
