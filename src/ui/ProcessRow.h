#pragma once

#include <QWidget>

#include "core/SessionInfo.h"

namespace qs {

class TextLabel;

// A `claude` process that belongs to no session ("ALSO RUNNING").
class ProcessRow : public QWidget {
  Q_OBJECT

 public:
  explicit ProcessRow(const ClaudeProcess& process, QWidget* parent = nullptr);
  void setProcess(const ClaudeProcess& process);
  const ClaudeProcess& process() const { return process_; }

  static QString displayName(const ClaudeProcess& process);

  TextLabel* nameLabel() const { return name_; }
  TextLabel* pidLabel() const { return pid_; }
  TextLabel* cpuLabel() const { return cpu_; }
  TextLabel* elapsedLabel() const { return elapsed_; }

 private:
  void refresh();
  ClaudeProcess process_;
  TextLabel* name_;
  TextLabel* pid_;
  TextLabel* cpu_;
  TextLabel* elapsed_;
};

}  // namespace qs
