#include "core/PermissionSuggestion.h"

#include <simdjson.h>

#include <optional>
#include <string_view>

namespace qs::PermissionSuggestions {

namespace {

std::optional<std::string_view> text(simdjson::dom::object object, const char* key) {
  std::string_view value;
  if (object[key].get_string().get(value)) return std::nullopt;
  return value;
}

// "this session" for grants that end with the session, nothing for lasting ones.
std::string lifetime(simdjson::dom::object entry) {
  return text(entry, "destination") == std::string_view("session") ? " this session" : "";
}

std::optional<std::string> directoriesTitle(simdjson::dom::object entry, const std::string& home) {
  simdjson::dom::array directories;
  if (entry["directories"].get_array().get(directories)) return std::nullopt;
  std::string list;
  for (auto item : directories) {
    std::string_view dir;
    if (item.get_string().get(dir) || dir.empty()) return std::nullopt;
    if (!list.empty()) list += ", ";
    list += shortPath(std::string(dir), home);
  }
  if (list.empty()) return std::nullopt;
  return "Always allow access to " + list;
}

std::optional<std::string> modeTitle(simdjson::dom::object entry) {
  auto mode = text(entry, "mode");
  if (!mode) return std::nullopt;
  if (*mode == "acceptEdits") return "Allow all edits" + lifetime(entry);
  if (*mode == "plan") return "Switch to planning" + lifetime(entry);
  if (*mode == "default") return "Ask again for every tool" + lifetime(entry);
  return std::nullopt;
}

std::optional<std::string> rulesTitle(simdjson::dom::object entry) {
  if (text(entry, "behavior") != std::string_view("allow")) return std::nullopt;
  simdjson::dom::array rules;
  if (entry["rules"].get_array().get(rules)) return std::nullopt;
  std::string list;
  for (auto item : rules) {
    simdjson::dom::object rule;
    if (item.get_object().get(rule)) return std::nullopt;
    auto tool = text(rule, "toolName");
    if (!tool || tool->empty()) return std::nullopt;
    std::string one(*tool);
    if (auto content = text(rule, "ruleContent"); content && !content->empty()) one += "(" + std::string(*content) + ")";
    if (!list.empty()) list += ", ";
    list += one;
  }
  if (list.empty()) return std::nullopt;
  const auto destination = text(entry, "destination");
  std::string where = lifetime(entry);
  if (destination == std::string_view("projectSettings") || destination == std::string_view("localSettings"))
    where = " in this project";
  else if (destination == std::string_view("userSettings"))
    where = " everywhere";
  return "Always allow " + list + where;
}

}  // namespace

std::string shortPath(const std::string& path, const std::string& home) {
  if (home.size() > 1 && path.starts_with(home) && (path.size() == home.size() || path[home.size()] == '/'))
    return "~" + path.substr(home.size());
  return path;
}

std::vector<PermissionSuggestion> offered(std::string_view suggestionsJson, const std::string& home) {
  std::vector<PermissionSuggestion> out;
  simdjson::dom::parser parser;
  simdjson::dom::array suggestions;
  if (parser.parse(suggestionsJson.data(), suggestionsJson.size()).get_array().get(suggestions)) return out;
  for (auto item : suggestions) {
    simdjson::dom::object entry;
    if (item.get_object().get(entry)) continue;
    auto type = text(entry, "type");
    if (!type) continue;
    std::optional<std::string> title;
    if (*type == "addDirectories") title = directoriesTitle(entry, home);
    else if (*type == "setMode") title = modeTitle(entry);
    else if (*type == "addRules") title = rulesTitle(entry);
    if (title) out.push_back(PermissionSuggestion{simdjson::minify(entry), std::move(*title)});
  }
  return out;
}

}  // namespace qs::PermissionSuggestions
