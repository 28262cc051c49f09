#pragma once

#include <QColor>
#include <QWidget>

#include "core/SessionInfo.h"

namespace qs {

class TextLabel;

// One line of the activity log: a dot and the event's label on at most two lines.
class LogEntryView : public QWidget {
  Q_OBJECT

 public:
  explicit LogEntryView(const LogEvent& event, QWidget* parent = nullptr);
  void setEvent(const LogEvent& event);
  TextLabel* label() const { return label_; }
  QColor dotColor() const { return dotColor_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TextLabel* label_;
  QColor dotColor_;
};

}  // namespace qs
