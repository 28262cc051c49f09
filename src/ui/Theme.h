#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringList>

#include "core/SessionInfo.h"

class QPainter;

// The panel's one palette, its fonts and its symbol glyphs. The panel is
// always dark: every colour is chosen for a black background.
namespace qs::Theme {

QColor background();
QColor textPrimary();
QColor textSecondary();
QColor textTertiary();
QColor accentBlue();
QColor accentGreen();
QColor accentCyan();
QColor accentOrange();
QColor accentPurple();
QColor badgeBackground();
QColor cardBackground();
// Usage at or above 80%, "Deny", prompt errors.
QColor warningRed();

// working blue, waiting cyan, done green, idle tertiary.
QColor statusColor(SessionStatus status);
// The colour a session is drawn in: its status colour, or the warning red
// once it stopped with an error.
QColor sessionColor(const SessionInfo& session);
// The colour at the given opacity (0..1).
QColor withOpacity(QColor color, double opacity);

// A font whose height in panel points is `points` (one point is one
// device-independent pixel, as on the system the layout was drawn for).
QFont font(double points, QFont::Weight weight = QFont::Normal, bool monospaced = false,
           bool rounded = false);

// Draws the named glyph centred in rect, filling (or stroking) it in color.
// Unknown names draw nothing.
void drawSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);
bool hasSymbol(const QString& name);
QStringList symbolNames();

// A rectangle with separate top and bottom corner radii (the panel shapes).
QPainterPath roundedShape(const QRectF& rect, double topRadius, double bottomRadius);

}  // namespace qs::Theme
