#include "ui/PlanCard.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/AppState.h"
#include "ui/Badge.h"
#include "ui/InlineMarkdown.h"
#include "ui/SessionDetailView.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

namespace qs {

PlanCard::PlanCard(const SessionInfo& session, const QString& plan, std::function<void()> onJump, QWidget* parent)
    : ClickableSurface(Qt::transparent, 12, parent),
      onJump_(std::move(onJump)),
      frame_(this, Theme::accentOrange(), 0.35, QStringLiteral("map.fill"), QStringLiteral("Plan ready for review")) {
  badge_ = new Badge(QString::fromStdString(session.projectName), this);
  frame_.header()->addWidget(badge_, 0, Qt::AlignVCenter);
  box_ = new Surface(Theme::cardBackground(), 8, this);
  auto* boxLayout = new QVBoxLayout(box_);
  boxLayout->setContentsMargins(8, 8, 8, 8);
  text_ = new PlanTextView(box_);
  boxLayout->addWidget(text_);
  frame_.column()->addWidget(box_);
  hint_ = new TextLabel(QStringLiteral("Approve in the terminal — click to jump"), Theme::font(10),
                        Theme::textTertiary(), TextLabel::Mode::Elided, this);
  frame_.column()->addWidget(hint_);
  setPlan(session, plan);
  auto jump = [this] {
    if (onJump_) onJump_();
  };
  connect(this, &ClickableSurface::clicked, this, jump);
  connect(text_, &PlanTextView::clicked, this, jump);
}

void PlanCard::setPlan(const SessionInfo& session, const QString& plan) {
  badge_->setText(QString::fromStdString(session.projectName));
  text_->setPlan(plan);
  setAccessibleName(QStringLiteral("Plan ready for review for ") + QString::fromStdString(session.title) +
                    QStringLiteral(": jump to its terminal to approve"));
  setAccessibleDescription(plan);
}

}  // namespace qs
