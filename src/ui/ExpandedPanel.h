#pragma once

#include <QPointer>

#include <functional>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/NotchMetrics.h"
#include "core/SessionInfo.h"
#include "ui/KeyedSection.h"
#include "ui/SessionEntry.h"

class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace qs {

class AppState;
class CardSlots;
class ProcessRow;
class SessionRow;
class SplitUsageHeader;
class TextLabel;
class UsageFooter;


// The open panel: usage header, then a scrolling list of cards (finished
// sessions, permission requests, a question, a plan), sessions (waiting
// first) and stray processes, then the footer. It writes its measured
// heights into AppState, from which the window is sized.
class ExpandedPanel : public QWidget {
  Q_OBJECT

 public:
  ExpandedPanel(AppState& state, const NotchMetrics& metrics,
                std::shared_ptr<CardSlots> cards = nullptr, QWidget* parent = nullptr);
  ~ExpandedPanel() override;

  static constexpr int kWidth = 620;

  // Waiting sessions first, then the latest activity; ties keep the state's order.
  static std::vector<SessionInfo> orderedSessions(const std::vector<SessionInfo>& sessions);
  // Sessions with a recent completion, the latest completion first.
  static std::vector<SessionInfo> completedSessions(const std::vector<SessionInfo>& sessions,
                                                    const std::map<std::string, double>& completions);

  // The menu a secondary click opens.
  QMenu* makeContextMenu();
  void setQuitAction(std::function<void()> quit);
  // What "Restart" does; by default the panel starts itself afresh.
  void setRestartAction(std::function<void()> restart);
  // A line above the cards (the settings' problems), until it is clicked.
  void showNotice(const QString& text);
  TextLabel* notice() const { return notice_; }
  // Says why "Open settings" opened nothing and offers the file's path.
  void showSettingsProblem(const QString& problem, const QString& path);

  SplitUsageHeader* header() const { return header_; }
  UsageFooter* footer() const { return footer_; }
  QScrollArea* scrollArea() const { return scroll_; }
  QWidget* listContent() const { return listContent_; }
  TextLabel* emptyLabel() const { return empty_; }
  TextLabel* orphanCaption() const { return orphanCaption_; }
  std::vector<SessionEntry*> sessionEntries() const;
  std::vector<ProcessRow*> processRows() const;
  std::vector<QWidget*> completionCards() const { return completions_.widgets(); }
  std::vector<QWidget*> approveCards() const { return approvals_.widgets(); }
  QWidget* askCard() const;
  QWidget* planCard() const;
  // Height of header, list area and footer.
  int panelHeight() const;
  QSize sizeHint() const override;

  // Brings every part up to date with the state; what did not change is not touched.
  void refresh();
  // Re-measures and writes changed heights into AppState.
  void measure();

  // The cards and session rows that the keyboard moves between, top to bottom.
  std::vector<QWidget*> focusStops() const;
  // Puts the keyboard focus on the first card or row, if any.
  void focusFirst();
  // What Escape does; nothing by default.
  void setCloseAction(std::function<void()> close) { close_ = std::move(close); }

 signals:
  void panelHeightChanged(int height);

 protected:
  void paintEvent(QPaintEvent*) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::map<std::string, std::uint64_t> askOrder_;  // transcript -> when its question came
  std::uint64_t nextAsk_ = 0;
  void refreshCards(const std::vector<SessionInfo>& ordered);
  void refreshSessions(const std::vector<SessionInfo>& ordered);
  void refreshOrphans();
  void scheduleMeasure();
  void moveFocus(int step);
  // Enter on a card or row: raise the terminal of its session.
  void activate(QWidget* stop);
  // True when the key was one of the panel's; `stop` is the focused card or row, if any.
  bool handleKey(QWidget* stop, QKeyEvent* event);

  AppState& state_;
  NotchMetrics metrics_;
  std::shared_ptr<CardSlots> cards_;
  std::function<void()> quit_;
  std::function<void()> restart_;
  std::function<void()> close_;
  QVBoxLayout* outer_;
  SplitUsageHeader* header_;
  UsageFooter* footer_;
  QScrollArea* scroll_;
  QWidget* listContent_;
  QVBoxLayout* listLayout_;
  KeyedSection completions_;
  KeyedSection approvals_;
  KeyedSection ask_;
  KeyedSection plan_;
  TextLabel* empty_;
  TextLabel* notice_;
  KeyedSection sessions_;
  TextLabel* orphanCaption_;
  KeyedSection orphans_;
  bool measurePending_ = false;
  int lastPanelHeight_ = -1;
  bool wasExpanded_ = false;
};

}  // namespace qs
