#pragma once

#include <QString>
#include <QWidget>

namespace qs {

// A grey pill with a short label (model, project, terminal). It asks for its
// natural width but gives way first when a row is short of room: down to
// kMinimumWidth (or its natural width when smaller), the text cut with "…".
class Badge : public QWidget {
  Q_OBJECT

 public:
  explicit Badge(const QString& text, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // What is drawn at the current width.
  QString shownText() const;
  static constexpr int kMinimumWidth = 44;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
};

}  // namespace qs
