#include "ui/ApproveCard.h"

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

ApproveCard::ApproveCard(AppState& state, const PermissionRequest& request, QWidget* parent)
    : Surface(Qt::transparent, 12, parent),
      state_(state),
      request_(request),
      frame_(this, Theme::accentOrange(), 0.4, QStringLiteral("shield.lefthalf.filled"), QStringLiteral("Permission")) {
  badge_ = new Badge(QString(), this);
  frame_.header()->addWidget(badge_, 0, Qt::AlignVCenter);
  close_ = new CardButton(Qt::transparent, 0, this);
  close_->setToolTip(QStringLiteral("Dismiss"));
  row(close_, 0)->addWidget(new SymbolView(QStringLiteral("xmark"), 9, Theme::textTertiary(), close_), 0,
                            Qt::AlignCenter);
  close_->setFixedSize(16, 16);
  frame_.header()->addWidget(close_, 0, Qt::AlignVCenter);
  connect(close_, &ClickableSurface::clicked, this, [this] {
    const PermissionRequest r = request_;
    state_.dismissPermission(r);
  });

  sessionTitle_ = new TextLabel(QString(), Theme::font(12, QFont::DemiBold), Theme::textPrimary(),
                                TextLabel::Mode::Elided, this);
  frame_.column()->addWidget(sessionTitle_);
  tool_ = new TextLabel(QString(), Theme::font(11.5, QFont::Medium, true), Theme::accentOrange(),
                        TextLabel::Mode::Elided, this);
  frame_.column()->addWidget(tool_);
  message_ = wrapped(QString(), Theme::font(12, QFont::Medium), Theme::textPrimary(), this);
  frame_.column()->addWidget(message_);

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  struct Choice {
    const char* title;
    int option;
    QColor color;
  };
  const Choice choices[] = {{"Allow", 1, Theme::accentGreen()},
                            {"Always", 2, Theme::accentBlue()},
                            {"Deny", 3, Theme::warningRed()}};
  for (const Choice& c : choices) {
    auto* button = new CardButton(Theme::withOpacity(c.color, 0.12), 7, this);
    auto* title = new TextLabel(QString::fromLatin1(c.title), Theme::font(11, QFont::DemiBold), c.color,
                                TextLabel::Mode::Natural, button);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    row(button, 0, QMargins(0, 6, 0, 6))->addWidget(title, 0, Qt::AlignCenter);
    button->setTitle(title);
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    buttons->addWidget(button, 1);
    const int option = c.option;
    connect(button, &ClickableSurface::clicked, this, [this, option] {
      const PermissionRequest r = request_;
      state_.respondToPermission(r, option);
    });
    buttons_.push_back(button);
  }
  frame_.column()->addLayout(buttons);
  setRequest(request);
}

void ApproveCard::setRequest(const PermissionRequest& request) {
  request_ = request;
  const auto& sessions = state_.sessions();
  auto asking = std::find_if(sessions.begin(), sessions.end(),
                             [&](const SessionInfo& s) { return s.sessionId == request.sessionId; });
  const bool known = asking != sessions.end();
  sessionTitle_->setVisible(known);
  badge_->setVisible(known);
  if (known) {
    sessionTitle_->setText(QString::fromStdString(asking->title));
    badge_->setText(QString::fromStdString(asking->projectName));
  }
  tool_->setVisible(request.tool.has_value());
  if (request.tool) tool_->setText(QString::fromStdString(*request.tool));
  message_->setText(QString::fromStdString(request.message));

  // "Allow Bash(rm -rf build) for Clean rebuild": what a screen reader says for each button.
  const QString subject = request.tool ? QString::fromStdString(*request.tool) : QStringLiteral("this request");
  const QString owner = known ? QStringLiteral(" for ") + QString::fromStdString(asking->title) : QString();
  const char* words[] = {"Allow", "Always allow", "Deny"};
  for (std::size_t i = 0; i < buttons_.size() && i < 3; ++i)
    buttons_[i]->setAccessibleName(QString::fromLatin1(words[i]) + QLatin1Char(' ') + subject + owner);
  close_->setAccessibleName(QStringLiteral("Dismiss ") + subject + owner);
  setAccessibleName(QStringLiteral("Permission request: ") + subject + owner);
  setAccessibleDescription(QString::fromStdString(request.message));
}

}  // namespace qs
