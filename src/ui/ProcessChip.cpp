#include "ui/ProcessChip.h"

#include <QHBoxLayout>

#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

namespace qs {

ProcessChip::ProcessChip(const std::optional<ClaudeProcess>& process, QWidget* parent)
    : Surface(Theme::withOpacity(Theme::accentGreen(), 0.12), 6, parent), process_(process) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 3, 6, 3);
  row->setSpacing(3);
  row->addWidget(new SymbolView(QStringLiteral("bolt.fill"), 8, Theme::accentGreen(), this), 0,
                 Qt::AlignVCenter);
  cpu_ = new TextLabel(QString(), Theme::font(10, QFont::DemiBold, true), Theme::accentGreen(),
                       TextLabel::Mode::Natural, this);
  row->addWidget(cpu_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  refresh();
}

QString ProcessChip::cpuText(double cpuPercent) { return QString::asprintf("%.0f%%", cpuPercent); }

QString ProcessChip::tooltipText(const ClaudeProcess& p) {
  return QStringLiteral("claude running \u00B7 pid %1 \u00B7 up %2")
      .arg(p.pid)
      .arg(QString::fromStdString(p.elapsed));
}

void ProcessChip::setProcess(const std::optional<ClaudeProcess>& process) {
  if (process == process_) return;
  process_ = process;
  refresh();
}

void ProcessChip::refresh() {
  setVisible(process_.has_value());
  if (!process_) return;
  cpu_->setText(cpuText(process_->cpuPercent));
  setToolTip(tooltipText(*process_));
}

}  // namespace qs
