#include "ui/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "ui/ApproveCard.h"
#include "ui/AskCard.h"
#include "ui/Badge.h"
#include "ui/CardButton.h"
#include "ui/ClickableSurface.h"
#include "ui/SessionRow.h"
#include "ui/TextLabel.h"

namespace qs {

namespace {

class AccessibleView : public QAccessibleWidget {
 public:
  AccessibleView(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

  QString text(QAccessible::Text t) const override {
    QString own = QAccessibleWidget::text(t);
    if (t != QAccessible::Name || !own.isEmpty()) return own;
    // Unnamed: what the widget shows, else its tooltip.
    if (auto* label = qobject_cast<TextLabel*>(widget())) return label->text();
    if (auto* badge = qobject_cast<Badge*>(widget())) return badge->text();
    if (auto* button = qobject_cast<CardButton*>(widget()))
      if (button->title()) return button->title()->text();
    return widget()->toolTip();
  }

  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (pressable()) names.prepend(pressAction());
    return names;
  }

  void doAction(const QString& action) override {
    if (action != pressAction() || !pressable()) return QAccessibleWidget::doAction(action);
    if (auto* clickable = qobject_cast<ClickableSurface*>(widget())) clickable->click();
    else if (auto* row = qobject_cast<SessionRow*>(widget())) row->toggleSelected();
  }

 private:
  bool pressable() const {
    return qobject_cast<ClickableSurface*>(widget()) || qobject_cast<SessionRow*>(widget());
  }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
  auto* w = qobject_cast<QWidget*>(object);
  if (!w) return nullptr;
  // Most specific first: the cards are surfaces, some cards are clickable.
  if (qobject_cast<ApproveCard*>(w) || qobject_cast<AskCard*>(w)) return new AccessibleView(w, QAccessible::Grouping);
  if (qobject_cast<SessionRow*>(w)) return new AccessibleView(w, QAccessible::ListItem);
  if (qobject_cast<ClickableSurface*>(w)) return new AccessibleView(w, QAccessible::Button);
  if (qobject_cast<TextLabel*>(w) || qobject_cast<Badge*>(w)) return new AccessibleView(w, QAccessible::StaticText);
  return nullptr;
}

}  // namespace

void Accessibility::install() {
  static const bool installed = [] {
    QAccessible::installFactory(factory);
    return true;
  }();
  (void)installed;
}

}  // namespace qs
