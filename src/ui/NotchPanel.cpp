#include "ui/NotchPanel.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWindow>
#include "app/AppState.h"
#include "platform/PanelWindow.h"
#include "ui/RootView.h"
#include "ui/Theme.h"
#include "ui/NotchWindowController.h"

namespace qs {

// ---- NotchPanel ----------------------------------------------------------

NotchPanel::NotchPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Qt shows tooltips only in the active window, and this one is never active.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  setWindowTitle(QStringLiteral("Quillstone"));
  setObjectName(QStringLiteral("QuillstonePanel"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Theme::background());
  setPalette(pal);
}

void NotchPanel::enterEvent(QEnterEvent*) {
  if (onHover) onHover(true);
}

void NotchPanel::leaveEvent(QEvent*) {
  // The context menu grabs the pointer; that is not the pointer leaving.
  if (QApplication::activePopupWidget()) return;
  if (onHover) onHover(false);
}

bool NotchPanel::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate && onActiveChanged) onActiveChanged(true);
  if (event->type() == QEvent::WindowDeactivate && onActiveChanged) onActiveChanged(false);
  return QWidget::event(event);
}

}  // namespace qs
