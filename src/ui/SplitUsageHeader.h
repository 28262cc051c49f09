#pragma once

#include <QHBoxLayout>
#include <QWidget>

#include "core/UsageSnapshot.h"

namespace qs {

class SymbolView;
class TextLabel;
class UsageWindowView;

// The expanded panel's top line: five-hour usage on the left, the weekly
// windows on the right, a pin mark between them while pinned.
class SplitUsageHeader : public QWidget {
  Q_OBJECT

 public:
  SplitUsageHeader(const UsageSnapshot& usage, bool pinned, QWidget* parent = nullptr);
  void setUsage(const UsageSnapshot& usage);
  void setPinned(bool pinned);

  UsageWindowView* fiveHourView() const { return fiveHour_; }
  UsageWindowView* weeklyView() const { return weekly_; }
  UsageWindowView* scopedView() const { return scoped_; }  // null without a scoped window
  SymbolView* pinMark() const { return pin_; }
  TextLabel* weeklyResetLabel() const { return weeklyReset_; }
  // "limit ≈ 16:40 at this pace" while the five-hour window has a projection.
  TextLabel* projectionLabel() const { return projection_; }
  static QString projectionText(const UsageWindow& window);

 private:
  void rebuildScoped();
  UsageSnapshot usage_;
  UsageWindowView* fiveHour_;
  TextLabel* projection_;
  SymbolView* pin_;
  UsageWindowView* weekly_;
  UsageWindowView* scoped_ = nullptr;
  TextLabel* weeklyReset_;
  QHBoxLayout* right_;
};

}  // namespace qs
