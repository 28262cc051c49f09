#include "core/SessionInfo.h"

namespace qs {

std::string rawValue(SessionStatus status) {
  switch (status) {
    case SessionStatus::working: return "working";
    case SessionStatus::waiting: return "waiting";
    case SessionStatus::done: return "done";
    case SessionStatus::idle: return "idle";
  }
  return "idle";
}

std::optional<SessionStatus> sessionStatusFromRaw(const std::string& raw) {
  if (raw == "working") return SessionStatus::working;
  if (raw == "waiting") return SessionStatus::waiting;
  if (raw == "done") return SessionStatus::done;
  if (raw == "idle") return SessionStatus::idle;
  return std::nullopt;
}

}  // namespace qs
