#pragma once

#include <QColor>
#include <QWidget>

namespace qs {

// A thin horizontal bar filled to a fraction.
class ProgressBar : public QWidget {
  Q_OBJECT

 public:
  ProgressBar(double width, const QColor& tint, QWidget* parent = nullptr);
  void setFraction(double fraction);
  double fraction() const { return fraction_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double fraction_ = 0;
  QColor tint_;
};

}  // namespace qs
