#include "ui/PlanTextView.h"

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
#include "ui/PlanMarkdown.h"
#include "ui/SessionDetailView.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

namespace qs {

PlanTextView::PlanTextView(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setContextMenuPolicy(Qt::NoContextMenu);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::IBeamCursor);
  viewport()->setCursor(Qt::IBeamCursor);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, Theme::textSecondary());
  pal.setColor(QPalette::Highlight, Theme::withOpacity(Theme::accentBlue(), 0.45));
  pal.setColor(QPalette::HighlightedText, Theme::textPrimary());
  setPalette(pal);
  // A thin dark indicator that stays visible while the text can scroll.
  verticalScrollBar()->setStyleSheet(QStringLiteral(
      "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
      "QScrollBar::handle:vertical { background: rgba(255,255,255,70); border-radius: 3px; min-height: 20px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  viewport()->installEventFilter(this);
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          [this] { fitHeight(); });
}

void PlanTextView::setPlan(const QString& markdown) {
  if (markdown == plan_ && !document()->isEmpty()) return;
  plan_ = markdown;
  PlanMarkdown::render(*document(), markdown.toStdString(), Theme::font(11.5), Theme::textSecondary(),
                       Theme::accentBlue(), Theme::background());
  // Rendering leaves the cursor at the end; a plan is read from its top.
  setTextCursor(QTextCursor(document()));
  verticalScrollBar()->setValue(0);
  fitHeight();
}

int PlanTextView::contentHeight() const {
  return int(std::ceil(document()->size().height()));
}

QSize PlanTextView::sizeHint() const {
  return {QTextEdit::sizeHint().width(), std::min(kMaxHeight, std::max(contentHeight(), 1))};
}

QSize PlanTextView::minimumSizeHint() const { return {40, std::min(kMaxHeight, std::max(contentHeight(), 1))}; }

void PlanTextView::fitHeight() {
  const int h = std::min(kMaxHeight, std::max(contentHeight(), 1));
  if (minimumHeight() != h || maximumHeight() != h) setFixedHeight(h);
}

void PlanTextView::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  fitHeight();
}

bool PlanTextView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton) {
        pressed_ = true;
        pressAt_ = e->position().toPoint();
      }
    } else if (event->type() == QEvent::MouseButtonRelease) {
      auto* e = static_cast<QMouseEvent*>(event);
      const bool click = pressed_ && e->button() == Qt::LeftButton &&
                         (e->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance() &&
                         !textCursor().hasSelection();
      pressed_ = false;
      if (click) emit clicked();
    }
  }
  return QTextEdit::eventFilter(watched, event);
}

}  // namespace qs
