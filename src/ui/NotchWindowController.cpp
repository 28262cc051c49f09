#include "ui/NotchWindowController.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWindow>

#include "app/AppState.h"
#include "platform/PanelWindow.h"
#include "ui/ExpandedPanel.h"
#include "ui/RootView.h"
#include "ui/Theme.h"

namespace qs {

namespace {

PanelWindow::Frame nativeFrame(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

}  // namespace

// ---- NotchWindowController -------------------------------------------------

NotchMetrics::Rect NotchWindowController::fromQt(const QRect& r) {
  return {double(r.x()), -double(r.y() + r.height()), double(r.width()), double(r.height())};
}

QRect NotchWindowController::toQt(const NotchMetrics::Rect& r) {
  return QRect(int(std::lround(r.x)), int(std::lround(-(r.y + r.height))), int(std::lround(r.width)),
               int(std::lround(r.height)));
}

std::vector<NotchMetrics::Screen> NotchWindowController::currentScreens() {
  std::vector<NotchMetrics::Screen> out;
  QScreen* primary = QGuiApplication::primaryScreen();
  const QPoint pointer = QCursor::pos();
  for (QScreen* s : QGuiApplication::screens()) {
    NotchMetrics::Screen d;
    d.frame = fromQt(s->geometry());
    d.visibleFrame = fromQt(s->availableGeometry());
    d.isMain = s == primary;
    d.name = s->name().toStdString();
    d.underPointer = s->geometry().contains(pointer);
    out.push_back(d);
  }
  return out;
}

QRect NotchWindowController::targetFrame(bool expanded, double contentHeight) const {
  return toQt(metrics_.panelFrame(expanded, contentHeight, state_.settings().wingWidth));
}

NotchWindowController::NotchWindowController(AppState& state, std::shared_ptr<CardSlots> cards,
                                             QObject* parent)
    : QObject(parent), state_(state), cards_(std::move(cards)) {
  metrics_ = NotchMetrics::detect(std::nullopt, currentScreens(), state_.settings().screen);
  window_ = PanelWindow::attach();
  // Transparent corners need a compositor; without one, clip the window to its shape.
  clip_ = !(window_ && window_->hasCompositor());

  // Tooltips in the panel's own dark colours rather than the desktop's.
  QPalette tips = QToolTip::palette();
  tips.setColor(QPalette::ToolTipBase, Theme::cardBackground());
  tips.setColor(QPalette::ToolTipText, Theme::textPrimary());
  tips.setColor(QPalette::Window, Theme::cardBackground());
  tips.setColor(QPalette::WindowText, Theme::textPrimary());
  QToolTip::setPalette(tips);

  panel_ = new NotchPanel();
  panel_->setWindowTitle(QStringLiteral("Quillstone"));
  panel_->setAccessibleName(QStringLiteral("Quillstone"));
  if (!clip_) panel_->setAttribute(Qt::WA_TranslucentBackground);
  else panel_->setAutoFillBackground(true);
  buildRoot();

  QPointer<NotchWindowController> self(this);
  panel_->onHover = [self](bool inside) {
    QTimer::singleShot(0, self, [self, inside] {
      if (self) self->state_.hoverChanged(inside);
    });
  };
  panel_->onActiveChanged = [self](bool active) {
    if (active) return;
    QTimer::singleShot(0, self, [self] {
      if (self) self->state_.setEditingPrompt(false);
    });
  };

  animation_ = new QVariantAnimation(this);
  animation_->setDuration(160);
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    if (animation_->state() == QAbstractAnimation::Running) setFrameNow(v.toRect());
  });
  connect(animation_, &QVariantAnimation::finished, this, [this] { setFrameNow(frame_); });

  panel_->winId();
  applyFrame(false, 0, false);
  setWindowStates();
  panel_->show();
  if (window_ && window_->managerPlaces()) {
    // The move before showing found no window to act on; i3 also reads no rules before the map.
    for (int delay : {100, 500})
      QTimer::singleShot(delay, this, [this] { window_->placed(panel_->winId(), nativeFrame(frame_)); });
  }
  QTimer::singleShot(120, this, &NotchWindowController::recheckPosition);
  QTimer::singleShot(600, this, &NotchWindowController::recheckPosition);

  lastExpanded_ = state.expanded();
  lastContentHeight_ = state.contentHeight();
  lastEditing_ = state.editingPrompt();
  auto sizeChanged = [this] {
    const bool expanded = state_.expanded();
    const double height = state_.contentHeight();
    const bool expandedChanged = expanded != lastExpanded_;
    if (!expandedChanged && height == lastContentHeight_) return;
    lastExpanded_ = expanded;
    lastContentHeight_ = height;
    applyFrame(expanded, height, true);
    if (expandedChanged && !expanded) handBackKeyboardFocus();
  };
  connect(&state, &AppState::expandedChanged, this, sizeChanged);
  connect(&state, &AppState::contentHeightChanged, this, sizeChanged);
  connect(&state, &AppState::editingPromptChanged, this, [this] {
    const bool editing = state_.editingPrompt();
    if (editing == lastEditing_) return;
    lastEditing_ = editing;
    if (!editing) {
      keyboardHeld_ = false;
      handBackKeyboardFocus();
    }
  });

  auto watchScreen = [this](QScreen* s) {
    connect(s, &QScreen::geometryChanged, this, &NotchWindowController::screenChanged);
    connect(s, &QScreen::availableGeometryChanged, this, &NotchWindowController::screenChanged);
  };
  for (QScreen* s : QGuiApplication::screens()) watchScreen(s);
  connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, watchScreen](QScreen* s) {
    watchScreen(s);
    screenChanged();
  });
  connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] {
    QTimer::singleShot(0, this, &NotchWindowController::screenChanged);
  });
  connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &NotchWindowController::screenChanged);

  PanelFocus::install(this);
}

NotchWindowController::~NotchWindowController() {
  if (PanelFocus::current() == this) PanelFocus::install(nullptr);
  delete panel_;
}

void NotchWindowController::buildRoot() {
  if (root_) root_->deleteLater();
  root_ = new RootView(state_, metrics_, cards_, panel_);
  root_->setClipWindowToShape(clip_);
  root_->expandedPanel()->setCloseAction([this] { closeFromKeyboard(); });
  const double width = metrics_.collapsedWidth(state_.settings().wingWidth);
  root_->setGeometry(0, 0, int(width), int(metrics_.barHeight));
  root_->show();
}

bool NotchWindowController::animating() const {
  return animation_->state() == QAbstractAnimation::Running;
}

void NotchWindowController::setWindowStates() {
  if (window_) window_->prepareToShow(panel_->winId(), nativeFrame(frame_));
}

void NotchWindowController::setFrameNow(const QRect& frame) {
  panel_->setGeometry(frame);
  root_->setGeometry(0, 0, frame.width(), frame.height());
  if (window_ && window_->managerPlaces()) {
    window_->placed(panel_->winId(), nativeFrame(frame));
    // The manager acts on the resize only when the toolkit's request reaches
    // it, which may be after our move: look again once it has.
    QTimer::singleShot(60, this, &NotchWindowController::recheckPosition);
    QTimer::singleShot(250, this, &NotchWindowController::recheckPosition);
  }
}

void NotchWindowController::applyFrame(bool expanded, double contentHeight, bool animated) {
  const QRect target = targetFrame(expanded, contentHeight);
  if (target == frame_ && (animating() || panel_->geometry() == target)) return;
  const QRect from = panel_->geometry();
  frame_ = target;
  ++frameChanges_;
  animation_->stop();
  // A manager that places the window itself would recentre every animation step.
  if (!animated || from.isEmpty() || (window_ && window_->managerPlaces())) {
    setFrameNow(target);
    return;
  }
  animation_->setStartValue(from);
  animation_->setEndValue(target);
  animation_->start();
}

// The window manager may place a new window itself, and Qt can keep a stale
// position after reparenting: compare with where the window really is.
void NotchWindowController::recheckPosition() {
  if (animating()) return;
  std::optional<QPoint> real;
  if (window_) {
    if (auto p = window_->position(panel_->winId())) real = QPoint(p->first, p->second);
  }
  const bool misplaced = real && *real != frame_.topLeft();
  if (window_ && window_->managerPlaces()) {
    // i3 also holds a window it floats to a minimum size, but grants the size asked for afterwards.
    const bool resized = panel_->size() != frame_.size();
    if (resized) {
      panel_->setGeometry(frame_);
      root_->setGeometry(0, 0, frame_.width(), frame_.height());
    }
    if (misplaced || resized) window_->placed(panel_->winId(), nativeFrame(frame_));
    return;
  }
  if (panel_->geometry() != frame_ || misplaced) {
    panel_->move(frame_.topLeft() + QPoint(1, 0));  // a real move, so Qt sends it
    setFrameNow(frame_);
  }
}

void NotchWindowController::screenChanged() { screensChanged(currentScreens()); }

void NotchWindowController::screensChanged(const std::vector<NotchMetrics::Screen>& screens) {
  const NotchMetrics next = NotchMetrics::detect(metrics_, screens, state_.settings().screen);
  // The views draw from the strip's height and the notch alone; where the
  // screen lies only moves the window.
  const bool shapeChanged = next.barHeight != metrics_.barHeight || next.hasNotch != metrics_.hasNotch ||
                            next.notchWidth != metrics_.notchWidth;
  metrics_ = next;
  if (shapeChanged) buildRoot();
  applyFrame(state_.expanded(), state_.contentHeight(), false);
  QTimer::singleShot(120, this, &NotchWindowController::recheckPosition);
}

void NotchWindowController::takeKeyboardFocus() {
  if (panel_->isActiveWindow()) return;
  if (window_) window_->rememberFocus(panel_->winId());
  if (QWindow* w = panel_->windowHandle()) w->setFlag(Qt::WindowDoesNotAcceptFocus, false);
  panel_->activateWindow();
  if (window_ && window_->managerPlaces()) {
    // Once the window's new input hint has reached the server.
    QTimer::singleShot(30, this, [this] { window_->takeFocus(panel_->winId()); });
  }
}

void NotchWindowController::openFromKeyboard() {
  keyboardHeld_ = true;
  state_.setExpanded(true);
  // Holding the panel open as a prompt draft does: the pointer's leaving
  // closes nothing, and losing the focus hands the panel back.
  state_.setEditingPrompt(true);
  takeKeyboardFocus();
  QTimer::singleShot(0, this, [self = QPointer<NotchWindowController>(this)] {
    if (self && self->keyboardHeld_) self->root_->expandedPanel()->focusFirst();
  });
}

void NotchWindowController::toggleFromKeyboard() {
  if (keyboardHeld_ && state_.expanded()) closeFromKeyboard();
  else openFromKeyboard();
}

void NotchWindowController::closeFromKeyboard() {
  keyboardHeld_ = false;
  state_.setEditingPrompt(false);
  handBackKeyboardFocus();
  if (!state_.pinned()) {
    state_.setExpanded(false);
    state_.setSelectedSessionId(std::nullopt);
  }
}

void NotchWindowController::handBackKeyboardFocus() {
  if (panel_->isActiveWindow()) {
    if (QWidget* focused = panel_->focusWidget()) focused->clearFocus();
    if (window_) window_->returnFocus();
  }
  // Refuse focus again even when it already went elsewhere, so a later
  // click on a row cannot take it from the user's terminal.
  if (QWindow* w = panel_->windowHandle()) w->setFlag(Qt::WindowDoesNotAcceptFocus, true);
}

}  // namespace qs
