#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/HookRequest.h"

// The decision objects a PermissionRequest hook prints for Claude Code:
// {"behavior":"allow",…} or {"behavior":"deny","message":…}. Every allow
// echoes the tool's own input as `updatedInput`: Claude Code ignores a bare
// allow for some asks (a plan) but takes one that names the input.
namespace qs::HookDecision {

// Runs the tool as asked, granting nothing beyond this call.
std::string allow(const HookRequest& request);

// Runs the tool and grants exactly `grant`, one of the request's own
// suggestions (what the terminal's "Yes, and always …" does).
std::string allowAlways(const HookRequest& request, const PermissionSuggestion& grant);

// Answers an AskUserQuestion call: `answers` maps each question's text to the
// chosen label (several labels joined with ", ", or the user's own text).
std::string answer(const HookRequest& request, const std::map<std::string, std::string>& answers);

// Refuses the call; Claude Code shows and records the message.
std::string deny(const std::string& message);

}  // namespace qs::HookDecision
