#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>

#include <vector>

#include "core/SessionInfo.h"
#include "ui/ClickableSurface.h"
#include "ui/ExpandedPanel.h"
#include "ui/Surface.h"
#include "ui/PromptField.h"
#include "ui/LogEntryView.h"

namespace qs {

class AppState;
class ContextGauge;
class SymbolView;
class TextLabel;
class WorkingSpinner;



// Under the selected row: the session's recent activity, a prompt bar that
// sends a follow-up prompt headlessly (only for sessions no terminal runs),
// and a button that raises the terminal. Updated in place by every scan;
// the draft and the field's focus survive as long as the view does.
class SessionDetailView : public Surface {
  Q_OBJECT

 public:
  SessionDetailView(AppState& state, const SessionInfo& session, QWidget* parent = nullptr);
  ~SessionDetailView() override;

  void setSession(const SessionInfo& session);
  const SessionInfo& session() const { return session_; }

  QString draft() const;
  bool promptFocused() const;
  // Sends the draft unless it is blank; clears it and lets go of the focus first.
  void submit();

  std::vector<LogEntryView*> logEntries() const;
  ContextGauge* contextGauge() const { return context_; }
  TextLabel* emptyLog() const { return emptyLog_; }
  // The API error the last turn ended with; hidden when it ended otherwise.
  TextLabel* apiErrorLine() const { return apiError_; }
  TextLabel* activeLine() const { return activeLine_; }
  QWidget* promptColumn() const { return promptColumn_; }
  PromptField* field() const { return field_; }
  ClickableSurface* sendButton() const { return send_; }
  SymbolView* sendSymbol() const { return sendSymbol_; }
  WorkingSpinner* progress() const { return progress_; }
  TextLabel* errorLine() const { return errorLine_; }
  TextLabel* runningLine() const { return runningLine_; }
  ClickableSurface* terminalButton() const { return terminal_; }
  TextLabel* terminalLabel() const { return terminalLabel_; }

 private:
  void refreshLog();
  void refreshError();
  void refreshContext();
  void refreshPromptBar();
  void refreshSend();

  QPointer<AppState> state_;
  SessionInfo session_;
  ContextGauge* context_;
  QWidget* logBox_;
  KeyedSection log_;
  TextLabel* emptyLog_;
  TextLabel* apiError_;
  TextLabel* activeLine_;
  QWidget* promptColumn_;
  PromptField* field_;
  ClickableSurface* send_;
  SymbolView* sendSymbol_;
  WorkingSpinner* progress_;
  TextLabel* errorLine_;
  TextLabel* runningLine_;
  ClickableSurface* terminal_;
  TextLabel* terminalLabel_;
};

}  // namespace qs
