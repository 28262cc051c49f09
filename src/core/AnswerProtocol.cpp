#include "core/AnswerProtocol.h"

#include <simdjson.h>

#include <cstdio>

#include "core/JSONLine.h"
#include "core/JsonText.h"
#include "core/Text.h"

namespace qs::AnswerProtocol {

namespace {

std::optional<simdjson::dom::object> objectOf(simdjson::dom::parser& parser, std::string_view text, std::string& keep) {
  keep = Text::sanitizeUtf8(text);
  simdjson::dom::element root;
  auto error = parser.parse(keep).get(root);
  if (error && JSONLine::hasUnicodeEscape(keep)) {
    keep = JSONLine::withLoneSurrogatesReplaced(keep);
    error = parser.parse(keep).get(root);
  }
  simdjson::dom::object object;
  if (error || root.get_object().get(object)) return std::nullopt;
  return object;
}

std::string_view typeOf(simdjson::dom::object object) {
  std::string_view type;
  if (object["type"].get_string().get(type)) return {};
  return type;
}

}  // namespace

std::optional<std::string> requestLine(std::string_view eventJson, std::int32_t claudePid) {
  simdjson::dom::parser parser;
  std::string keep;
  auto event = objectOf(parser, eventJson, keep);
  if (!event) return std::nullopt;
  return "{\"type\":\"request\",\"pid\":" + std::to_string(claudePid) + ",\"event\":" + simdjson::minify(*event) + "}\n";
}

std::optional<Request> parseRequest(std::string_view line) {
  simdjson::dom::parser parser;
  std::string keep;
  auto object = objectOf(parser, line, keep);
  if (!object || typeOf(*object) != "request") return std::nullopt;
  simdjson::dom::object event;
  if ((*object)["event"].get_object().get(event)) return std::nullopt;
  Request request;
  request.event = simdjson::minify(event);
  std::int64_t pid = 0;
  if (!(*object)["pid"].get_int64().get(pid) && pid > 0 && pid <= INT32_MAX) request.claudePid = static_cast<std::int32_t>(pid);
  return request;
}

std::string listLine() { return "{\"type\":\"list\"}\n"; }

bool isListRequest(std::string_view line) {
  simdjson::dom::parser parser;
  std::string keep;
  auto object = objectOf(parser, line, keep);
  return object && typeOf(*object) == "list";
}

std::string pendingLine(const std::vector<Pending>& pending) {
  std::string out = "{\"type\":\"pending\",\"requests\":[";
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const Pending& p = pending[i];
    if (i) out += ",";
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", p.receivedAt);
    out += "{\"id\":" + JsonText::quoted(p.id) + ",\"sessionId\":" + JsonText::quoted(p.sessionId) +
           ",\"tool\":" + JsonText::quoted(p.tool) + ",\"receivedAt\":" + at + "}";
  }
  return out + "]}\n";
}

std::optional<std::vector<Pending>> parsePending(std::string_view line) {
  simdjson::dom::parser parser;
  std::string keep;
  auto object = objectOf(parser, line, keep);
  if (!object || typeOf(*object) != "pending") return std::nullopt;
  simdjson::dom::array requests;
  if ((*object)["requests"].get_array().get(requests)) return std::nullopt;
  std::vector<Pending> out;
  for (auto item : requests) {
    simdjson::dom::object r;
    if (item.get_object().get(r)) continue;
    Pending p;
    std::string_view text;
    if (!r["id"].get_string().get(text)) p.id = text;
    if (!r["sessionId"].get_string().get(text)) p.sessionId = text;
    if (!r["tool"].get_string().get(text)) p.tool = text;
    double at = 0;
    if (!r["receivedAt"].get_double().get(at)) p.receivedAt = at;
    if (!p.id.empty() && !p.sessionId.empty()) out.push_back(std::move(p));
  }
  return out;
}

std::string ackLine() { return "{\"type\":\"ack\"}\n"; }
std::string withdrawLine() { return "{\"type\":\"withdraw\"}\n"; }
std::string decisionLine(const std::string& decision) {
  return "{\"type\":\"decision\",\"decision\":" + decision + "}\n";
}

PanelMessage parsePanelLine(std::string_view line) {
  simdjson::dom::parser parser;
  std::string keep;
  auto object = objectOf(parser, line, keep);
  if (!object) return {};
  const std::string_view type = typeOf(*object);
  if (type == "ack") return {PanelMessage::Kind::ack, {}};
  if (type == "withdraw") return {PanelMessage::Kind::withdraw, {}};
  if (type != "decision") return {};
  simdjson::dom::object decision;
  if ((*object)["decision"].get_object().get(decision)) return {};
  std::string_view behavior;
  if (decision["behavior"].get_string().get(behavior) || (behavior != "allow" && behavior != "deny")) return {};
  return {PanelMessage::Kind::decision,
          "{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\",\"decision\":" + simdjson::minify(decision) +
              "}}\n"};
}

}  // namespace qs::AnswerProtocol
