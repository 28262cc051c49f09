#pragma once

#include <optional>

#include "core/SessionInfo.h"
#include "ui/Surface.h"

namespace qs {

class TextLabel;

// The green tag of a session's attached `claude` process and its CPU share;
// takes no space when there is no process.
class ProcessChip : public Surface {
  Q_OBJECT

 public:
  explicit ProcessChip(const std::optional<ClaudeProcess>& process, QWidget* parent = nullptr);
  void setProcess(const std::optional<ClaudeProcess>& process);
  const std::optional<ClaudeProcess>& process() const { return process_; }
  TextLabel* cpuLabel() const { return cpu_; }

  static QString cpuText(double cpuPercent);
  static QString tooltipText(const ClaudeProcess& process);

 private:
  void refresh();
  std::optional<ClaudeProcess> process_;
  TextLabel* cpu_;
};

}  // namespace qs
