#include "ui/PrimarySessionRow.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "app/AppState.h"
#include "ui/Badge.h"
#include "ui/ContextGauge.h"
#include "ui/JumpButton.h"
#include "ui/ProcessChip.h"
#include "ui/Surface.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

namespace qs {

namespace {

// The activity line answers its own clicks: a finished session's line
// raises the terminal, any other toggles the detail view.
class ActivityLine : public TextLabel {
 public:
  ActivityLine(std::function<void()> onClick, QWidget* parent)
      : TextLabel(QString(), Theme::font(12, QFont::Medium), QColor(), Mode::Elided, parent),
        onClick_(std::move(onClick)) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return e->ignore();
    pressed_ = true;
    e->accept();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !pressed_) return e->ignore();
    pressed_ = false;
    e->accept();
    if (rect().contains(e->position().toPoint())) onClick_();
  }
  // Double clicks fall through to the row, which raises the terminal.
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    pressed_ = false;
    e->ignore();
  }

 private:
  std::function<void()> onClick_;
  bool pressed_ = false;
};

}  // namespace


PrimarySessionRow::PrimarySessionRow(AppState& state, const SessionInfo& session, QWidget* parent)
    : SessionRow(state, session, parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->setAlignment(Qt::AlignTop);

  auto* tile = new Surface(Theme::cardBackground(), 7, this);
  tile->setFixedSize(26, 26);
  auto* tileLayout = new QHBoxLayout(tile);
  tileLayout->setContentsMargins(0, 0, 0, 0);
  icon_ = new SymbolView(QStringLiteral("poweroutlet.type.h.fill"), 16, QColor(), tile);
  tileLayout->addWidget(icon_, 0, Qt::AlignCenter);
  row->addWidget(tile, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout();
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  title_ = new TextLabel(QString(), Theme::font(14, QFont::Bold), Theme::textPrimary(),
                         TextLabel::Mode::Elided, this);
  prompt_ = new TextLabel(QString(), Theme::font(12), Theme::textSecondary(), TextLabel::Mode::Elided,
                          this);
  activity_ = new ActivityLine(
      [this] {
        const SessionInfo s = session_;
        if (s.status == SessionStatus::done) state_.jump(s);
        else state_.toggleSelection(s.id);
      },
      this);
  column->addWidget(title_);
  column->addWidget(prompt_);
  column->addWidget(activity_);

  todoRow_ = new QWidget(this);
  auto* todo = new QHBoxLayout(todoRow_);
  todo->setContentsMargins(0, 2, 0, 0);
  todo->setSpacing(6);
  todoBar_ = new ProgressBar(90, Theme::accentBlue(), todoRow_);
  todoText_ = new TextLabel(QString(), Theme::font(10), Theme::textTertiary(), TextLabel::Mode::Natural,
                            todoRow_);
  todo->addWidget(todoBar_, 0, Qt::AlignVCenter);
  todo->addWidget(todoText_, 0, Qt::AlignVCenter);
  todo->addStretch(1);
  column->addWidget(todoRow_);

  auto* badges = new QHBoxLayout();
  badges->setSpacing(5);
  terminal_ = new Badge(QString(), this);
  for (QWidget* w : std::initializer_list<QWidget*>{chip_, model_, terminal_, project_, branch_, context_, age_, jump_})
    badges->addWidget(w, 0, Qt::AlignVCenter);
  badges->addStretch(1);
  column->addLayout(badges);
  row->addLayout(column, 1);
  refresh();
  refreshAge();
}

void PrimarySessionRow::refresh() {
  const SessionInfo& s = session_;
  const QColor status = Theme::sessionColor(s);
  icon_->setColor(status);
  title_->setText(QString::fromStdString(s.title));
  prompt_->setVisible(s.lastPrompt.has_value());
  if (s.lastPrompt) prompt_->setText(QStringLiteral("You: ") + QString::fromStdString(*s.lastPrompt));
  activity_->setVisible(s.activity.has_value());
  if (s.activity) activity_->setText(QString::fromStdString(*s.activity));
  activity_->setColor(status);
  const bool todo = s.todo && s.todo->total >= 1;
  todoRow_->setVisible(todo);
  if (todo) {
    todoBar_->setFraction(double(s.todo->completed) / double(s.todo->total));
    todoText_->setText(QString::asprintf("%lld/%lld", s.todo->completed, s.todo->total));
  }
  refreshBadges();
  const bool terminal = s.process && s.process->terminalName;
  terminal_->setVisible(terminal);
  if (terminal) terminal_->setText(QString::fromStdString(*s.process->terminalName));
}

}  // namespace qs
