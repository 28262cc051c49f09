#pragma once

#include <QString>
#include <QWidget>

namespace qs {

// A grey pill with a short label (model, project, terminal); it takes its
// natural width and never truncates.
class Badge : public QWidget {
  Q_OBJECT

 public:
  explicit Badge(const QString& text, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
};

}  // namespace qs
