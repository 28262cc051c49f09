#include "platform/StatusLine.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

#include "core/Text.h"
#include "core/TimeFormat.h"

namespace qs::StatusLine {

namespace {

const std::string kDot = " \xC2\xB7 ";  // " · "

// Session ids that wait for the user.
std::set<std::string> waitingIds(const State& state) {
  std::set<std::string> waiting;
  for (const SessionInfo& s : state.sessions)
    if (s.status == SessionStatus::waiting) waiting.insert(s.sessionId);
  for (const PermissionRequest& r : state.permissions) waiting.insert(r.sessionId);
  return waiting;
}

// Working sessions that are not waiting on a permission meanwhile.
std::size_t workingCount(const State& state) {
  const std::set<std::string> waiting = waitingIds(state);
  std::size_t n = 0;
  for (const SessionInfo& s : state.sessions) n += s.status == SessionStatus::working && !waiting.count(s.sessionId);
  return n;
}

// The byte length of the control at `pos` of a valid UTF-8 text (C0, DEL,
// C1 or bidirectional), else 0.
std::size_t controlAt(std::string_view text, std::size_t pos) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) <= 0x9F) return 2;
  return Text::bidiControlAt(text, pos);
}

std::string windowLine(const char* name, const UsageWindow& w, Instant computedAt, bool projection) {
  std::string line = std::string(name) + " " + std::to_string(w.percent()) + "%";
  if (w.resetsIn) {
    std::string at = TimeFormat::clockTime(computedAt + *w.resetsIn);
    if (!at.empty()) line += kDot + "resets " + at;
  }
  if (projection && w.projectedLimitAt) {
    std::string at = TimeFormat::clockTime(*w.projectedLimitAt);
    if (!at.empty()) line += kDot + "limit \xE2\x89\x88 " + at + " at this pace";
  }
  return line;
}

}  // namespace

std::size_t waitingCount(const State& state) { return waitingIds(state).size(); }

std::size_t errorCount(const State& state) {
  return std::size_t(std::count_if(state.sessions.begin(), state.sessions.end(),
                                   [](const SessionInfo& s) { return s.stoppedWithError(); }));
}

std::string text(const State& state) {
  std::string out = "5h " + std::to_string(state.usage.fiveHour.percent()) + "%";
  if (std::size_t n = waitingCount(state)) out += kDot + std::to_string(n) + " waiting";
  if (std::size_t n = workingCount(state)) out += kDot + std::to_string(n) + " working";
  if (std::size_t n = errorCount(state)) out += kDot + std::to_string(n) + (n == 1 ? " error" : " errors");
  return out;
}

std::string cssClass(const State& state) {
  if (waitingCount(state)) return "waiting";
  // A turn that ended in an API error needs the user more than one that runs.
  if (errorCount(state)) return "error";
  if (workingCount(state)) return "working";
  return "idle";
}

std::string tooltip(const State& state) {
  const UsageSnapshot& u = state.usage;
  std::string out = windowLine("5h", u.fiveHour, u.computedAt, true);
  out += "\n" + windowLine("7d", u.weekly, u.computedAt, false);
  if (u.weeklyFable) out += kDot + u.scopedLabel + " " + std::to_string(u.weeklyFable->percent()) + "%";
  for (const PermissionRequest& r : state.permissions) out += "\nPermission: " + r.message;
  for (const SessionInfo& s : state.sessions) {
    out += "\n" + (s.stoppedWithError() ? std::string("error") : rawValue(s.status)) + kDot + s.title + kDot + s.projectName;
    if (s.branch) out += " (" + *s.branch + ")";
    if (s.contextTokens && state.contextWindow > 0) {
      long fill = std::lround(100.0 * double(*s.contextTokens) / state.contextWindow);
      out += kDot + "context " + std::to_string(fill) + "%";
    }
    if (s.ask) out += "\n    " + s.ask->question;
  }
  return out;
}

std::string waybar(const State& state) {
  nlohmann::ordered_json line;
  line["text"] = pangoEscaped(text(state));
  line["tooltip"] = pangoEscaped(tooltip(state));
  line["class"] = cssClass(state);
  line["percentage"] = state.usage.fiveHour.percent();
  // dump() escapes the line feeds of the tooltip: the object stays on one line.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string polybar(const State& state) { return polybarEscaped(text(state)); }

std::string pangoEscaped(std::string_view raw) {
  const std::string clean = Text::sanitizeUtf8(raw);
  std::string out;
  out.reserve(clean.size());
  for (std::size_t i = 0; i < clean.size(); ++i) {
    if (std::size_t n = controlAt(clean, i)) {
      if (clean[i] == '\n') out += '\n';
      i += n - 1;
      continue;
    }
    switch (const char c = clean[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string polybarEscaped(std::string_view raw) {
  const std::string clean = Text::sanitizeUtf8(raw);
  std::string out;
  out.reserve(clean.size());
  for (std::size_t i = 0; i < clean.size(); ++i) {
    const char c = clean[i];
    if (std::size_t n = controlAt(clean, i)) {
      out += ' ';
      i += n - 1;
      continue;
    }
    out += c;
    if (c == '%' && i + 1 < clean.size() && clean[i + 1] == '{') out += ' ';
  }
  return out;
}

}  // namespace qs::StatusLine
