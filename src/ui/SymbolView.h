#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace qs {

// One theme glyph in a square of `points` points.
class SymbolView : public QWidget {
  Q_OBJECT

 public:
  SymbolView(const QString& name, double points, const QColor& color, QWidget* parent = nullptr);
  void setName(const QString& name);
  void setColor(const QColor& color);
  const QString& name() const { return name_; }
  const QColor& color() const { return color_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString name_;
  double points_;
  QColor color_;
};

}  // namespace qs
