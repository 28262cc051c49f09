#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

#include "core/UsageSnapshot.h"

namespace qs {

class TextLabel;

// One usage window as a short run of text: label, used percentage and,
// optionally, the time until it resets.
class UsageWindowView : public QWidget {
  Q_OBJECT

 public:
  UsageWindowView(const QString& label, const UsageWindow& window, bool showReset, bool compact,
                  std::optional<QColor> tint, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  void setWindow(const UsageWindow& window);
  // Width the view may take; the reset time is left out rather than cut when
  // it does not fit (a narrow wing of the collapsed bar).
  void setAvailableWidth(std::optional<int> width);

  // Red at 80 % or more (over any tint), else the tint, else orange from 50 %, else green.
  static QColor percentColor(const UsageWindow& window, const std::optional<QColor>& tint);
  static QString percentText(const UsageWindow& window);

  TextLabel* labelText() const { return label_; }
  TextLabel* percentLabel() const { return percent_; }
  TextLabel* resetLabel() const { return reset_; }

 private:
  void refresh();
  UsageWindow window_;
  bool showReset_;
  std::optional<QColor> tint_;
  std::optional<int> availableWidth_;
  TextLabel* label_;
  TextLabel* percent_;
  TextLabel* reset_;
};

}  // namespace qs
