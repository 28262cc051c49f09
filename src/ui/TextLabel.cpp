#include "ui/TextLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace qs {

TextLabel::TextLabel(const QString& text, const QFont& font, const QColor& color, Mode mode,
                     QWidget* parent)
    : QWidget(parent), text_(text), font_(font), color_(color), mode_(mode) {
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  QSizePolicy policy(mode == Mode::Natural ? QSizePolicy::Fixed : QSizePolicy::Preferred,
                     QSizePolicy::Fixed);
  if (mode == Mode::Wrapped) {
    policy = QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
  }
  setSizePolicy(policy);
}

void TextLabel::changed() {
  updateGeometry();
  update();
}

void TextLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  changed();
}

void TextLabel::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void TextLabel::setTextFont(const QFont& font) {
  if (font == font_) return;
  font_ = font;
  changed();
}

void TextLabel::setMaxLines(int lines) {
  if (lines == maxLines_) return;
  maxLines_ = lines;
  changed();
}

void TextLabel::setKeptWidth(int width) {
  if (width == keptWidth_) return;
  keptWidth_ = width;
  changed();
}

QSize TextLabel::sizeHint() const {
  QFontMetricsF fm(font_);
  const int h = int(std::ceil(fm.height()));
  const int w = int(std::ceil(fm.horizontalAdvance(text_)));
  if (mode_ == Mode::Wrapped) {
    const int width = std::min(w, 400);
    return {width, heightForWidth(width)};
  }
  return {w, h};
}

QSize TextLabel::minimumSizeHint() const {
  if (mode_ == Mode::Natural) return sizeHint();
  QFontMetricsF fm(font_);
  const int h = int(std::ceil(fm.height()));
  if (mode_ == Mode::Elided)
    return {std::min(keptWidth_, int(std::ceil(fm.horizontalAdvance(text_)))), h};
  return {20, h};
}

QStringList TextLabel::wrappedLines(int width) const {
  QStringList lines;
  if (width <= 0 || text_.isEmpty()) return lines;
  QFontMetricsF fm(font_);
  const QStringList paragraphs = text_.split(QLatin1Char('\n'));
  for (const QString& para : paragraphs) {
    QTextLayout layout(para, font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    bool any = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      lines << para.mid(line.textStart(), line.textLength());
      any = true;
    }
    layout.endLayout();
    if (!any) lines << QString();
  }
  if (maxLines_ > 0 && lines.size() > maxLines_) {
    const QString rest = lines.mid(maxLines_ - 1).join(QLatin1Char(' ')).simplified();
    lines = lines.mid(0, maxLines_);
    QString cut = fm.elidedText(rest, Qt::ElideRight, width);
    if (!cut.endsWith(QChar(0x2026))) cut += QChar(0x2026);
    lines.back() = cut;
  }
  for (QString& l : lines)
    while (l.endsWith(QLatin1Char(' '))) l.chop(1);
  return lines;
}

int TextLabel::heightForWidth(int width) const {
  QFontMetricsF fm(font_);
  if (mode_ != Mode::Wrapped) return int(std::ceil(fm.height()));
  const qsizetype n = std::max<qsizetype>(1, wrappedLines(width).size());
  return int(std::ceil(fm.height() + (n - 1) * fm.lineSpacing()));
}

QString TextLabel::shownText() const {
  if (mode_ == Mode::Elided) return QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, width());
  if (mode_ == Mode::Wrapped) return wrappedLines(width()).join(QLatin1Char('\n'));
  return text_;
}

void TextLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font_);
  p.setPen(color_);
  QFontMetricsF fm(font_);
  if (mode_ == Mode::Wrapped) {
    double y = fm.ascent();
    for (const QString& line : wrappedLines(width())) {
      p.drawText(QPointF(0, y), line);
      y += fm.lineSpacing();
    }
    return;
  }
  // Centre the line box vertically when the layout gives more height.
  const double y = (height() - fm.height()) / 2 + fm.ascent();
  p.drawText(QPointF(0, y), shownText());
}

}  // namespace qs
