#include "platform/JsonReport.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "core/Text.h"
#include "core/TimeFormat.h"

namespace qs {

namespace {

using Json = nlohmann::ordered_json;

// The dump's whole figures: truncated toward zero, saturating at the ends of
// the signed 64-bit range, NaN as 0.
std::int64_t whole(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

Json instant(std::optional<double> at) {
  if (!at) return nullptr;
  std::string text = TimeFormat::iso8601(*at);
  return text.empty() ? Json(nullptr) : Json(text);
}

Json text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// A finite number, else null: JSON has no NaN or infinity.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json window(const UsageWindow& w, Instant computedAt) {
  Json out;
  out["tokens"] = whole(w.weightedTokens);
  out["limit"] = whole(w.limit);
  out["fraction"] = number(w.fraction());
  out["percent"] = w.percent();
  out["resetsAt"] = w.resetsIn ? instant(computedAt + *w.resetsIn) : Json(nullptr);
  return out;
}

Json process(const ClaudeProcess& p) {
  Json out;
  out["pid"] = p.pid;
  out["cpuPercent"] = number(p.cpuPercent);
  out["elapsed"] = p.elapsed;
  out["elapsedSeconds"] = p.elapsedSeconds;
  out["cwd"] = text(p.cwd);
  out["terminal"] = text(p.terminalName);
  out["terminalPid"] = p.terminalPid ? Json(*p.terminalPid) : Json(nullptr);
  out["tty"] = text(p.tty);
  return out;
}

Json session(const SessionInfo& s, double contextWindow) {
  Json out;
  out["id"] = s.id;
  out["sessionId"] = s.sessionId;
  out["title"] = s.title;
  out["status"] = rawValue(s.status);
  out["project"] = s.projectName;
  out["cwd"] = text(s.cwd);
  out["model"] = s.modelBadge;
  out["branch"] = text(s.branch);
  out["contextTokens"] = s.contextTokens ? Json(*s.contextTokens) : Json(nullptr);
  out["contextFraction"] =
      s.contextTokens && contextWindow > 0 ? number(double(*s.contextTokens) / contextWindow) : Json(nullptr);
  out["startedAt"] = instant(s.startedAt);
  out["lastActivityAt"] = instant(s.lastActivityAt);
  out["lastPrompt"] = text(s.lastPrompt);
  out["activity"] = text(s.activity);
  // The API error the last turn ended with; null when it ended otherwise.
  out["error"] = text(s.errorText);
  if (s.ask) {
    out["ask"] = Json{{"question", s.ask->question}, {"options", s.ask->options}};
  } else {
    out["ask"] = nullptr;
  }
  out["plan"] = text(s.plan);
  out["todo"] = s.todo ? Json{{"completed", s.todo->completed}, {"total", s.todo->total}} : Json(nullptr);
  out["process"] = s.process ? process(*s.process) : Json(nullptr);
  out["processExact"] = s.processExact;
  Json events = Json::array();
  for (const LogEvent& e : s.events) {
    Json event;
    event["id"] = e.id;
    event["kind"] = e.kind == LogEvent::Kind::tool ? "tool" : "text";
    event["label"] = e.label;
    event["at"] = e.timestamp ? instant(*e.timestamp) : Json(nullptr);
    events.push_back(std::move(event));
  }
  out["events"] = std::move(events);
  return out;
}

}  // namespace

namespace {

// The writer escapes C0 only; C1 and the bidirectional controls would reach
// a terminal that shows the report raw. Outside strings a JSON text holds
// only ASCII, so every such character is inside one and \u form is exact.
std::string withInvisibleControlsEscaped(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    std::size_t n = Text::bidiControlAt(json, i);
    if (!n && c == 0xC2 && i + 1 < json.size() && static_cast<unsigned char>(json[i + 1]) <= 0x9F) n = 2;
    if (!n) {
      out += json[i];
      continue;
    }
    char32_t cp = n == 2 ? ((c & 0x1F) << 6) | (static_cast<unsigned char>(json[i + 1]) & 0x3F)
                         : ((c & 0x0F) << 12) | ((static_cast<unsigned char>(json[i + 1]) & 0x3F) << 6) |
                               (static_cast<unsigned char>(json[i + 2]) & 0x3F);
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    out += buf;
    i += n - 1;
  }
  return out;
}

}  // namespace

std::string formatJson(const DumpReport& report) {
  Json doc;
  doc["version"] = 1;
  doc["generatedAt"] = instant(report.scannedAt);
  doc["claudeBinary"] = text(report.claudeBinary);

  const UsageSnapshot& u = report.usage;
  Json usage;
  usage["fiveHour"] = window(u.fiveHour, u.computedAt);
  usage["fiveHour"]["projectedLimitAt"] = instant(u.fiveHour.projectedLimitAt);
  usage["weekly"] = window(u.weekly, u.computedAt);
  if (u.weeklyFable) {
    usage["weeklyScoped"] = window(*u.weeklyFable, u.computedAt);
    usage["weeklyScoped"]["label"] = u.scopedLabel;
  } else {
    usage["weeklyScoped"] = nullptr;
  }
  doc["usage"] = std::move(usage);

  Json sessions = Json::array();
  for (const SessionInfo& s : report.sessions) sessions.push_back(session(s, report.settings.contextWindow));
  doc["contextWindow"] = whole(report.settings.contextWindow);
  doc["sessions"] = std::move(sessions);

  Json orphans = Json::array();
  for (const ClaudeProcess& p : report.orphans) orphans.push_back(process(p));
  doc["orphans"] = std::move(orphans);

  Json requests = Json::array();
  for (const PermissionRequest& r : report.permissions)
    requests.push_back(Json{{"id", r.id},
                            {"sessionId", r.sessionId},
                            {"message", r.message},
                            {"receivedAt", instant(r.receivedAt)}});
  doc["permissionRequests"] = std::move(requests);
  return withInvisibleControlsEscaped(doc.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n";
}

void runJson(std::ostream& out, bool useCache) {
  const std::string document = formatJson(gatherDump(useCache));
  out.write(document.data(), static_cast<std::streamsize>(document.size()));
}

}  // namespace qs
