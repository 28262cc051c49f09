#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/HookRequest.h"

namespace qs {

// One pending permission request: a .json file in the inbox directory.
struct PermissionRequest {
  std::string id;  // the file name, extension included
  std::string sessionId;
  std::string message;
  Instant receivedAt = 0;
  // The tool asked for and its primary argument, drawn as the session rows
  // draw a tool call ("Bash(rm -rf build)"); present when the file carries a
  // "tool_name" text (and optionally a "tool_input" object), as a
  // PermissionRequest hook event does.
  std::optional<std::string> tool = std::nullopt;

  // Set for a request that Claude Code's PermissionRequest hook holds open:
  // it is answered exactly through that hook. Without it the request came
  // through the inbox and can only be answered by typing into the terminal.
  std::optional<HookRequest> hook = std::nullopt;
  std::int32_t claudePid = 0;  // the process whose hook waits, when known
  // Once the request is settled (here or elsewhere), what happened: "Allowed",
  // "Answered in the terminal", … The card stays in place, unclickable, until
  // the pointer leaves the panel.
  std::optional<std::string> outcome = std::nullopt;
  // A decision went out and the transcript has not confirmed it yet.
  bool awaitingConfirmation = false;
  // Claude Code did not take the decision: only the terminal can answer now.
  bool notTaken = false;

  bool viaHook() const { return hook.has_value(); }
  // Whether a click on the card may still answer it.
  bool answerable() const { return !outcome && !awaitingConfirmation && !notTaken; }
  bool operator==(const PermissionRequest&) const = default;
};

namespace NotificationWatcher {

// The largest inbox file written or read; a larger one is skipped (and ages out).
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;

// The requests in the inbox, newest first; files 90 s old or older are deleted.
std::vector<PermissionRequest> pending(Instant now);
// With `removeExpired` false the expired files are only left out, not deleted
// (a report that writes nothing).
std::vector<PermissionRequest> pending(Instant now, const std::string& inboxDirectory, bool removeExpired = true);

// The inbox's new list, with one exception to "the inbox is the truth": a
// request that names its tool is never replaced by a poorer one for the same
// session (a later Notification rewriting the file of a PermissionRequest
// still pending, or a second file of the same session). The richer request
// is kept, at the poorer one's place and time.
std::vector<PermissionRequest> keepRicher(const std::vector<PermissionRequest>& previous,
                                          std::vector<PermissionRequest> incoming);

// Deletes the request's file: only a plain file directly inside the inbox named by its id.
void dismiss(const PermissionRequest& request);
void dismiss(const PermissionRequest& request, const std::string& inboxDirectory);

}  // namespace NotificationWatcher
}  // namespace qs
