#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "core/UsageSnapshot.h"

namespace qs {

class ClickableSurface;
class TextLabel;

// The expanded panel's bottom line: raw weighted-token counts and the quit button.
class UsageFooter : public QWidget {
  Q_OBJECT

 public:
  explicit UsageFooter(const UsageSnapshot& usage, QWidget* parent = nullptr);
  void setUsage(const UsageSnapshot& usage);
  // What the quit button does; by default it ends the application.
  void setQuitAction(std::function<void()> quit) { quit_ = std::move(quit); }

  static QString footerText(const UsageSnapshot& usage);

  TextLabel* textLabel() const { return text_; }
  ClickableSurface* quitButton() const { return quitButton_; }

 private:
  UsageSnapshot usage_;
  TextLabel* text_;
  ClickableSurface* quitButton_;
  std::function<void()> quit_;
};

}  // namespace qs
