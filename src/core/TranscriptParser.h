#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/SessionInfo.h"

// Reads the end of a Claude Code transcript (one JSON object per line) into a
// ParsedTail. Stateless; safe to call from any thread.
namespace qs::TranscriptParser {

// How much of a transcript's end is read.
inline constexpr std::size_t kTailBytes = 524288;
// How many activity events a tail keeps.
inline constexpr std::size_t kMaxEvents = 12;
// How many tool calls a tail keeps.
inline constexpr std::size_t kMaxToolCalls = 24;

// JSON objects are simdjson DOM objects: they stay valid while the parser
// (or document) that produced them lives, and can be looked up many times.
using JsonObject = simdjson::dom::object;

// Reads the last 512 KiB of the file and parses it. None when the file cannot
// be opened or read, is not a regular file, or yields no bytes.
std::optional<ParsedTail> parseTail(const std::string& path);

// Parses lines, oldest first. Lines need not be valid UTF-8: invalid bytes
// read as U+FFFD.
ParsedTail parseLines(const std::vector<std::string_view>& lines);

// The one argument of a tool call that says the most about it, at most 48
// characters plus "…". `toolName` plays no part.
std::string primaryArgument(const std::string& toolName, const JsonObject& input);

// A phrase for a session's activity line, made from an event's label.
std::string activityLine(const LogEvent& event);

// The objects of the array under `key`, in order (other elements dropped).
// None when the key is absent, its value is no array, or `object` is empty.
std::optional<std::vector<JsonObject>> dictArray(const JsonObject& object, std::string_view key);

}  // namespace qs::TranscriptParser
