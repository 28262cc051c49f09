#include "ui/CardSlots.h"

#include "ui/Cards.h"
#include "ui/SessionDetailView.h"

namespace qs {

namespace {

class ProgramCards : public CardSlots {
 public:
  QWidget* makeCompletionCard(AppState& state, const SessionInfo& s) override {
    return new CompletionCard(state, s);
  }
  void updateCompletionCard(QWidget* w, const SessionInfo& s) override {
    static_cast<CompletionCard*>(w)->setSession(s);
  }
  QWidget* makeApproveCard(AppState& state, const PermissionRequest& r) override {
    return new ApproveCard(state, r);
  }
  void updateApproveCard(QWidget* w, const PermissionRequest& r) override {
    static_cast<ApproveCard*>(w)->setRequest(r);
  }
  QWidget* makeAskCard(AppState& state, const SessionInfo& s, const AskQuestion& ask) override {
    return new AskCard(state, s, ask);
  }
  void updateAskCard(QWidget* w, const SessionInfo& s, const AskQuestion& ask) override {
    static_cast<AskCard*>(w)->setSession(s, ask);
  }
  QWidget* makePlanCard(const SessionInfo& s, const QString& plan, std::function<void()> onJump) override {
    return new PlanCard(s, plan, std::move(onJump));
  }
  void updatePlanCard(QWidget* w, const SessionInfo& s, const QString& plan) override {
    static_cast<PlanCard*>(w)->setPlan(s, plan);
  }
  QWidget* makeDetailView(AppState& state, const SessionInfo& s) override {
    return new SessionDetailView(state, s);
  }
  void updateDetailView(QWidget* w, const SessionInfo& s) override {
    static_cast<SessionDetailView*>(w)->setSession(s);
  }
};

}  // namespace

std::shared_ptr<CardSlots> CardSlots::standard() { return std::make_shared<ProgramCards>(); }

}  // namespace qs
