#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace qs {

// How full a session's context is: a thin bar filled to the share of the
// context window and the share as text ("45%"), or in the detailed form
// the counts as well ("Context 90K / 200K · 45%"). In the warning colour from
// 80 %. Hidden while the size is unknown.
class ContextGauge : public QWidget {
  Q_OBJECT

 public:
  ContextGauge(bool detailed, QWidget* parent = nullptr);

  // `tokens` against `window` (at least 1; a smaller one counts as 1).
  void setContext(std::optional<long long> tokens, double window);

  static constexpr double kWarningFraction = 0.8;
  // tokens / window, at least 0 (beyond 1 when the context outgrew the setting).
  static double fraction(long long tokens, double window);
  static QColor colorFor(double fraction);

  double shownFraction() const { return fraction_; }
  const QString& text() const { return text_; }
  QColor color() const { return colorFor(fraction_); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool detailed_;
  double fraction_ = 0;
  QString text_;
};

}  // namespace qs
