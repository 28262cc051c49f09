#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/NotchMetrics.h"
#include "ui/PanelFocus.h"
#include "ui/NotchPanel.h"

class QScreen;
class QVariantAnimation;

namespace qs {

class AppState;
class PanelWindow;
class CardSlots;
class RootView;


// Owns the panel: places it from the notch metrics, sizes it from the
// state (animated), re-measures on screen changes and lends it keyboard
// focus only while the prompt field asks.
class NotchWindowController : public QObject, public PanelFocus {
  Q_OBJECT

 public:
  explicit NotchWindowController(AppState& state, std::shared_ptr<CardSlots> cards = nullptr,
                                 QObject* parent = nullptr);
  ~NotchWindowController() override;

  // Qt's screens as the geometry needs them (y pointing up), with their
  // names and the one under the pointer now.
  static std::vector<NotchMetrics::Screen> currentScreens();
  // The one place where the two y axes meet.
  static NotchMetrics::Rect fromQt(const QRect& rect);
  static QRect toQt(const NotchMetrics::Rect& rect);

  // The frame for a mode, in Qt coordinates.
  QRect targetFrame(bool expanded, double contentHeight) const;

  NotchPanel* panel() const { return panel_; }
  RootView* rootView() const { return root_; }
  const NotchMetrics& metrics() const { return metrics_; }
  // The frame last asked for (the end of a running animation).
  QRect frame() const { return frame_; }
  // How many times applyFrame changed the frame.
  int frameChanges() const { return frameChanges_; }
  bool animating() const;
  bool clipsToShape() const { return clip_; }

  void takeKeyboardFocus() override;
  void handBackKeyboardFocus() override;

  // From `quillstone --open`: opens the panel and lends it the keyboard, the
  // first card or row focused, until Escape, a toggle or a click elsewhere.
  void openFromKeyboard();
  // From `quillstone --toggle`: closes a panel that holds the keyboard, else opens it so.
  void toggleFromKeyboard();
  void closeFromKeyboard();
  bool keyboardHeld() const { return keyboardHeld_; }

  void screenChanged();
  // Re-measures from these screens: the panel moves to the chosen one. The views
  // are rebuilt only when the bar's own shape changes, since a rebuild would
  // drop a prompt draft.
  void screensChanged(const std::vector<NotchMetrics::Screen>& screens);

 private:
  void applyFrame(bool expanded, double contentHeight, bool animated);
  void setFrameNow(const QRect& frame);
  void setWindowStates();
  void recheckPosition();
  void buildRoot();

  AppState& state_;
  std::shared_ptr<CardSlots> cards_;
  NotchMetrics metrics_;
  NotchPanel* panel_ = nullptr;
  RootView* root_ = nullptr;
  QVariantAnimation* animation_ = nullptr;
  QRect frame_;
  int frameChanges_ = 0;
  bool clip_ = true;
  bool lastExpanded_ = false;
  double lastContentHeight_ = 0;
  bool lastEditing_ = false;
  bool keyboardHeld_ = false;
  std::unique_ptr<PanelWindow> window_;
};

}  // namespace qs
