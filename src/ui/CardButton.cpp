#include "ui/CardButton.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/AppState.h"
#include "ui/Badge.h"
#include "ui/InlineMarkdown.h"
#include "ui/SessionDetailView.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

namespace qs {

CardButton::CardButton(const QColor& fill, double radius, QWidget* parent) : ClickableSurface(fill, radius, parent) {}

}  // namespace qs
