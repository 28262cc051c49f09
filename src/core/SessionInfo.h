#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Clock.h"

namespace qs {

enum class SessionStatus { working, waiting, done, idle };

std::string rawValue(SessionStatus status);
// Exact match of a raw value; anything else gives none.
std::optional<SessionStatus> sessionStatusFromRaw(const std::string& raw);

struct LogEvent {
  enum class Kind { text, tool };
  std::string id;  // "<line>.<block>", e.g. "7.0"
  Kind kind = Kind::text;
  std::string label;
  std::optional<std::string> detail;
  std::optional<Instant> timestamp;
  bool operator==(const LogEvent&) const = default;
};

struct AskQuestion {
  std::string question;
  std::vector<std::string> options;
  bool operator==(const AskQuestion&) const = default;
};

struct TodoProgress {
  long long completed = 0;
  long long total = 0;
  bool operator==(const TodoProgress&) const = default;
};

// A tool call near the transcript's end and how far it got. Claude Code
// writes a "call-started" line when a call it asked about begins, and a
// tool_result when it ends or was refused: either settles the question.
struct ToolCall {
  enum class State { open, started, succeeded, failed };
  std::string id;  // the tool_use id
  std::string name;
  std::uint64_t inputHash = 0;  // JsonText::hash of the minified input
  State state = State::open;
  std::optional<std::string> result;  // the first line of a failed call's result
  bool settled() const { return state != State::open; }
  bool operator==(const ToolCall&) const = default;
};

struct ParsedTail {
  std::optional<std::string> sessionId;
  std::optional<std::string> title;
  std::optional<std::string> cwd;
  std::optional<std::string> gitBranch;
  std::optional<std::string> model;
  // Prompt size of the last reply Claude Code received from the API:
  // input plus cache-creation plus cache-read tokens.
  std::optional<long long> contextTokens;
  std::optional<std::string> lastPrompt;
  std::vector<LogEvent> events;
  std::optional<AskQuestion> ask;
  bool askAnswered = false;
  std::optional<std::string> plan;
  bool planAnswered = false;
  std::optional<TodoProgress> todo;
  std::optional<Instant> lastStopAt;
  std::optional<Instant> lastActivityEntryAt;
  // The text of an API error that Claude Code wrote as its own reply
  // ("isApiErrorMessage"), while that reply is the last user or agent entry.
  std::optional<std::string> apiError;
  // The last tool calls, oldest first (at most kMaxToolCalls of the parser).
  std::vector<ToolCall> toolCalls;
  // The mode of the last "permission-mode" line.
  std::optional<std::string> permissionMode;
  bool operator==(const ParsedTail&) const = default;
};

struct ClaudeProcess {
  std::int32_t pid = 0;
  double cpuPercent = 0;
  std::string elapsed;
  std::int64_t elapsedSeconds = 0;
  std::optional<std::string> cwd;
  std::optional<std::string> terminalName;
  std::optional<std::int32_t> terminalPid;
  // Controlling terminal ("/dev/pts/N"), when it has one; the tmux route needs it.
  std::optional<std::string> tty;
  // Start in clock ticks after boot, when the scan read it: with the pid it
  // names the process, so a pid handed on since the scan is not typed into.
  std::optional<std::uint64_t> startTime;
  bool operator==(const ClaudeProcess&) const = default;
};

struct SessionInfo {
  std::string id;  // full path of the transcript file
  std::string sessionId;
  std::string projectName;
  std::optional<std::string> cwd;
  std::string title;
  std::optional<std::string> lastPrompt;
  std::optional<std::string> activity;
  SessionStatus status = SessionStatus::idle;
  std::string modelBadge;
  std::optional<std::string> branch;
  std::optional<long long> contextTokens;
  Instant startedAt = 0;
  Instant lastActivityAt = 0;
  std::vector<LogEvent> events;
  std::optional<AskQuestion> ask;
  std::optional<TodoProgress> todo;
  std::optional<std::string> plan;
  std::optional<ClaudeProcess> process;
  // False when `process` was guessed among several `claude` processes of the
  // session's directory: it may be another session's, so nothing is typed into it.
  bool processExact = true;
  // Set when the session's last reply is an API error: the turn stopped with
  // that error, not with an answer. `status` stays one of the four words
  // (done, or idle once old), while the panel shows it as failed: no
  // completion sound or card, the error colour, the text as its activity.
  std::optional<std::string> errorText;
  bool stoppedWithError() const { return errorText.has_value(); }
  // The tail's last tool calls, for settling permission requests.
  std::vector<ToolCall> toolCalls;
  std::optional<std::string> permissionMode;
  bool operator==(const SessionInfo&) const = default;
};

}  // namespace qs
