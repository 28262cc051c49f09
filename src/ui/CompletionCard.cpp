#include "ui/CompletionCard.h"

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

#include "ui/CardLayout.h"

namespace qs {

using CardLayout::row;
using CardLayout::wrapped;

CompletionCard::CompletionCard(AppState& state, const SessionInfo& session, QWidget* parent)
    : ClickableSurface(Theme::withOpacity(Theme::accentGreen(), 0.10), 10, parent), state_(state), session_(session) {
  auto* layout = row(this, 8, QMargins(10, 8, 10, 8));
  layout->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 13, Theme::accentGreen(), this), 0,
                    Qt::AlignVCenter);
  auto* texts = new QVBoxLayout();
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(1);
  title_ = new TextLabel(QString(), Theme::font(12, QFont::DemiBold), Theme::textPrimary(), TextLabel::Mode::Elided, this);
  title_->setKeptWidth(260);
  subtitle_ = new TextLabel(QStringLiteral("Finished — click to jump"), Theme::font(11, QFont::Medium),
                            Theme::accentGreen(), TextLabel::Mode::Elided, this);
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  layout->addLayout(texts, 1);
  badge_ = new Badge(QString(), this);
  layout->addWidget(badge_, 0, Qt::AlignVCenter);
  layout->addWidget(new SymbolView(QStringLiteral("arrow.up.right"), 10, Theme::accentGreen(), this), 0,
                    Qt::AlignVCenter);
  connect(this, &ClickableSurface::clicked, this, [this] {
    const SessionInfo s = session_;
    state_.jump(s);
  });
  setSession(session);
}

void CompletionCard::setSession(const SessionInfo& session) {
  session_ = session;
  title_->setText(QString::fromStdString(session.title));
  badge_->setText(QString::fromStdString(session.projectName));
  setAccessibleName(QString::fromStdString(session.title) + QStringLiteral(" finished: jump to its terminal"));
}

}  // namespace qs
