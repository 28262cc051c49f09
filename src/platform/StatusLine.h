#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/NotificationWatcher.h"
#include "core/SessionInfo.h"
#include "core/UsageSnapshot.h"

// One line for a status bar (waybar's custom module, polybar's script
// module), made from the same state the panel shows.
namespace qs::StatusLine {

struct State {
  const UsageSnapshot& usage;
  const std::vector<SessionInfo>& sessions;
  const std::vector<PermissionRequest>& permissions;
  double contextWindow = 200000;
};

// Sessions that wait for the user: waiting on a question or plan, or named by
// a pending permission request; each session once.
std::size_t waitingCount(const State& state);

// Sessions whose last turn ended in an API error.
std::size_t errorCount(const State& state);

// "5h 42%", then " · 2 waiting", " · 1 working" and " · 1 error" when there
// are any (a working session that waits on a permission counts as waiting only).
std::string text(const State& state);

// "waiting" when anything waits, else "error" when a turn ended in an API
// error, else "working" when a session works, else "idle".
std::string cssClass(const State& state);

// One line per usage window and per session, plain text with line feeds.
std::string tooltip(const State& state);

// The JSON object waybar reads with "return-type": "json", on one line
// without a line feed: text and tooltip escaped for Pango markup.
std::string waybar(const State& state);

// text() with polybar's format tags escaped, without a line feed.
std::string polybar(const State& state);

// `&`, `<` and `>` as Pango (XML) entities, and control characters (line
// feeds excepted) dropped, so transcript text shows as written.
std::string pangoEscaped(std::string_view text);

// Polybar reads "%{" as the start of a format tag and has no escape for it;
// a space goes between the two. Line breaks and other control characters
// become spaces: the module shows one line.
std::string polybarEscaped(std::string_view text);

}  // namespace qs::StatusLine
