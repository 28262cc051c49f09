#include "ui/RequestCardFrame.h"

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

RequestCardFrame::RequestCardFrame(Surface* card, const QColor& accent, double outlineOpacity,
                                   const QString& icon, const QString& caption)
    : outline_(Theme::withOpacity(accent, outlineOpacity)) {
  card->setOutline(outline_, 1);
  column_ = new QVBoxLayout(card);
  column_->setContentsMargins(10, 10, 10, 10);
  column_->setSpacing(8);
  header_ = new QHBoxLayout();
  header_->setContentsMargins(0, 0, 0, 0);
  header_->setSpacing(6);
  icon_ = new SymbolView(icon, 11, accent, card);
  caption_ = new TextLabel(caption, Theme::font(12, QFont::Bold), accent, TextLabel::Mode::Natural, card);
  header_->addWidget(icon_, 0, Qt::AlignVCenter);
  header_->addWidget(caption_, 0, Qt::AlignVCenter);
  header_->addStretch(1);
  column_->addLayout(header_);
}

}  // namespace qs
