#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/PermissionSuggestion.h"
#include "core/SessionInfo.h"

namespace qs {

// One question of an AskUserQuestion call, as the option picker shows it.
struct HookQuestion {
  std::string question;
  std::string header;
  std::vector<std::string> options;       // labels
  std::vector<std::string> descriptions;  // one per label, possibly empty
  bool multiSelect = false;
  bool operator==(const HookQuestion&) const = default;
};

// A PermissionRequest event that Claude Code hands its hook while its dialog
// shows, with what the panel needs to answer it exactly.
struct HookRequest {
  std::string sessionId;
  std::string transcriptPath;
  std::string cwd;
  std::string permissionMode;
  std::string toolName;
  std::string toolInput;            // the tool's input object, minified
  std::uint64_t toolInputHash = 0;  // JsonText::hash of toolInput
  std::vector<PermissionSuggestion> suggestions;  // only those the panel may offer
  std::vector<HookQuestion> questions;            // AskUserQuestion
  std::optional<std::string> plan;                // ExitPlanMode

  bool isQuestion() const { return toolName == "AskUserQuestion" && !questions.empty(); }
  bool isPlan() const { return toolName == "ExitPlanMode"; }

  // The request an event stands for: none unless it is a PermissionRequest
  // event that names a session and a tool and carries an input object.
  // Invalid UTF-8 reads as U+FFFD, lone escaped surrogates too.
  static std::optional<HookRequest> parse(std::string_view eventJson, const std::string& home);

  bool operator==(const HookRequest&) const = default;
};

// The call among a session's tool calls that the request asks about: the one
// with `boundId` when given (none when it has left the tail); else the newest
// call of this tool with this input, else the newest call of this tool, in
// both cases leaving out `settledBefore` (the calls already settled when the
// request arrived: the request cannot be about them). The call may be settled
// already: a scan can come after the answer. None when there is no such call.
const ToolCall* callFor(const std::vector<ToolCall>& calls, const HookRequest& request,
                        const std::optional<std::string>& boundId, const std::vector<std::string>& settledBefore = {});

}  // namespace qs
