#include "core/HookRequest.h"

#include <simdjson.h>

#include <algorithm>

#include "core/JSONLine.h"
#include "core/JsonText.h"
#include "core/Text.h"

namespace qs {

namespace {

std::string textAt(simdjson::dom::object object, const char* key) {
  std::string_view value;
  if (object[key].get_string().get(value)) return {};
  return std::string(value);
}

std::vector<HookQuestion> questionsOf(simdjson::dom::object input) {
  std::vector<HookQuestion> out;
  simdjson::dom::array questions;
  if (input["questions"].get_array().get(questions)) return out;
  for (auto item : questions) {
    simdjson::dom::object q;
    if (item.get_object().get(q)) return {};
    HookQuestion question;
    question.question = textAt(q, "question");
    question.header = textAt(q, "header");
    bool multi = false;
    if (!q["multiSelect"].get_bool().get(multi)) question.multiSelect = multi;
    simdjson::dom::array options;
    if (!q["options"].get_array().get(options)) {
      for (auto o : options) {
        simdjson::dom::object option;
        if (o.get_object().get(option)) continue;
        std::string label = textAt(option, "label");
        if (label.empty()) continue;
        question.options.push_back(std::move(label));
        question.descriptions.push_back(textAt(option, "description"));
      }
    }
    // A question the picker cannot show cannot be answered here either.
    if (question.question.empty() || question.options.empty()) return {};
    out.push_back(std::move(question));
  }
  return out;
}

}  // namespace

std::optional<HookRequest> HookRequest::parse(std::string_view eventJson, const std::string& home) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  std::string repaired = Text::sanitizeUtf8(eventJson);
  auto error = parser.parse(repaired).get(root);
  if (error && JSONLine::hasUnicodeEscape(repaired)) error = parser.parse(JSONLine::withLoneSurrogatesReplaced(repaired)).get(root);
  if (error) return std::nullopt;
  simdjson::dom::object event;
  if (root.get_object().get(event)) return std::nullopt;
  if (textAt(event, "hook_event_name") != "PermissionRequest") return std::nullopt;
  HookRequest request;
  request.sessionId = textAt(event, "session_id");
  request.toolName = textAt(event, "tool_name");
  simdjson::dom::object input;
  if (request.sessionId.empty() || request.toolName.empty() || event["tool_input"].get_object().get(input))
    return std::nullopt;
  request.transcriptPath = textAt(event, "transcript_path");
  request.cwd = textAt(event, "cwd");
  request.permissionMode = textAt(event, "permission_mode");
  request.toolInput = simdjson::minify(input);
  request.toolInputHash = JsonText::hash(request.toolInput);
  simdjson::dom::array suggestions;
  if (!event["permission_suggestions"].get_array().get(suggestions))
    request.suggestions = PermissionSuggestions::offered(simdjson::minify(suggestions), home);
  if (request.toolName == "AskUserQuestion") request.questions = questionsOf(input);
  if (request.toolName == "ExitPlanMode") {
    std::string plan = textAt(input, "plan");
    if (!plan.empty()) request.plan = std::move(plan);
  }
  return request;
}

const ToolCall* callFor(const std::vector<ToolCall>& calls, const HookRequest& request,
                        const std::optional<std::string>& boundId, const std::vector<std::string>& settledBefore) {
  if (boundId) {
    for (const ToolCall& call : calls)
      if (call.id == *boundId) return &call;
    return nullptr;
  }
  const ToolCall* sameTool = nullptr;
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
    if (it->name != request.toolName) continue;
    if (std::find(settledBefore.begin(), settledBefore.end(), it->id) != settledBefore.end()) continue;
    if (it->inputHash == request.toolInputHash) return &*it;
    if (!sameTool) sameTool = &*it;
  }
  return sameTool;
}

}  // namespace qs
