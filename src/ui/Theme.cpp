#include "ui/Theme.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPathStroker>
#include <QScreen>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <functional>

namespace qs::Theme {

namespace {

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); }
QColor white(double level) { return rgb(level, level, level); }

}  // namespace

QColor background() { return rgb(0, 0, 0); }
QColor textPrimary() { return rgb(1, 1, 1); }
QColor textSecondary() { return white(0.62); }
QColor textTertiary() { return white(0.42); }
QColor accentBlue() { return rgb(0.36, 0.56, 1.0); }
QColor accentGreen() { return rgb(0.24, 0.82, 0.44); }
QColor accentCyan() { return rgb(0.35, 0.78, 0.95); }
QColor accentOrange() { return rgb(1.0, 0.72, 0.30); }
QColor accentPurple() { return rgb(0.72, 0.55, 1.0); }
QColor badgeBackground() { return white(0.16); }
QColor cardBackground() { return white(0.09); }
QColor warningRed() { return rgb(1.0, 0.36, 0.34); }

QColor statusColor(SessionStatus status) {
  switch (status) {
    case SessionStatus::working: return accentBlue();
    case SessionStatus::waiting: return accentCyan();
    case SessionStatus::done: return accentGreen();
    case SessionStatus::idle: break;
  }
  return textTertiary();
}

QColor sessionColor(const SessionInfo& session) {
  return session.stoppedWithError() ? warningRed() : statusColor(session.status);
}

QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
  return color;
}

namespace {

const QStringList& families(bool monospaced, bool rounded) {
  // First installed family wins; the list ends in fonts every Debian desktop has.
  static const QStringList sans = [] {
    QStringList wanted{"Inter", "Cantarell", "Noto Sans", "Ubuntu", "DejaVu Sans"};
    QStringList have;
    const QStringList installed = QFontDatabase::families();
    for (const QString& f : wanted)
      if (installed.contains(f)) have << f;
    if (have.isEmpty()) have << QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return have;
  }();
  static const QStringList mono = [] {
    QStringList wanted{"JetBrains Mono", "Noto Sans Mono", "DejaVu Sans Mono", "Liberation Mono"};
    QStringList have;
    const QStringList installed = QFontDatabase::families();
    for (const QString& f : wanted)
      if (installed.contains(f)) have << f;
    if (have.isEmpty()) have << QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return have;
  }();
  (void)rounded;  // no rounded face ships with the desktop; the sans face stands in
  return monospaced ? mono : sans;
}

double pixelsPerPoint() {
  // Panel points are device-independent pixels; Qt sizes fonts in typographic points.
  double dpi = 96.0;
  if (qGuiApp)
    if (QScreen* s = QGuiApplication::primaryScreen()) dpi = s->logicalDotsPerInchY();
  if (dpi <= 0) dpi = 96.0;
  return dpi / 72.0;
}

}  // namespace

QFont font(double points, QFont::Weight weight, bool monospaced, bool rounded) {
  QFont f;
  f.setFamilies(families(monospaced, rounded));
  f.setPointSizeF(points / pixelsPerPoint());
  f.setWeight(weight);
  f.setStyleHint(monospaced ? QFont::Monospace : QFont::SansSerif);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

QPainterPath roundedShape(const QRectF& r, double top, double bottom) {
  const double maxR = std::min(r.width(), r.height()) / 2;
  top = std::clamp(top, 0.0, maxR);
  bottom = std::clamp(bottom, 0.0, maxR);
  QPainterPath p;
  p.moveTo(r.left() + top, r.top());
  p.lineTo(r.right() - top, r.top());
  if (top > 0) p.arcTo(QRectF(r.right() - 2 * top, r.top(), 2 * top, 2 * top), 90, -90);
  p.lineTo(r.right(), r.bottom() - bottom);
  if (bottom > 0) p.arcTo(QRectF(r.right() - 2 * bottom, r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0, -90);
  p.lineTo(r.left() + bottom, r.bottom());
  if (bottom > 0) p.arcTo(QRectF(r.left(), r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
  p.lineTo(r.left(), r.top() + top);
  if (top > 0) p.arcTo(QRectF(r.left(), r.top(), 2 * top, 2 * top), 180, -90);
  p.closeSubpath();
  return p;
}

// ---- Glyphs -------------------------------------------------------------
// Each glyph is a filled path in a unit square (y down). Strokes are turned
// into outlines first, so cut-outs (the check in a filled circle) are real
// holes and every glyph is drawn with one fill.

namespace {

// Boolean operations flatten curves at a fixed tolerance: run them at 100x
// so the unit-square glyphs keep smooth curves.
const QTransform kUp = QTransform::fromScale(100, 100);
const QTransform kDown = QTransform::fromScale(0.01, 0.01);

QPainterPath minus(const QPainterPath& a, const QPainterPath& b) {
  return kDown.map(kUp.map(a).subtracted(kUp.map(b)));
}
QPainterPath merged(const QPainterPath& a) { return kDown.map(kUp.map(a).simplified()); }
QPainterPath common(const QPainterPath& a, const QPainterPath& b) {
  return kDown.map(kUp.map(a).intersected(kUp.map(b)));
}

QPainterPath stroked(const QPainterPath& path, double width, Qt::PenCapStyle cap = Qt::RoundCap,
                     Qt::PenJoinStyle join = Qt::RoundJoin) {
  QPainterPathStroker s;
  s.setWidth(width * 100);
  s.setCapStyle(cap);
  s.setJoinStyle(join);
  return kDown.map(s.createStroke(kUp.map(path)).simplified());
}

QPainterPath circle(double cx, double cy, double r) {
  QPainterPath p;
  p.addEllipse(QPointF(cx, cy), r, r);
  return p;
}

QPainterPath polyline(std::initializer_list<QPointF> points) {
  QPainterPath p;
  bool first = true;
  for (const QPointF& pt : points) {
    if (first) p.moveTo(pt);
    else p.lineTo(pt);
    first = false;
  }
  return p;
}

QPainterPath sparkle() {
  // A four-pointed star with concave sides, and a small one above right.
  auto star = [](double cx, double cy, double r, double waist) {
    QPainterPath p;
    p.moveTo(cx, cy - r);
    p.quadTo(cx + waist, cy - waist, cx + r, cy);
    p.quadTo(cx + waist, cy + waist, cx, cy + r);
    p.quadTo(cx - waist, cy + waist, cx - r, cy);
    p.quadTo(cx - waist, cy - waist, cx, cy - r);
    p.closeSubpath();
    return p;
  };
  QPainterPath p = star(0.44, 0.56, 0.42, 0.06);
  p.addPath(star(0.84, 0.17, 0.15, 0.025));
  return p;
}

QPainterPath powerOutlet() {
  // Filled rounded tile with three slots in a Y (type H), cut out.
  QPainterPath tile;
  tile.addRoundedRect(QRectF(0.04, 0.04, 0.92, 0.92), 0.22, 0.22);
  QPainterPath cuts;
  cuts.addPath(stroked(polyline({{0.29, 0.27}, {0.37, 0.42}}), 0.13));
  cuts.addPath(stroked(polyline({{0.71, 0.27}, {0.63, 0.42}}), 0.13));
  cuts.addPath(stroked(polyline({{0.50, 0.60}, {0.50, 0.74}}), 0.13));
  return minus(tile, cuts);
}

QPainterPath bolt() {
  QPainterPath p;
  p.moveTo(0.60, 0.02);
  p.lineTo(0.16, 0.58);
  p.lineTo(0.46, 0.58);
  p.lineTo(0.38, 0.98);
  p.lineTo(0.84, 0.40);
  p.lineTo(0.54, 0.40);
  p.closeSubpath();
  return p;
}

QPainterPath pin() {
  // Push pin seen from the side: head, collar, needle.
  QPainterPath p;
  p.addRoundedRect(QRectF(0.30, 0.04, 0.40, 0.14), 0.05, 0.05);
  QPainterPath body;
  body.moveTo(0.38, 0.16);
  body.lineTo(0.62, 0.16);
  body.lineTo(0.66, 0.44);
  body.lineTo(0.80, 0.58);
  body.lineTo(0.20, 0.58);
  body.lineTo(0.34, 0.44);
  body.closeSubpath();
  p.addPath(body);
  p.addPath(stroked(polyline({{0.50, 0.58}, {0.50, 0.96}}), 0.09));
  return merged(p);
}

QPainterPath power() {
  QPainterPath arc;
  arc.arcMoveTo(QRectF(0.14, 0.16, 0.72, 0.72), 125);
  arc.arcTo(QRectF(0.14, 0.16, 0.72, 0.72), 125, 290);  // open at the top
  QPainterPath p = stroked(arc, 0.12);
  p.addPath(stroked(polyline({{0.50, 0.06}, {0.50, 0.46}}), 0.12));
  return merged(p);
}

QPainterPath arrowUpRight() {
  QPainterPath p = stroked(polyline({{0.18, 0.82}, {0.80, 0.20}}), 0.13);
  p.addPath(stroked(polyline({{0.34, 0.20}, {0.80, 0.20}, {0.80, 0.66}}), 0.13));
  return merged(p);
}

QPainterPath bubbleLeft() {
  QPainterPath p;
  p.addRoundedRect(QRectF(0.04, 0.10, 0.92, 0.66), 0.30, 0.30);
  QPainterPath tail;
  tail.moveTo(0.18, 0.64);
  tail.lineTo(0.12, 0.94);
  tail.lineTo(0.42, 0.72);
  tail.closeSubpath();
  p.addPath(tail);
  return merged(p);
}

QPainterPath shieldOutline() {
  QPainterPath s;
  s.moveTo(0.50, 0.04);
  s.cubicTo(0.64, 0.12, 0.76, 0.16, 0.90, 0.17);
  s.cubicTo(0.90, 0.56, 0.78, 0.82, 0.50, 0.97);
  s.cubicTo(0.22, 0.82, 0.10, 0.56, 0.10, 0.17);
  s.cubicTo(0.24, 0.16, 0.36, 0.12, 0.50, 0.04);
  s.closeSubpath();
  return s;
}

QPainterPath shieldLeftHalf() {
  const QPainterPath outline = shieldOutline();
  QPainterPath p = stroked(outline, 0.09);
  QPainterPath left;
  left.addRect(QRectF(0.0, 0.0, 0.5, 1.0));
  p.addPath(common(outline, left));
  return merged(p);
}

QPainterPath mapFill() {
  // Three folded panels, the middle one a little lower.
  QPainterPath p;
  auto panel = [&](QPointF a, QPointF b, QPointF c, QPointF d) {
    QPainterPath q;
    q.moveTo(a);
    q.lineTo(b);
    q.lineTo(c);
    q.lineTo(d);
    q.closeSubpath();
    p.addPath(q);
  };
  panel({0.04, 0.18}, {0.32, 0.08}, {0.32, 0.82}, {0.04, 0.92});
  panel({0.36, 0.08}, {0.64, 0.18}, {0.64, 0.92}, {0.36, 0.82});
  panel({0.68, 0.18}, {0.96, 0.08}, {0.96, 0.82}, {0.68, 0.92});
  return p;
}

QPainterPath checkmarkCircle() {
  QPainterPath c = circle(0.5, 0.5, 0.47);
  return minus(c, stroked(polyline({{0.28, 0.52}, {0.44, 0.67}, {0.72, 0.35}}), 0.11));
}

QPainterPath xmark() {
  QPainterPath p = stroked(polyline({{0.20, 0.20}, {0.80, 0.80}}), 0.14);
  p.addPath(stroked(polyline({{0.80, 0.20}, {0.20, 0.80}}), 0.14));
  return merged(p);
}

QPainterPath arrowUpCircle() {
  QPainterPath c = circle(0.5, 0.5, 0.47);
  QPainterPath arrow = stroked(polyline({{0.50, 0.74}, {0.50, 0.28}}), 0.11);
  arrow.addPath(stroked(polyline({{0.31, 0.46}, {0.50, 0.27}, {0.69, 0.46}}), 0.11));
  return minus(c, merged(arrow));
}

using Maker = QPainterPath (*)();

const QHash<QString, QPainterPath>& glyphs() {
  static const QHash<QString, QPainterPath> table = [] {
    const std::pair<const char*, Maker> makers[] = {
        {"sparkle", sparkle},
        {"poweroutlet.type.h.fill", powerOutlet},
        {"bolt.fill", bolt},
        {"pin.fill", pin},
        {"power", power},
        {"arrow.up.right", arrowUpRight},
        {"bubble.left.fill", bubbleLeft},
        {"shield.lefthalf.filled", shieldLeftHalf},
        {"map.fill", mapFill},
        {"checkmark.circle.fill", checkmarkCircle},
        {"xmark", xmark},
        {"arrow.up.circle.fill", arrowUpCircle},
    };
    QHash<QString, QPainterPath> t;
    for (const auto& [name, make] : makers) {
      t.insert(QString::fromLatin1(name), make());
    }
    return t;
  }();
  return table;
}

}  // namespace

bool hasSymbol(const QString& name) { return glyphs().contains(name); }

QStringList symbolNames() {
  QStringList names = glyphs().keys();
  names.sort();
  return names;
}

void drawSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color) {
  auto it = glyphs().constFind(name);
  if (it == glyphs().constEnd() || rect.isEmpty()) return;
  const double side = std::min(rect.width(), rect.height());
  const QPointF origin(rect.center().x() - side / 2, rect.center().y() - side / 2);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.translate(origin);
  painter.scale(side, side);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawPath(*it);
  painter.restore();
}

}  // namespace qs::Theme
