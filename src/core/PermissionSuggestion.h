#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qs {

// One entry of a permission request's "permission_suggestions": what the
// terminal offers as "Yes, and always …". Answering "always" echoes exactly
// this entry back in `updatedPermissions`, so nothing else is granted.
struct PermissionSuggestion {
  std::string json;   // the entry as Claude Code sent it, minified
  std::string title;  // what it grants, in words ("Always allow access to ~/work/app")
  bool operator==(const PermissionSuggestion&) const = default;
};

namespace PermissionSuggestions {

// The entries of the array that the panel may offer, in order. Left out:
// entries of unknown shape or type, rules that do not allow, and every mode
// change but to "acceptEdits", "default" or "plan" (never bypassPermissions
// or auto mode). `home` shortens paths to "~/…".
// `suggestionsJson` is the array's JSON text; anything else offers nothing.
std::vector<PermissionSuggestion> offered(std::string_view suggestionsJson, const std::string& home);

// The path with the home directory written as "~".
std::string shortPath(const std::string& path, const std::string& home);

}  // namespace PermissionSuggestions
}  // namespace qs
