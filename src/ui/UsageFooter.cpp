#include "ui/UsageFooter.h"

#include <QCoreApplication>
#include <QHBoxLayout>

#include "core/Text.h"
#include "core/TimeFormat.h"
#include "ui/ClickableSurface.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

namespace qs {

QString UsageFooter::footerText(const UsageSnapshot& usage) {
  const bool official = usage.fiveHour.officialFraction && usage.weekly.officialFraction;
  auto segment = [&](const std::string& label, const UsageWindow& w) {
    std::string s = label + " " + TimeFormat::tokens(w.weightedTokens);
    if (!official) s += " / " + TimeFormat::tokens(w.limit);
    return s;
  };
  const std::string sep = "  \u00B7  ";
  std::string text = segment("5h", usage.fiveHour) + sep + segment("7d", usage.weekly);
  if (usage.weeklyFable)
    text += sep + segment(Text::prefixCharacters(usage.scopedLabel, 1), *usage.weeklyFable);
  text += official ? " wtok" : " wtok \u00B7 est";
  return QString::fromStdString(text);
}

UsageFooter::UsageFooter(const UsageSnapshot& usage, QWidget* parent)
    : QWidget(parent), usage_(usage), quit_([] { QCoreApplication::quit(); }) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  text_ = new TextLabel(footerText(usage), Theme::font(10), Theme::textTertiary(),
                        TextLabel::Mode::Natural, this);
  row->addWidget(text_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  quitButton_ = new ClickableSurface(Qt::transparent, 0, this);
  quitButton_->setFixedSize(14, 14);
  quitButton_->setToolTip(QStringLiteral("Quit Quillstone"));
  auto* inner = new QHBoxLayout(quitButton_);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->addWidget(new SymbolView(QStringLiteral("power"), 10, Theme::textTertiary(), quitButton_), 0,
                   Qt::AlignCenter);
  row->addWidget(quitButton_, 0, Qt::AlignVCenter);
  connect(quitButton_, &ClickableSurface::clicked, this, [this] {
    if (quit_) quit_();
  });
}

void UsageFooter::setUsage(const UsageSnapshot& usage) {
  if (usage == usage_) return;
  usage_ = usage;
  text_->setText(footerText(usage));
}

}  // namespace qs
