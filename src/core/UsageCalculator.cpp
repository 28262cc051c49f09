#include "core/UsageCalculator.h"

#include <algorithm>
#include <tuple>

#include "core/UsageCache.h"

namespace qs {

UsageCalculator::UsageCalculator() : UsageCalculator(Options{}) {}
UsageCalculator::UsageCalculator(Options options)
    : options_(std::move(options)),
      ledger_(options_.keepMergedSamples),
      reader_(ledger_, TranscriptTreeReader::Options{options_.readChunk, options_.threads}) {}

UsageSnapshot UsageCalculator::compute(const Settings& settings, Instant now) {
  const Instant horizon = now - kHorizon;
  bool fromCache = false;
  if (!cacheTried_) {
    cacheTried_ = true;
    fromCache = !options_.cachePath.empty() && UsageCache::load(*this, options_.cachePath, settings.claudeRoot, horizon);
    startedFromCache_ = fromCache;
  }
  ledger_.setWeights(settings, fromCache);
  reader_.scan(settings.claudeRoot, horizon);
  if (fromCache) reader_.dropUnmatched();
  if (ledger_.settle(horizon)) reader_.recount();
  const std::vector<UsageLedger::Message>& messages = ledger_.messages();

  // A timestamp far ahead of the clock would otherwise start a block that
  // never ends (the block start only moves forwards).
  const Instant latest = now + kBlock;
  auto [first, last] = ledger_.countedRange(horizon, latest);
  if (ledger_.prune(horizon, first)) {
    reader_.recount();
    std::tie(first, last) = ledger_.countedRange(horizon, latest);
  }

  const std::optional<Instant> reset = UsageWindows::nextWeeklyReset(settings.weeklyResetDate, now);
  const Instant weekStart = reset ? *reset - kWeek : now - kWeek;
  const std::optional<double> weeklyResetsIn =
      reset ? std::optional<double>(*reset - now) : std::nullopt;
  double weekly = 0, scoped = 0;
  UsageWindows::BlockChain chain;
  // With a block start kept from before, it moves on in the same pass.
  const bool advancing = currentBlockStart_.has_value();
  UsageWindows::BlockAdvance advance{advancing ? *currentBlockStart_ : 0};
  for (std::size_t k = first; k < last; ++k) {
    const UsageLedger::Message& m = messages[k];
    const double w = m.weighted;
    chain.add(m.time, w);
    if (advancing) advance.add(m.time);
    if (m.time > weekStart && m.time <= now) {
      weekly += w;
      if (ledger_.scoped(m.model)) scoped += w;
    }
  }
  const auto [chainStart, peak] = chain.result();
  // A start taken from the chain is the start of its last block, which no
  // later sample moves on.
  currentBlockStart_ = advancing ? std::optional<Instant>(advance.start) : chainStart;

  double fiveHour = 0;
  std::optional<double> fiveHourResetsIn;
  blockSamples_.clear();
  if (currentBlockStart_ && now < *currentBlockStart_ + kBlock) {
    const Instant begin = *currentBlockStart_, end = begin + kBlock;
    auto it = std::lower_bound(messages.begin() + static_cast<std::ptrdiff_t>(first),
                               messages.begin() + static_cast<std::ptrdiff_t>(last), begin,
                               [](const UsageLedger::Message& m, Instant t) { return m.time < t; });
    for (; it != messages.begin() + static_cast<std::ptrdiff_t>(last) && it->time < end; ++it) {
      fiveHour += it->weighted;
      blockSamples_.emplace_back(it->time, it->weighted);
    }
    fiveHourResetsIn = end - now;
  }

  UsageSnapshot snapshot;
  snapshot.fiveHour = UsageWindow{fiveHour, std::max({settings.fiveHourLimit, peak, fiveHour}),
                                  fiveHourResetsIn, std::nullopt};
  snapshot.weekly = UsageWindow{weekly, std::max(settings.weeklyLimit, weekly), weeklyResetsIn,
                                std::nullopt};
  snapshot.weeklyFable = UsageWindow{scoped, std::max(settings.weeklyFableLimit, scoped),
                                     weeklyResetsIn, std::nullopt};
  snapshot.scopedLabel = "Fable";
  snapshot.computedAt = now;
  // A panel writes what changed now and then; a one-shot run at its end.
  if (!options_.cachePath.empty() && reader_.changed() &&
      (now - lastCacheSave_ >= kCacheSaveInterval || now < lastCacheSave_)) {
    lastCacheSave_ = now;
    reader_.clearChanged();
    UsageCache::save(*this, options_.cachePath, settings.claudeRoot, horizon);
  }
  return snapshot;
}

std::vector<UsageCalculator::Sample> UsageCalculator::samples(const Settings& settings,
                                                              Instant now) const {
  std::vector<Sample> out;
  if (!ledger_.ordered()) return out;
  const auto [first, last] = ledger_.countedRange(now - kHorizon, now + kBlock);
  out.reserve(last - first);
  for (std::size_t k = first; k < last; ++k) {
    const UsageLedger::Message& m = ledger_.messages()[k];
    out.push_back(Sample{m.time, ledger_.weightOf(m, settings), ledger_.modelName(m.model)});
  }
  return out;
}

}  // namespace qs
