#pragma once

#include <QWidget>

#include "core/NotchMetrics.h"

namespace qs {

class ActivityBeacon;
class AppState;
class SymbolView;
class TextLabel;
class UsageWindowView;
class WorkingSpinner;

// The thin bar the user sees most of the time: five-hour usage and a
// working spinner on the left wing, weekly usage and the activity beacon on
// the right wing.
class CollapsedBar : public QWidget {
  Q_OBJECT

 public:
  CollapsedBar(AppState& state, const NotchMetrics& metrics, QWidget* parent = nullptr);

  long long workingCount() const;
  long long waitingCount() const;
  long long permissionCount() const;
  static QString scopedText(const std::string& scopedLabel, int percent);
  // "Fable weekly limit: 37% used": what the letter of the scoped figure stands for.
  static QString scopedToolTip(const std::string& scopedLabel, int percent);

  QWidget* leftWing() const { return left_; }
  QWidget* rightWing() const { return right_; }
  WorkingSpinner* spinner() const { return spinner_; }
  SymbolView* sparkle() const { return sparkle_; }
  UsageWindowView* fiveHourView() const { return fiveHour_; }
  UsageWindowView* weeklyView() const { return weekly_; }
  TextLabel* scopedLabel() const { return scoped_; }
  ActivityBeacon* beacon() const { return beacon_; }
  QSize sizeHint() const override;

 public slots:
  void refresh();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  // Three-digit figures do not fit the wing: the scoped figure loses its
  // per cent sign, then the spacing tightens, then the scoped figure goes.
  void fitRightWing();
  AppState& state_;
  NotchMetrics metrics_;
  QWidget* left_;
  QWidget* right_;
  WorkingSpinner* spinner_;
  SymbolView* sparkle_;
  UsageWindowView* fiveHour_;
  UsageWindowView* weekly_;
  TextLabel* scoped_;
  ActivityBeacon* beacon_;
};

}  // namespace qs
