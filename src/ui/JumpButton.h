#pragma once

#include <functional>

#include "ui/ClickableSurface.h"

namespace qs {

// The small square that raises a session's terminal.
class JumpButton : public ClickableSurface {
  Q_OBJECT

 public:
  explicit JumpButton(std::function<void()> action, QWidget* parent = nullptr);
  void setAction(std::function<void()> action) { action_ = std::move(action); }

 private:
  std::function<void()> action_;
};

}  // namespace qs
