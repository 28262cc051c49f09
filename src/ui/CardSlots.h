#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "core/NotificationWatcher.h"
#include "core/SessionInfo.h"

namespace qs {

class AppState;

// How the expanded panel makes and refreshes the cards and the detail view
// it places. A make function may return null (nothing goes in the slot); an
// update function refreshes a widget it made, in place.
class CardSlots {
 public:
  virtual ~CardSlots() = default;

  virtual QWidget* makeCompletionCard(AppState&, const SessionInfo&) { return nullptr; }
  virtual void updateCompletionCard(QWidget*, const SessionInfo&) {}
  virtual QWidget* makeApproveCard(AppState&, const PermissionRequest&) { return nullptr; }
  virtual void updateApproveCard(QWidget*, const PermissionRequest&) {}
  virtual QWidget* makeAskCard(AppState&, const SessionInfo&, const AskQuestion&) { return nullptr; }
  virtual void updateAskCard(QWidget*, const SessionInfo&, const AskQuestion&) {}
  virtual QWidget* makePlanCard(const SessionInfo&, const QString& plan, std::function<void()> onJump) {
    return nullptr;
  }
  virtual void updatePlanCard(QWidget*, const SessionInfo&, const QString& plan) {}
  // The detail view keeps its draft and focus across updates.
  virtual QWidget* makeDetailView(AppState&, const SessionInfo&) { return nullptr; }
  virtual void updateDetailView(QWidget*, const SessionInfo&) {}

  // The program's own cards and detail view.
  static std::shared_ptr<CardSlots> standard();
};

}  // namespace qs
