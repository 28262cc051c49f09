#pragma once

// Small layout helpers shared by the request cards.

#include <QFont>
#include <QHBoxLayout>
#include <QMargins>

#include "ui/TextLabel.h"

namespace qs::CardLayout {

inline QHBoxLayout* row(QWidget* owner, int spacing, QMargins margins = {}) {
  auto* l = new QHBoxLayout(owner);
  l->setContentsMargins(margins);
  l->setSpacing(spacing);
  return l;
}

inline TextLabel* wrapped(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  return new TextLabel(text, font, color, TextLabel::Mode::Wrapped, parent);
}

}  // namespace qs::CardLayout
