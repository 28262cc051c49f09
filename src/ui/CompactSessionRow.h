#pragma once

#include "ui/SessionRow.h"

namespace qs {

class Badge;
class JumpButton;
class ProcessChip;
class StatusDot;
class TextLabel;

// The one-line row of every session after the first.
class CompactSessionRow : public SessionRow {
  Q_OBJECT

 public:
  CompactSessionRow(AppState& state, const SessionInfo& session, QWidget* parent = nullptr);

  StatusDot* dot() const { return dot_; }
  TextLabel* titleLabel() const { return title_; }
  ProcessChip* chip() const { return chip_; }
  Badge* modelBadge() const { return model_; }
  Badge* projectBadge() const { return project_; }
  TextLabel* ageLabel() const { return age_; }
  JumpButton* jumpButton() const { return jump_; }

 protected:
  void refresh() override;
  void refreshAge() override;

 private:
  StatusDot* dot_;
  TextLabel* title_;
  ProcessChip* chip_;
  Badge* model_;
  Badge* project_;
  TextLabel* age_;
  JumpButton* jump_;
};

}  // namespace qs
