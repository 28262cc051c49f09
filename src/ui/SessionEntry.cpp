#include "ui/SessionEntry.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QPointer>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <iostream>
#include <unordered_map>
#include "app/AppState.h"
#include "ui/Launch.h"
#include "core/LoginItem.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "platform/FileOpener.h"
#include "platform/Relaunch.h"
#include "ui/CardSlots.h"
#include "ui/CompactSessionRow.h"
#include "ui/PrimarySessionRow.h"
#include "ui/ProcessRow.h"
#include "ui/SplitUsageHeader.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"
#include "ui/UsageFooter.h"
#include "ui/ExpandedPanel.h"

namespace qs {

// ---- SessionEntry ---------------------------------------------------------

SessionEntry::SessionEntry(AppState& state, CardSlots& cards, QWidget* parent)
    : QWidget(parent), state_(state), cards_(cards) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  rowBox_ = new QWidget(this);
  rowLayout_ = new QVBoxLayout(rowBox_);
  column->addWidget(rowBox_);
  detailBox_ = new QWidget(this);
  detailLayout_ = new QVBoxLayout(detailBox_);
  detailLayout_->setContentsMargins(12, 0, 12, 6);
  column->addWidget(detailBox_);
  detailBox_->hide();
}

void SessionEntry::present(const SessionInfo& session, bool primary, bool selected) {
  if (!row_ || primary != primary_) {
    if (row_) {
      rowLayout_->removeWidget(row_);
      row_->hide();
      row_->deleteLater();
    }
    primary_ = primary;
    if (primary) row_ = new PrimarySessionRow(state_, session, rowBox_);
    else row_ = new CompactSessionRow(state_, session, rowBox_);
    rowLayout_->addWidget(row_);
    const int v = primary ? 8 : 6;
    rowLayout_->setContentsMargins(12, v, 12, v);
  } else {
    row_->setSession(session);
  }

  if (selected) {
    if (!detail_) {
      detail_ = cards_.makeDetailView(state_, session);
      if (detail_) {
        detail_->setParent(detailBox_);
        detailLayout_->addWidget(detail_);
      }
    } else {
      cards_.updateDetailView(detail_, session);
    }
  } else if (detail_) {
    detailLayout_->removeWidget(detail_);
    detail_->hide();
    detail_->deleteLater();
    detail_ = nullptr;
  }
  detailBox_->setVisible(detail_ != nullptr);
}

}  // namespace qs
