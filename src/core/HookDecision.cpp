#include "core/HookDecision.h"

#include "core/JsonText.h"

namespace qs::HookDecision {

namespace {

// The input object with one more member; a minified object ends in '}'.
std::string withMember(const std::string& object, const std::string& key, const std::string& value) {
  if (object.size() < 2 || object.front() != '{' || object.back() != '}') return "{" + JsonText::quoted(key) + ":" + value + "}";
  const bool empty = object == "{}";
  return object.substr(0, object.size() - 1) + (empty ? "" : ",") + JsonText::quoted(key) + ":" + value + "}";
}

std::string inputOrEmpty(const HookRequest& request) { return request.toolInput.empty() ? "{}" : request.toolInput; }

}  // namespace

std::string allow(const HookRequest& request) {
  return "{\"behavior\":\"allow\",\"updatedInput\":" + inputOrEmpty(request) + "}";
}

std::string allowAlways(const HookRequest& request, const PermissionSuggestion& grant) {
  return "{\"behavior\":\"allow\",\"updatedInput\":" + inputOrEmpty(request) + ",\"updatedPermissions\":[" +
         grant.json + "]}";
}

std::string answer(const HookRequest& request, const std::map<std::string, std::string>& answers) {
  std::string object = "{";
  for (const auto& [question, label] : answers) {
    if (object.size() > 1) object += ",";
    object += JsonText::quoted(question) + ":" + JsonText::quoted(label);
  }
  object += "}";
  return "{\"behavior\":\"allow\",\"updatedInput\":" + withMember(inputOrEmpty(request), "answers", object) + "}";
}

std::string deny(const std::string& message) {
  return "{\"behavior\":\"deny\",\"message\":" + JsonText::quoted(message) + "}";
}

}  // namespace qs::HookDecision
