#pragma once

#include "ui/SessionRow.h"

namespace qs {

class Badge;
class StatusDot;
class TextLabel;

// The one-line row of every session after the first.
class CompactSessionRow : public SessionRow {
  Q_OBJECT

 public:
  CompactSessionRow(AppState& state, const SessionInfo& session, QWidget* parent = nullptr);

  StatusDot* dot() const { return dot_; }
  TextLabel* titleLabel() const { return title_; }
  // The API error the last turn ended with, after the title; hidden otherwise.
  TextLabel* errorLabel() const { return error_; }
  // The title keeps this much of the row however long the badges are.
  static constexpr int kTitleKeptWidth = 200;

 protected:
  void refresh() override;

 private:
  StatusDot* dot_;
  TextLabel* title_;
  TextLabel* error_;
};

}  // namespace qs
