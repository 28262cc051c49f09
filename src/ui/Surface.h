#pragma once

#include <QColor>
#include <QWidget>

namespace qs {

// A rounded rectangle fill (and optional outline) behind whatever layout the
// widget holds: the tiles, pills, cards and rows of the panel.
class Surface : public QWidget {
  Q_OBJECT

 public:
  explicit Surface(const QColor& fill, double radius, QWidget* parent = nullptr);
  void setFill(const QColor& fill);
  void setRadius(double radius);
  void setOutline(const QColor& color, double width);
  const QColor& fill() const { return fill_; }
  double radius() const { return radius_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor fill_;
  double radius_;
  QColor outline_ = Qt::transparent;
  double outlineWidth_ = 0;
};

}  // namespace qs
