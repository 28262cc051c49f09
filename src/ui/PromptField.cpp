#include "ui/PromptField.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include "app/AppState.h"
#include "core/Text.h"
#include "ui/ContextGauge.h"
#include "ui/PanelFocus.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"
#include "ui/WorkingSpinner.h"
#include "ui/SessionDetailView.h"

namespace qs {

// ---- PromptField ------------------------------------------------------------

PromptField::PromptField(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  // Only a click gives it focus: activating the panel must not start an edit.
  setFocusPolicy(Qt::ClickFocus);
  setFont(Theme::font(12));
  setPlaceholderText(QStringLiteral("Prompt this session…"));
  setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, Theme::textPrimary());
  pal.setColor(QPalette::PlaceholderText, Theme::textTertiary());
  pal.setColor(QPalette::Disabled, QPalette::Text, Theme::textSecondary());
  pal.setColor(QPalette::Highlight, Theme::withOpacity(Theme::accentBlue(), 0.5));
  pal.setColor(QPalette::HighlightedText, Theme::textPrimary());
  setPalette(pal);
  setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
}

void PromptField::mousePressEvent(QMouseEvent* event) {
  // The panel refuses keyboard focus until a field asks for it.
  PanelFocus::request();
  QLineEdit::mousePressEvent(event);
}

void PromptField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    clearFocus();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void PromptField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  emit focusChanged(true);
}

void PromptField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  emit focusChanged(false);
}

}  // namespace qs
