#include "ui/ProcessRow.h"

#include <QHBoxLayout>
#include <QPainter>

#include "core/Paths.h"
#include "ui/ProcessChip.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

namespace qs {

namespace {
class Dot : public QWidget {
 public:
  explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::accentGreen());
    p.drawEllipse(QRectF(0, 0, 6, 6));
  }
};
}  // namespace

QString ProcessRow::displayName(const ClaudeProcess& p) {
  if (p.cwd) return QString::fromStdString(Paths::lastPathComponent(*p.cwd));
  return QStringLiteral("claude");
}

ProcessRow::ProcessRow(const ClaudeProcess& process, QWidget* parent)
    : QWidget(parent), process_(process) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addWidget(new Dot(this), 0, Qt::AlignVCenter);
  name_ = new TextLabel(QString(), Theme::font(12, QFont::Medium), Theme::textSecondary(),
                        TextLabel::Mode::Elided, this);
  pid_ = new TextLabel(QString(), Theme::font(10, QFont::Normal, true), Theme::textTertiary(),
                       TextLabel::Mode::Natural, this);
  cpu_ = new TextLabel(QString(), Theme::font(10, QFont::Normal, true), Theme::textTertiary(),
                       TextLabel::Mode::Natural, this);
  elapsed_ = new TextLabel(QString(), Theme::font(10), Theme::textTertiary(), TextLabel::Mode::Natural,
                           this);
  name_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  row->addWidget(name_, 0, Qt::AlignVCenter);
  row->addWidget(pid_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(cpu_, 0, Qt::AlignVCenter);
  row->addWidget(elapsed_, 0, Qt::AlignVCenter);
  refresh();
}

void ProcessRow::setProcess(const ClaudeProcess& process) {
  if (process == process_) return;
  process_ = process;
  refresh();
}

void ProcessRow::refresh() {
  name_->setText(displayName(process_));
  pid_->setText(QStringLiteral("pid %1").arg(process_.pid));
  cpu_->setText(ProcessChip::cpuText(process_.cpuPercent));
  elapsed_->setText(QString::fromStdString(process_.elapsed));
}

}  // namespace qs
