#include "core/UsageSnapshot.h"

#include <cmath>

namespace qs {

namespace {

// Written so that NaN lands on 0: a broken figure shows as unused, never as full.
double clampedFraction(double f) {
  if (!(f > 0)) return 0;
  return f > 1 ? 1 : f;
}

}  // namespace

double UsageWindow::fraction() const {
  if (officialFraction) return clampedFraction(*officialFraction);
  if (!(limit > 0)) return 0;
  return clampedFraction(weightedTokens / limit);
}

int UsageWindow::percent() const { return static_cast<int>(std::round(fraction() * 100)); }

UsageWindow UsageWindow::adopting(const std::optional<OfficialUsage::Limit>& official,
                                  Instant now) const {
  UsageWindow w = *this;
  if (!official) return w;
  w.officialFraction = official->fraction;
  if (official->resetsAt) {
    double left = *official->resetsAt - now;
    w.resetsIn = left < 0 ? 0 : left;
  }
  // The pace is our own estimate; it stands only while the official figures
  // leave room before their reset.
  if (w.projectedLimitAt && (w.fraction() >= 1 || (w.resetsIn && !(*w.projectedLimitAt < now + *w.resetsIn))))
    w.projectedLimitAt.reset();
  return w;
}

UsageSnapshot UsageSnapshot::applying(const std::optional<OfficialUsage>& official,
                                      Instant now) const {
  if (!official) return *this;
  double age = now - official->fetchedAt;
  if (!(age < 900)) return *this;
  UsageSnapshot s = *this;
  s.fiveHour = fiveHour.adopting(official->session, now);
  s.weekly = weekly.adopting(official->weekly, now);
  if (official->scoped) {
    s.weeklyFable = weeklyFable.value_or(weekly).adopting(official->scoped, now);
  } else if (official->weekly) {
    s.weeklyFable.reset();
  }
  if (official->scopedLabel && !official->scopedLabel->empty()) s.scopedLabel = *official->scopedLabel;
  return s;
}

}  // namespace qs
