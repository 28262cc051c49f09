#pragma once

#include "ui/SessionRow.h"
#include "ui/ProgressBar.h"

namespace qs {

class Badge;
class Surface;
class SymbolView;
class TextLabel;

// The large row of the most relevant session: what it does, what the user
// last asked, its todo progress and its badges.
class PrimarySessionRow : public SessionRow {
  Q_OBJECT

 public:
  PrimarySessionRow(AppState& state, const SessionInfo& session, QWidget* parent = nullptr);

  SymbolView* icon() const { return icon_; }
  TextLabel* titleLabel() const { return title_; }
  TextLabel* promptLabel() const { return prompt_; }
  TextLabel* activityLabel() const { return activity_; }
  QWidget* todoRow() const { return todoRow_; }
  TextLabel* todoLabel() const { return todoText_; }
  ProgressBar* todoBar() const { return todoBar_; }
  Badge* terminalBadge() const { return terminal_; }

 protected:
  void refresh() override;

 private:
  SymbolView* icon_;
  TextLabel* title_;
  TextLabel* prompt_;
  TextLabel* activity_;
  QWidget* todoRow_;
  ProgressBar* todoBar_;
  TextLabel* todoText_;
  Badge* terminal_;
};


}  // namespace qs
