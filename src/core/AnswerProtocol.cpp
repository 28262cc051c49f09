#include "core/AnswerProtocol.h"

#include <simdjson.h>

#include "core/JSONLine.h"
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
