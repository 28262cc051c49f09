#include "ui/JumpButton.h"

#include <QHBoxLayout>

#include "ui/SymbolView.h"
#include "ui/Theme.h"

namespace qs {

JumpButton::JumpButton(std::function<void()> action, QWidget* parent)
    : ClickableSurface(Theme::badgeBackground(), 6, parent), action_(std::move(action)) {
  setFixedSize(22, 22);
  setToolTip(QStringLiteral("Jump to this session's terminal"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new SymbolView(QStringLiteral("arrow.up.right"), 10, Theme::textSecondary(), this),
                    0, Qt::AlignCenter);
  connect(this, &ClickableSurface::clicked, this, [this] {
    if (action_) action_();
  });
}

}  // namespace qs
