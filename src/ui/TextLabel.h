#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace qs {

// A plain text in one font and colour, cheap to update in place. Modes:
// Natural never shrinks below its text; Elided is one line cut with "…"
// when short of room; Wrapped breaks at words onto at most maxLines lines
// (0: any number), the last one cut with "…".
class TextLabel : public QWidget {
  Q_OBJECT

 public:
  enum class Mode { Natural, Elided, Wrapped };

  TextLabel(const QString& text, const QFont& font, const QColor& color, Mode mode = Mode::Natural,
            QWidget* parent = nullptr);

  void setText(const QString& text);
  void setColor(const QColor& color);
  void setTextFont(const QFont& font);
  void setMaxLines(int lines);
  // Elided mode: the layout may not squeeze the text below this width (or
  // its natural width when smaller), so neighbours that can shrink give way first.
  void setKeptWidth(int width);
  const QString& text() const { return text_; }
  const QColor& color() const { return color_; }
  const QFont& textFont() const { return font_; }
  Mode mode() const { return mode_; }
  // What is drawn at the current width (the elided text in Elided mode).
  QString shownText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return mode_ == Mode::Wrapped; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QStringList wrappedLines(int width) const;
  void changed();

  QString text_;
  QFont font_;
  QColor color_;
  Mode mode_;
  int maxLines_ = 0;
  int keptWidth_ = 0;
};

}  // namespace qs
