#pragma once

#include <QPointer>
#include <QWidget>

#include "core/SessionInfo.h"

class QVBoxLayout;

namespace qs {

class AppState;
class CardSlots;
class SessionRow;

// One session of the list: its row and, while it is selected, its detail view.
class SessionEntry : public QWidget {
  Q_OBJECT

 public:
  SessionEntry(AppState& state, CardSlots& cards, QWidget* parent);
  void present(const SessionInfo& session, bool primary, bool selected);
  SessionRow* row() const { return row_; }
  QWidget* detail() const { return detail_; }
  bool primary() const { return primary_; }

 private:
  AppState& state_;
  CardSlots& cards_;
  QWidget* rowBox_;
  QVBoxLayout* rowLayout_;
  QWidget* detailBox_;
  QVBoxLayout* detailLayout_;
  SessionRow* row_ = nullptr;
  QPointer<QWidget> detail_;
  bool primary_ = false;
};

}  // namespace qs
