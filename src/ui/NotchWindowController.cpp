#include "ui/NotchWindowController.h"

#include <QAbstractNativeEventFilter>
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
#include "ui/RootView.h"
#include "ui/Theme.h"

// Xlib last: its macros collide with Qt names.
#include <xcb/xcb.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qs {

// ---- X11 ---------------------------------------------------------------
// What Qt 6.4 has no API for, done on Qt's own X connection.

namespace {

// The server time of the user's last key or button event, for the
// _NET_ACTIVE_WINDOW request that hands focus back.
class UserTimeFilter : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    switch (ev->response_type & 0x7f) {
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE:
        time = reinterpret_cast<xcb_key_press_event_t*>(ev)->time;
        break;
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE:
        time = reinterpret_cast<xcb_button_press_event_t*>(ev)->time;
        break;
      default:
        break;
    }
    return false;
  }
  unsigned long time = 0;  // CurrentTime until the first event
};

}  // namespace

struct NotchWindowController::X11 {
  Display* display = nullptr;
  ::Window root = 0;
  UserTimeFilter filter;

  static std::unique_ptr<X11> attach() {
    auto* native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!native || !native->display()) return nullptr;
    auto x = std::make_unique<X11>();
    x->display = native->display();
    x->root = DefaultRootWindow(x->display);
    qApp->installNativeEventFilter(&x->filter);
    return x;
  }
  ~X11() {
    if (qApp) qApp->removeNativeEventFilter(&filter);
  }

  Atom atom(const char* name) { return XInternAtom(display, name, False); }

  bool hasCompositor() {
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(display));
    return XGetSelectionOwner(display, atom(name)) != 0;
  }

  // Read by the window manager when the window is mapped.
  void setStates(::Window w) {
    Atom states[] = {atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER"),
                     atom("_NET_WM_STATE_STICKY"), atom("_NET_WM_STATE_ABOVE")};
    XChangeProperty(display, w, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), 4);
    unsigned long all = 0xFFFFFFFFul;
    XChangeProperty(display, w, atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&all), 1);
    XFlush(display);
  }

  std::optional<::Window> activeWindow() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<::Window> result;
    if (XGetWindowProperty(display, root, atom("_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32) {
      const ::Window w = *reinterpret_cast<unsigned long*>(data);
      if (w) result = w;
    }
    if (data) XFree(data);
    return result;
  }

  void activate(::Window w, unsigned long time) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // source: a pager, as the user asked for it
    e.xclient.data.l[1] = long(time);
    e.xclient.data.l[2] = 0;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(display);
  }

  std::optional<QPoint> realPosition(::Window w) {
    int x = 0, y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(display, w, root, 0, 0, &x, &y, &child)) return std::nullopt;
    return QPoint(x, y);
  }
};

// ---- NotchPanel ----------------------------------------------------------

NotchPanel::NotchPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Qt shows tooltips only in the active window, and this one is never active.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  setWindowTitle(QStringLiteral("Quillstone"));
  setObjectName(QStringLiteral("QuillstonePanel"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Theme::background());
  setPalette(pal);
}

void NotchPanel::enterEvent(QEnterEvent*) {
  if (onHover) onHover(true);
}

void NotchPanel::leaveEvent(QEvent*) {
  // The context menu grabs the pointer; that is not the pointer leaving.
  if (QApplication::activePopupWidget()) return;
  if (onHover) onHover(false);
}

bool NotchPanel::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate && onActiveChanged) onActiveChanged(true);
  if (event->type() == QEvent::WindowDeactivate && onActiveChanged) onActiveChanged(false);
  return QWidget::event(event);
}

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
  x_ = X11::attach();
  x11_ = x_ != nullptr;
  // Transparent corners need a compositor; without one, clip the window to its shape.
  clip_ = !(x_ && x_->hasCompositor());

  // Tooltips in the panel's own dark colours rather than the desktop's.
  QPalette tips = QToolTip::palette();
  tips.setColor(QPalette::ToolTipBase, Theme::cardBackground());
  tips.setColor(QPalette::ToolTipText, Theme::textPrimary());
  tips.setColor(QPalette::Window, Theme::cardBackground());
  tips.setColor(QPalette::WindowText, Theme::textPrimary());
  QToolTip::setPalette(tips);

  panel_ = new NotchPanel();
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
    if (!editing) handBackKeyboardFocus();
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
  const double width = metrics_.collapsedWidth(state_.settings().wingWidth);
  root_->setGeometry(0, 0, int(width), int(metrics_.barHeight));
  root_->show();
}

bool NotchWindowController::animating() const {
  return animation_->state() == QAbstractAnimation::Running;
}

void NotchWindowController::setWindowStates() {
  if (x_) x_->setStates(panel_->winId());
}

void NotchWindowController::setFrameNow(const QRect& frame) {
  panel_->setGeometry(frame);
  root_->setGeometry(0, 0, frame.width(), frame.height());
}

void NotchWindowController::applyFrame(bool expanded, double contentHeight, bool animated) {
  const QRect target = targetFrame(expanded, contentHeight);
  if (target == frame_ && (animating() || panel_->geometry() == target)) return;
  const QRect from = panel_->geometry();
  frame_ = target;
  ++frameChanges_;
  animation_->stop();
  if (!animated || from.isEmpty()) {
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
  if (x_) real = x_->realPosition(panel_->winId());
  if (panel_->geometry() != frame_ || (real && *real != frame_.topLeft())) {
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
  if (x_) {
    const auto active = x_->activeWindow();
    if (active && *active != panel_->winId()) previousWindow_ = *active;
  }
  if (QWindow* w = panel_->windowHandle()) w->setFlag(Qt::WindowDoesNotAcceptFocus, false);
  panel_->activateWindow();
}

void NotchWindowController::handBackKeyboardFocus() {
  if (panel_->isActiveWindow()) {
    if (QWidget* focused = panel_->focusWidget()) focused->clearFocus();
    if (x_ && previousWindow_) x_->activate(*previousWindow_, x_->filter.time);
    previousWindow_.reset();
  }
  // Refuse focus again even when it already went elsewhere, so a later
  // click on a row cannot take it from the user's terminal.
  if (QWindow* w = panel_->windowHandle()) w->setFlag(Qt::WindowDoesNotAcceptFocus, true);
}

}  // namespace qs
