#include "core/SessionRecord.h"

#include <simdjson.h>

namespace qs {

namespace {

std::optional<std::string> text(simdjson::dom::object& object, const char* key) {
  std::string_view value;
  if (object[key].get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<SessionRecord> SessionRecord::parse(std::string_view json) {
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  if (parser.parse(json.data(), json.size()).get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  SessionRecord record;
  auto sessionId = text(object, "session_id");
  auto transcript = text(object, "transcript_path");
  std::int64_t pid = 0;
  std::uint64_t start = 0;
  if (!sessionId || sessionId->empty() || !transcript) return std::nullopt;
  if (object["pid"].get_int64().get(pid) != simdjson::SUCCESS || pid <= 0 || pid > INT32_MAX) return std::nullopt;
  if (object["start_time"].get_uint64().get(start) != simdjson::SUCCESS) return std::nullopt;
  record.sessionId = std::move(*sessionId);
  record.transcriptPath = std::move(*transcript);
  record.cwd = text(object, "cwd");
  record.pid = static_cast<std::int32_t>(pid);
  record.startTime = start;
  record.source = text(object, "source");
  return record;
}

}  // namespace qs
